/*
 * Finds a model's record by name and turns a tableau into a gate list by rolling out that model's
 * policy. A single synthesis is one rollout on the caller's generator. A multi-run call steps many
 * rollouts together, keeps the best circuit, and falls back on rescue rollouts when none was kept.
 * Unknown models and fruitless searches come back as failed results.
 */
#include "clifford/synthesis.h"

#include <utility>

#include "clifford/policy.h"
#include "common/models_from_python.h"
#include "rollout/lockstep.h"
#include "rollout/rescue.h"

namespace vestrel {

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
    // Points into `models_`, so the pointer must not outlive this service.
    return &it->second;
}

Result<std::vector<Gate>> clifford_rollout(const CliffordModelInfo& model, std::vector<std::uint64_t> cells,
                                           Rng& rng, Interrupt& interrupt) {
    // The policy keeps references to `model` and `cells`; taking `cells` by value keeps them alive
    // until the rollout returns.
    CliffordPolicy policy(model, cells);
    return rollout_alone(policy, rng, interrupt);
}

Result<std::vector<Gate>> CliffordSynthesis::synthesize(std::string_view model_id, std::vector<std::uint64_t> cells,
                                                        Rng& rng, Interrupt& interrupt) const {
    const auto model = get_model(model_id);
    if (!model) return model.failure();
    return clifford_rollout(*model.value(), std::move(cells), rng, interrupt);
}

Result<std::vector<Gate>> CliffordSynthesis::run(std::string_view model_id, std::uint64_t num_runs,
                                                 const std::vector<std::uint64_t>& cells, Rng& rng,
                                                 Interrupt& interrupt, const LockstepOptions& options) const {
    const auto found = get_model(model_id);
    if (!found) return found.failure();
    CliffordPolicy policy(*found.value(), cells);
    auto best = run_lockstep(policy, num_runs, rng, interrupt, options);
    // A failed result ends the call here, whereas a successful one without a circuit goes on to
    // the rescue.
    if (!best) return best.failure();
    // Zero runs examine nothing.
    if (!best.value().circuit() && num_runs != 0) {
        // Reuses the policy and continues `rng` where the lockstep runs left it, so the rescue
        // draws depend on those made before.
        best = run_rescue(policy, kRescueRuns, rng, interrupt, options);
        if (!best) return best.failure();
    }
    // Also reached with zero runs, which skip the rescue and fail here. The message counts only
    // the requested runs, not the rescue ones.
    if (!best.value().circuit()) {
        return fail("No solution found in " + std::to_string(num_runs) + " clifford synthesis runs.");
    }
    return std::move(*best.value().circuit());
}

}  // namespace vestrel
