#include "clifford/synthesis.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "clifford/circuit.h"
#include "clifford/clifford.h"
#include "clifford/metrics_bound.h"
#include "common/error.h"
#include "common/models_from_python.h"
#include "models/first_argmax.h"
#include "models/net_workspace.h"

namespace vestrel {
namespace {

// Work buffers of a rollout, reused across the rollouts of one `run`.
struct RolloutBuffers {
    NetWorkspace net;
    std::vector<std::uint64_t> observation, inverse;
};

// The key a rollout must stay strictly below to be worth finishing (none: no limit).
using Cutoff = std::optional<CircuitMetrics>;

Result<std::vector<Gate>> rollout(const CliffordModelInfo& model, std::vector<std::uint64_t> cells, Rng& rng,
                                  RolloutBuffers& buffers, const Cutoff& cutoff = std::nullopt) {
    CliffordTableau tableau(std::move(cells));
    std::vector<Gate> front, back;
    // Applying an op checks its qubits against the tableau's, so the bound never refuses one.
    MetricsBound bound(static_cast<std::size_t>(tableau.n()));
    for (std::uint64_t step = 0; !tableau.is_identity(); ++step) {
        if (step > model.default_n_steps) return fail("Solution not found in clifford synthesis");
        // Every field of the bound only grows and is at most the finished circuit's, so a
        // rollout whose bound is not below the cutoff cannot end below it.
        if (cutoff && !(bound.key() < *cutoff)) return fail("Rollout can no longer beat the best one");
        require(!model.valid_perms.empty(), "Clifford model has no valid permutations");
        // The symmetry is drawn before the coin.
        const std::uint64_t r = rng.below(model.valid_perms.size());
        const bool inverted = rng.coin();

        const Permutation& perm = model.valid_perms[r];
        const auto all = tableau.cells();
        buffers.observation.resize(perm.size());
        for (std::size_t k = 0; k < perm.size(); ++k) {
            buffers.observation[k] = all[checked_index(perm[k], all.size(), "Clifford tableau cells")];
        }
        std::span<const std::uint64_t> view = buffers.observation;
        if (inverted) {
            inverse_cells_into(buffers.observation, model.transpose, buffers.inverse);
            view = buffers.inverse;
        }
        const std::size_t a = first_argmax(model.network.forward(view, buffers.net));
        if (a == model.ops.size()) continue;  // the no-move output

        const Permutation& act = at(model.act_perms, r, "Clifford action permutations");
        const Op& op = at(model.ops, at(act, a, "Clifford action permutation"), "Clifford model ops");
        if (inverted) {
            tableau.apply_on_rows(op);
            back.push_back(from_op_to_gate(op));
            bound.add_back(back.back());
        } else {
            tableau.apply_on_columns(op);
            front.push_back(from_op_to_gate(op));
            bound.add_front(front.back());
        }
    }
    // A row op acts on the inverse's columns, so the back list enters reversed.
    front.insert(front.end(), back.rbegin(), back.rend());
    return front;
}

}  // namespace

CliffordSynthesis::CliffordSynthesis(const ModelDescriptions& model_info,
                                     const ByModelName<std::vector<ActionGateEntry>>& act_gates,
                                     const ByModelName<std::vector<Permutation>>& valid_perms,
                                     const ByModelName<std::vector<Permutation>>& act_perms,
                                     const std::string& models_path, ModelFileTable files, const LineSink& report)
    : models_(get_clifford_models_from_python(model_info, act_gates, valid_perms, act_perms, models_path, files,
                                              report)) {}

CliffordSynthesis::CliffordSynthesis(ByModelName<CliffordModelInfo> models) : models_(std::move(models)) {}

Result<const CliffordModelInfo*> CliffordSynthesis::get_model(std::string_view model_id) const {
    const auto it = models_.find(std::string(model_id));
    if (it == models_.end()) return fail("Model " + std::string(model_id) + " not found");
    return &it->second;
}

Result<std::vector<Gate>> clifford_rollout(const CliffordModelInfo& model, std::vector<std::uint64_t> cells,
                                           Rng& rng) {
    RolloutBuffers buffers;
    return rollout(model, std::move(cells), rng, buffers);
}

Result<std::vector<Gate>> CliffordSynthesis::synthesize(std::string_view model_id, std::vector<std::uint64_t> cells,
                                                        Rng& rng) const {
    const auto model = get_model(model_id);
    if (!model) return model.failure();
    return clifford_rollout(*model.value(), std::move(cells), rng);
}

Result<std::vector<Gate>> CliffordSynthesis::run(std::string_view model_id, std::uint64_t num_runs,
                                                 const std::vector<std::uint64_t>& cells, Rng& rng) const {
    const auto found = get_model(model_id);
    if (!found) return found.failure();
    const CliffordModelInfo& model = *found.value();
    RolloutBuffers buffers;
    BestCircuit best;
    for (std::uint64_t i = 0; i < num_runs; ++i) {
        // Each rollout draws from its own generator, so what it draws does not depend on how
        // far the earlier ones ran before they were cut.
        Rng own(rng.split_seed());
        // Ties keep the earlier rollout: a later one must end strictly below the best key.
        auto gates = rollout(model, cells, own, buffers, best.key());
        if (!gates) continue;
        const CircuitMetrics key = metrics_from_circuit(gates.value(), model.qubits);
        best.offer(std::move(gates).value(), key);
    }
    if (!best.circuit()) return fail("No solution found in " + std::to_string(num_runs) + " clifford synthesis runs.");
    return std::move(*best.circuit());
}

}  // namespace vestrel
