#include "routing/compact_circuit.h"

#include <algorithm>
#include <limits>

namespace vestrel {

void CompactCircuit::push_back(const Operation& op) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
    require(op.q0 <= kMax && op.q1 <= kMax, "compact circuit: qubit beyond 32 bits");
    const auto kind = static_cast<std::uint32_t>(op.kind);
    std::uint32_t code;
    if (op.gate_code == 0 && (op.cnot_count == 0 || op.cnot_count == 3)) {
        // What every operation but an Opaque one carries: no gate code and a CNOT count
        // of 0 (made by a merge) or 3 (as it came in).
        code = kind | (op.cnot_count == 3 ? kCnotCount3 : 0u);
    } else {
        // Opaque operations keep their numbers in a small table of distinct pairs.
        const std::pair<std::uint64_t, std::uint64_t> numbers{op.gate_code, op.cnot_count};
        std::size_t at = 0;
        while (at < opaque_.size() && at < kDedupeLimit && opaque_[at] != numbers) ++at;
        if (at == opaque_.size() || at == kDedupeLimit) {
            at = opaque_.size();
            require(at < (kMax - kOpaqueBase) / kOperationKindCount, "compact circuit: too many opaque operations");
            opaque_.push_back(numbers);
        }
        code = kOpaqueBase + static_cast<std::uint32_t>(at) * kOperationKindCount + kind;
    }
    ops_.push_back(Entry{static_cast<std::uint32_t>(op.q0), static_cast<std::uint32_t>(op.q1), code});
}

Operation CompactCircuit::operator[](std::size_t i) const {
    const Entry& e = ops_[i];
    Operation op;
    op.q0 = e.q0;
    op.q1 = e.q1;
    op.index = i;
    if (e.code < kOpaqueBase) {
        op.kind = static_cast<OperationKind>(e.code & (kCnotCount3 - 1));
        op.cnot_count = (e.code & kCnotCount3) != 0 ? 3 : 0;
    } else {
        const std::uint32_t rest = e.code - kOpaqueBase;
        op.kind = static_cast<OperationKind>(rest % kOperationKindCount);
        const auto& [gate_code, cnot_count] = opaque_[rest / kOperationKindCount];
        op.gate_code = gate_code;
        op.cnot_count = cnot_count;
    }
    return op;
}

void CompactCircuit::reverse() { std::reverse(ops_.begin(), ops_.end()); }

std::size_t CompactCircuit::bytes() const {
    return ops_.capacity() * sizeof(Entry) + opaque_.capacity() * sizeof(opaque_[0]);
}

std::vector<Operation> CompactCircuit::to_vector() const {
    std::vector<Operation> out;
    out.reserve(size());
    for (const Operation op : *this) out.push_back(op);
    return out;
}

bool operator==(const CompactCircuit& a, const CompactCircuit& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

}  // namespace vestrel
