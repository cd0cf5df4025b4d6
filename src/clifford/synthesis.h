#pragma once
/// `CliffordSynthesis`: circuits of "h", "s" and "cx" gates for Clifford operators, found
/// by rolling out a model's policy network on the cell-code tableau.
///
/// One rollout: while the tableau is not the identity, draw a symmetry r (valid
/// permutation r) and then a coin; the network sees the permuted cells, or on heads their
/// inverse view; its first maximal output a is the op ops[act_perms[r][a]] (a = len(ops)
/// means no move). A direct-view op is applied to the columns and recorded in the front
/// list, an inverse-view op to the rows and recorded in the back list. The circuit is the
/// front list followed by the back list reversed; applied gate by gate to the columns of
/// the input, it gives the identity.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "clifford/gate.h"
#include "common/interrupt.h"
#include "common/line_sink.h"
#include "common/model_description.h"
#include "common/model_records.h"
#include "common/result.h"
#include "common/rng.h"
#include "models/model_file.h"
#include "rollout/lockstep.h"

namespace vestrel {

class CliffordSynthesis {
   public:
    /// Builds one record per usable description (bad ones are reported through `report`
    /// and skipped); model files are looked up in `files`.
    /// Requires: action gates with enough qubits (InternalError).
    CliffordSynthesis(const ModelDescriptions& model_info, const ByModelName<std::vector<ActionGateEntry>>& act_gates,
                      const ByModelName<std::vector<Permutation>>& valid_perms,
                      const ByModelName<std::vector<Permutation>>& act_perms, const std::string& models_path,
                      ModelFileTable files, const LineSink& report);

    /// A service over records built elsewhere.
    explicit CliffordSynthesis(ByModelName<CliffordModelInfo> models);

    /// The record of `model_id`, or "Model " + model_id + " not found".
    Result<const CliffordModelInfo*> get_model(std::string_view model_id) const;

    /// One rollout on `cells` (row-major cell codes; n = integer part of the
    /// single-precision root of the length). Fails with "Solution not found in clifford
    /// synthesis" when the tableau is not the identity after default_n_steps + 1 steps.
    /// Internal errors: no valid permutations, an index of a permutation or action
    /// permutation out of range, a cell code above 15, an SX op. Polls `interrupt` once per
    /// step.
    Result<std::vector<Gate>> synthesize(std::string_view model_id, std::vector<std::uint64_t> cells, Rng& rng,
                                         Interrupt& interrupt = Interrupt::none()) const;

    /// The best of `num_runs` rollouts by circuit metrics on the model's qubits (ties keep
    /// the earlier one); failed rollouts are dropped. Fails with "No solution found in " +
    /// num_runs + " clifford synthesis runs." when none is kept. Rollout i draws from a
    /// generator seeded by the i-th `split_seed()` of `rng` (one draw per rollout, nothing
    /// else), so the result is exactly the best of `synthesize` on those generators; the
    /// rollouts are stepped together and evaluated as one batch (see rollout/lockstep.h),
    /// and a rollout that can no longer beat the best finished one is abandoned. Only when
    /// every one of them failed (and num_runs > 0), rescue rollouts that refuse to revisit a
    /// tableau (rollout/rescue.h) get their chance before the failure, drawing on from `rng`.
    /// Polls `interrupt` once per step.
    Result<std::vector<Gate>> run(std::string_view model_id, std::uint64_t num_runs,
                                  const std::vector<std::uint64_t>& cells, Rng& rng,
                                  Interrupt& interrupt = Interrupt::none(),
                                  const LockstepOptions& options = {}) const;

    const ByModelName<CliffordModelInfo>& models() const { return models_; }

   private:
    ByModelName<CliffordModelInfo> models_;
};

/// One rollout of `model` on `cells`: what `synthesize` does once the model is found.
Result<std::vector<Gate>> clifford_rollout(const CliffordModelInfo& model, std::vector<std::uint64_t> cells, Rng& rng,
                                           Interrupt& interrupt = Interrupt::none());

}  // namespace vestrel
