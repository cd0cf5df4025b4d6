/*
 * Finds a list of SWAPs that sorts a permutation, by rolling out a model's policy. synthesize
 * plays a single rollout through synthesize_permutation, while run plays many in lockstep and
 * returns the best circuit kept. Both look the model up first and build a PermutationPolicy for
 * that one call. check_data lets a caller test the input beforehand, as neither path validates it
 * before the rollouts start.
 */
#include "permutation/synthesis.h"

#include <utility>

#include "common/models_from_python.h"
#include "permutation/permutation.h"
#include "permutation/policy.h"
#include "permutation/quoted.h"
#include "rollout/lockstep.h"

namespace vestrel {

Result<std::vector<Edge>> synthesize_permutation(const PermModelInfo& model, Permutation data, Rng& rng,
                                                 Interrupt& interrupt) {
    // The policy copies data but only refers to model. With a null sink, a metrics failure would
    // go unprinted.
    PermutationPolicy policy(model, data, nullptr);
    return rollout_alone(policy, rng, interrupt);
}

std::string permutation_metrics_failure_line(std::string_view error) {
    return "Something went wrong getting permutation metrics: " + quoted(error);
}

// The loader reads sink before it is moved into sink_, so models_ has to be declared ahead of
// sink_: members are initialized in declaration order.
PermutationSynthesis::PermutationSynthesis(const ModelDescriptions& model_info,
                                           const ByModelName<std::vector<Edge>>& cmap,
                                           const ByModelName<std::vector<Permutation>>& valid_perms,
                                           const std::string& models_path, ModelFileTable files, LineSink sink)
    : models_(get_perm_models_from_python(model_info, cmap, valid_perms, models_path, files, sink)),
      sink_(std::move(sink)) {}

PermutationSynthesis::PermutationSynthesis(ByModelName<PermModelInfo> models, LineSink sink)
    : models_(std::move(models)), sink_(std::move(sink)) {}

Result<const PermModelInfo*> PermutationSynthesis::get_model(std::string_view model_id) const {
    const auto it = models_.find(std::string(model_id));
    if (it == models_.end()) return fail("Model " + std::string(model_id) + " not found");
    return &it->second;
}

Result<std::monostate> PermutationSynthesis::check_data(std::string_view model_id,
                                                        std::span<const std::uint64_t> data) const {
    // An unknown model passes here, and synthesize or run then reports it as not found. For a
    // known model, data that fails this check would make PermutationPolicy::start throw an
    // InternalError instead of returning a failure.
    const auto model = get_model(model_id);
    // A model of 0 qubits takes any data and answers with no SWAPs.
    if (!model || model.value()->qubits == 0) return std::monostate{};
    return check_permutation(data, model.value()->qubits);
}

Result<std::vector<Edge>> PermutationSynthesis::synthesize(std::string_view model_id,
                                                           std::span<const std::uint64_t> data, Rng& rng,
                                                           Interrupt& interrupt) const {
    const auto model = get_model(model_id);
    if (!model) return model.failure();
    return synthesize_permutation(*model.value(), Permutation(data.begin(), data.end()), rng, interrupt);
}

Result<std::vector<Edge>> PermutationSynthesis::run(std::string_view model_id, std::uint64_t num_runs,
                                                    std::span<const std::uint64_t> data, Rng& rng,
                                                    Interrupt& interrupt, const LockstepOptions& options) const {
    const auto model = get_model(model_id);
    if (!model) return model.failure();
    PermutationPolicy policy(*model.value(), data, &sink_);
    auto best = run_lockstep(policy, num_runs, rng, interrupt, options);
    if (!best) return best.failure();
    // Reached when no rollout was kept, for instance because each ran out of steps or its metrics
    // failed. Unlike the Pauli version, there is no rescue pass.
    if (!best.value().circuit()) {
        return fail("No solution found in " + std::to_string(num_runs) + " permutation synthesis runs.");
    }
    return std::move(*best.value().circuit());
}

}  // namespace vestrel
