#pragma once
/// `PauliSynthesis`: Pauli networks (a Clifford tableau and rotation labels) into Clifford
/// gates interleaved with single-qubit rotations, found by rolling out a model's policy.
///
/// One rollout: until the network is finished, draw a valid permutation i; the network
/// reads the observation through it and its first maximal output a, when below len(ops),
/// is the op ops[act_perms[i][a]]. The op's gate is recorded, followed by one rotation
/// gate per emission ("rx", "ry", "rz" on the emitted qubit, parameter (rotation index,
/// -1 when the rotation's label phase is then 2, +1 otherwise)).
#include <cstdint>
#include <span>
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
#include "pauli/pauli_network.h"
#include "rollout/lockstep.h"

namespace vestrel {

class PauliSynthesis {
   public:
    /// Builds one record per usable description (bad ones are reported through `report`
    /// and skipped); model files are looked up in `files`.
    /// Requires: action gates with enough qubits (InternalError).
    PauliSynthesis(const ModelDescriptions& model_info, const ByModelName<std::vector<ActionGateEntry>>& act_gates,
                   const ByModelName<std::vector<Permutation>>& valid_perms,
                   const ByModelName<std::vector<Permutation>>& act_perms, const std::string& models_path,
                   ModelFileTable files, const LineSink& report);

    /// A service over records built elsewhere.
    explicit PauliSynthesis(ByModelName<PauliNetworkModelInfo> models);

    /// The record of `model_id`, or "Model " + model_id + " not found".
    Result<const PauliNetworkModelInfo*> get_model(std::string_view model_id) const;

    /// One rollout. The model is looked up before the inputs are examined. Fails with
    /// "Solution not found in pauli network synthesis" when the network is not finished
    /// after default_n_steps + 1 steps, and with the build's failure for a rotation that is
    /// the identity on every qubit. Internal errors: those of `PauliNetwork::build`, no
    /// valid permutations, a permutation, action permutation or op index out of range, an
    /// observation with a one beyond the network's input width.
    Result<std::vector<Gate>> synthesize(std::string_view model_id, std::span<const std::uint8_t> tableau,
                                         std::span<const std::string> rotations, Rng& rng,
                                         Interrupt& interrupt = Interrupt::none()) const;

    /// The best of `num_runs` rollouts by circuit metrics on the model's qubits (ties keep
    /// the earlier one); failed rollouts are dropped. Fails with "No solution found in " +
    /// num_runs + " pauli network synthesis runs for model " + model_id + "." when none is
    /// kept, and at once with the build's failure when the inputs cannot be synthesized at
    /// all (every rollout would fail the same way). Rollout i draws from a generator seeded
    /// by the i-th `split_seed()` of `rng` (one draw per rollout, nothing else), so the
    /// result is exactly the best of `synthesize` on those generators. The rollouts are
    /// stepped together (see rollout/lockstep.h); one whose circuit can no longer beat the
    /// best finished one is abandoned. Only when every one of them failed, rescue rollouts
    /// that refuse to revisit a network state (rollout/rescue.h) get their chance before the
    /// failure, drawing on from `rng`. Both poll `interrupt` once per step.
    Result<std::vector<Gate>> run(std::string_view model_id, std::uint64_t num_runs,
                                  std::span<const std::uint8_t> tableau, std::span<const std::string> rotations,
                                  Rng& rng, Interrupt& interrupt = Interrupt::none(),
                                  const LockstepOptions& options = {}) const;

    const ByModelName<PauliNetworkModelInfo>& models() const { return models_; }

   private:
    ByModelName<PauliNetworkModelInfo> models_;
};

/// One rollout of `model` on a built network.
Result<std::vector<Gate>> pauli_rollout(const PauliNetworkModelInfo& model, PauliNetwork network, Rng& rng,
                                        Interrupt& interrupt = Interrupt::none());

/// One step's effect on the network and the circuit: applies `op` and appends its gate,
/// then one rotation gate per emission, in emission order. `emissions` is scratch space.
void apply_and_record(PauliNetwork& network, const Op& op, std::vector<Gate>& circuit,
                      std::vector<RotationEmission>& emissions);

}  // namespace vestrel
