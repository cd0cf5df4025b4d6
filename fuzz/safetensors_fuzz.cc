// Fuzz target: arbitrary bytes through the safetensors reader, both loaders and one
// evaluation of whatever loads. Every input must be read or rejected: a reported failure
// or an InternalError is fine, anything else (a crash, a sanitizer report) is a bug.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/error.h"
#include "models/clifford_net.h"
#include "models/perm_net.h"
#include "models/safetensors.h"

namespace {

template <class F>
void tolerate_internal_error(F f) {
    try {
        f();
    } catch (const vestrel::InternalError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vestrel;
    const Bytes bytes(data, size);
    if (auto map = read_safetensors(bytes)) {
        for (const auto& [name, t] : map.value()) {
            std::uint64_t count = 1;
            for (const auto d : t.shape) count *= d;
            if (t.dtype == "F32" && t.values.size() != count) __builtin_trap();
        }
    }
    NetWorkspace ws;
    for (const bool fold : {true, false}) {
        tolerate_internal_error([&] {
            auto net = read_perm_net(bytes, fold);
            if (!net) return;
            const std::vector<std::uint64_t> active = {0};
            (void)net.value().forward_perm(active, ws);
            const std::vector<std::uint8_t> x(net.value().input.inputs(), 1);
            (void)net.value().forward_pauli(x, ws);
        });
    }
    for (const std::uint64_t qubits : {1, 2}) {
        tolerate_internal_error([&] {
            auto net = read_clifford_net(bytes, qubits);
            if (!net) return;
            std::vector<std::uint64_t> cells(qubits * qubits, 9);
            (void)net.value().forward(cells, ws);
        });
    }
    return 0;
}
