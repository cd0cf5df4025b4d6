#pragma once
/// `LinearFunctionSynthesis`: an invertible binary matrix into CNOTs (row operations)
/// along one of the catalogue's coupling trees, by sampling from the model's policy.
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "common/interrupt.h"
#include "common/result.h"
#include "common/rng.h"
#include "linear_function/catalogue.h"
#include "linear_function/models.h"
#include "models/model_file.h"
#include "rollout/lockstep.h"

namespace vestrel {

class LinearFunctionSynthesis {
   public:
    /// Loads the 29 networks from `files` (model_id order). Faults of the files throw
    /// InternalError (see load_linear_models).
    explicit LinearFunctionSynthesis(ModelFileTable files);
    /// From networks built elsewhere (tools, tests). Requires: 29 models whose shapes fit
    /// the catalogue.
    explicit LinearFunctionSynthesis(std::vector<LinearModel> models);

    /// Most network evaluations one rollout may make on an n-qubit model. Trained policies
    /// solve in a few n*n steps; the bound only stops a rollout that wanders, and with a
    /// singular matrix that check_input did not reject.
    static constexpr std::uint64_t step_limit(std::uint64_t n) { return 1000 * n * n; }

    /// Why (model_id, data) is not a well-formed call, for a ValueError: model_id outside
    /// 0..28, data not of n*n entries, an entry other than 0 and 1, or a matrix that is
    /// not invertible over GF(2) (whose rollout could never reach the identity).
    static Result<std::monostate> check_input(std::uint64_t model_id, std::span<const float> data);

    /// One rollout: the row operations (c, t) in order of application; applied to `data`
    /// they give the identity. Fails with "Solution not found in linear function
    /// synthesis" after step_limit(n) evaluations. Polls `interrupt` once per step.
    /// Requires: model_id < 29 and data.size() == n*n (InternalError otherwise).
    Result<std::vector<LinearAction>> synthesize(std::uint64_t model_id, std::span<const float> data, Rng& rng,
                                                 Interrupt& interrupt = Interrupt::none()) const;

    /// The shortest of `num_runs` rollouts; ties keep the earlier one; failed rollouts are
    /// dropped. num_runs = 0 gives []; num_runs > 0 with no successful rollout fails with
    /// "No solution found in " + num_runs + " linear function synthesis runs.". Rollout i
    /// draws from a generator seeded by the i-th `split_seed()` of `rng`, so the result is
    /// the shortest of `synthesize` on those generators; the rollouts are stepped together
    /// (see rollout/lockstep.h), and one that can no longer be shorter than a finished one
    /// (its operations so far plus the rows still off the identity) is abandoned. Polls
    /// `interrupt` once per step.
    /// Requires: as synthesize.
    Result<std::vector<LinearAction>> run(std::uint64_t model_id, std::uint64_t num_runs,
                                          std::span<const float> data, Rng& rng,
                                          Interrupt& interrupt = Interrupt::none(),
                                          const LockstepOptions& options = {}) const;

   private:
    std::vector<LinearModel> models_;
};

}  // namespace vestrel
