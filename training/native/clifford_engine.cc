/*
 * Turns a catalogue entry and weight bytes into a model that rollouts can run on, refusing one
 * whose gates, permutations or network shape do not fit. Callers then pass each tableau through
 * the input check before making a policy from it, and the conversion at the end turns observed
 * cell codes into network inputs.
 */
#include "native/clifford_engine.h"

#include <algorithm>
#include <string>
#include <utility>

#include "common/models_from_python.h"
#include "native/gate_model_entry.h"
#include "permutation/permutation.h"

namespace vestrel::train {

Result<CliffordService> CliffordService::from_entry(const ModelDescription& info,
                                                    const std::vector<ActionGateEntry>& gates,
                                                    const std::vector<Permutation>& valid_perms,
                                                    const std::vector<Permutation>& act_perms, Bytes weights) {
    auto loaded = load_gate_model<CliffordModelInfo>(info, gates, valid_perms, act_perms, weights,
                                                     get_clifford_models_from_python, "Clifford");
    if (!loaded) return loaded.failure();
    auto model = std::move(loaded.value());
    const std::uint64_t n = model->qubits;
    for (const Op& op : model->ops) {
        if (op.kind == Op::Kind::SX) return fail("a Clifford model takes no sx action");
    }
    // These permutations act on cells, not qubits, so each must cover n * n entries: 9 for 3
    // qubits.
    for (const Permutation& p : model->valid_perms) {
        if (auto ok = check_permutation(p, n * n); !ok) return fail("valid permutation: " + ok.error());
    }
    const auto& net = model->network;
    // Loading folded the first layer only when it reads the 16 filters of every cell.
    bool chained = !net.first_columns.empty() && net.layers.size() == 3;
    // Starts at 1 because each layer is compared with the one before it; a failed link ends the
    // loop.
    for (std::size_t i = 1; chained && i < net.layers.size(); ++i) {
        chained = net.layers[i].inputs() == net.layers[i - 1].outputs();
    }
    // The network needs one output more than there are ops: 3 qubits and 10 ops take 9 cells and
    // 11 outputs.
    if (net.input.cells != n * n || !chained || net.outputs() != model->ops.size() + 1) {
        return fail("the network does not fit a model of " + std::to_string(n) + " qubits and " +
                    std::to_string(model->ops.size()) + " actions");
    }
    return CliffordService(std::move(model));
}

Result<std::monostate> CliffordService::check(const Instance& x) const {
    if (x.size() != cells()) {
        return fail("a tableau of this model has " + std::to_string(cells()) + " cells, got " + std::to_string(x.size()));
    }
    // Codes are unsigned, so the upper bound alone keeps them within four bits.
    for (const std::uint64_t code : x) {
        if (code > 15) return fail("a cell code is at most 15, got " + std::to_string(code));
    }
    return std::monostate{};
}

// Nothing here checks lengths: `out` must hold at least codes.size() floats.
void CliffordService::features(std::span<const std::uint64_t> codes, std::span<float> out) const {
    std::transform(codes.begin(), codes.end(), out.begin(), [](std::uint64_t c) { return static_cast<float>(c); });
}

}  // namespace vestrel::train
