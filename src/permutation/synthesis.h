#pragma once
/// `PermutationSynthesis`: a qubit permutation into SWAPs on the edges of a coupling map,
/// by rolling out the model's policy network.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/interrupt.h"
#include "common/model_description.h"
#include "common/line_sink.h"
#include "common/model_records.h"
#include "common/result.h"
#include "common/rng.h"
#include "models/model_file.h"
#include "permutation/policy.h"
#include "rollout/lockstep.h"

namespace vestrel {

/// One rollout of `model` on the permutation `data`. Returns the SWAPs in circuit order:
/// applied in that order to the identity arrangement they produce `data` (so applied in
/// reverse to `data` they sort it). Fails with "Solution not found in permutation
/// synthesis" when the step limit is exceeded.
/// Requires: `data` is a permutation of 0..qubits-1 (check_permutation), unless the
/// model has 0 qubits; the drawn valid permutations have `qubits` entries below `qubits`,
/// and the edges name qubits below `qubits`. Broken requirements throw InternalError.
/// Polls `interrupt` once per step.
Result<std::vector<Edge>> synthesize_permutation(const PermModelInfo& model, Permutation data, Rng& rng,
                                                 Interrupt& interrupt = Interrupt::none());

class PermutationSynthesis {
   public:
    /// Builds one record per usable description (bad ones are reported through `sink`
    /// and skipped). The sink also receives the metric-failure lines of `run`.
    PermutationSynthesis(const ModelDescriptions& model_info, const ByModelName<std::vector<Edge>>& cmap,
                         const ByModelName<std::vector<Permutation>>& valid_perms, const std::string& models_path,
                         ModelFileTable files, LineSink sink);
    /// From records built elsewhere (tools, tests).
    PermutationSynthesis(ByModelName<PermModelInfo> models, LineSink sink);

    /// The record stored under `model_id`, or "Model " + model_id + " not found".
    Result<const PermModelInfo*> get_model(std::string_view model_id) const;

    /// Whether `data` can be handed to `synthesize` and `run` for `model_id`: a failure
    /// text (for a ValueError) when the model exists and `data` is not a permutation of
    /// 0..n-1. An unknown model passes here; synthesize and run report it themselves.
    Result<std::monostate> check_data(std::string_view model_id, std::span<const std::uint64_t> data) const;

    /// One rollout. Failures: unknown model, step limit. Polls `interrupt` once per step.
    /// Requires: check_data(model_id, data) succeeded.
    Result<std::vector<Edge>> synthesize(std::string_view model_id, std::span<const std::uint64_t> data, Rng& rng,
                                         Interrupt& interrupt = Interrupt::none()) const;

    /// The best of `num_runs` rollouts by (depth, SWAP count); ties keep the earlier one.
    /// Failed rollouts are dropped silently; a rollout whose metrics fail is dropped with
    /// one line through the sink. Fails with "No solution found in " + num_runs +
    /// " permutation synthesis runs." when nothing is left (also for num_runs = 0).
    /// Rollout i draws from a generator seeded by the i-th `split_seed()` of `rng` (one draw
    /// per rollout, nothing else), so the result is exactly the best of `synthesize` on
    /// those generators. The rollouts are stepped together (see rollout/lockstep.h); one
    /// that can no longer beat the best finished one (its depth so far, its SWAPs so far plus
    /// half its misplaced tokens) is abandoned. Polls `interrupt` once per step.
    /// Requires: check_data(model_id, data) succeeded.
    Result<std::vector<Edge>> run(std::string_view model_id, std::uint64_t num_runs,
                                  std::span<const std::uint64_t> data, Rng& rng,
                                  Interrupt& interrupt = Interrupt::none(),
                                  const LockstepOptions& options = {}) const;

    const ByModelName<PermModelInfo>& models() const { return models_; }

   private:
    ByModelName<PermModelInfo> models_;
    LineSink sink_;
};

}  // namespace vestrel
