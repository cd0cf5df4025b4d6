/*
 * Turns a Clifford tableau and rotation labels into a gate list by letting a model choose ops
 * until the network is finished. The public entry points look the model up, build the network and
 * hand both to a PauliNetworkPolicy, which plays one rollout in synthesize and many in run, with
 * rescue rollouts as the fallback. Each op a rollout plays passes through apply_and_record, which
 * keeps network and circuit in step. The policy holds only references, so model and start network
 * must outlive it.
 */
#include "pauli/synthesis.h"

#include <utility>

#include "common/error.h"
#include "common/models_from_python.h"
#include "pauli/policy.h"
#include "rollout/lockstep.h"
#include "rollout/rescue.h"

namespace vestrel {
namespace {

GateName rotation_gate(Axis axis) {
    switch (axis) {
        case Axis::X: return GateName::RX;
        case Axis::Y: return GateName::RY;
        case Axis::Z: return GateName::RZ;
    }
    throw InternalError("unknown rotation axis");
}

}  // namespace

void apply_and_record(PauliNetwork& network, const Op& op, std::vector<Gate>& circuit,
                      std::vector<RotationEmission>& emissions) {
    // This must come first: it fills emissions, which the loop below reads. The policy passes the
    // same vector at each step without clearing it, so the loop relies on it holding this op's
    // rotations alone.
    network.apply_gate(op, emissions);
    circuit.push_back(from_op_to_gate(op));
    for (const RotationEmission& e : emissions) {
        // The sign is read right after this gate: label phase 2 is a leading "-".
        const std::int8_t sign = network.rotation(e.rotation).label_phase() == 2 ? -1 : 1;
        // The second qubit slot is an unused 0. An emission of rotation 5 on qubit 2 about Z, with
        // label phase 2, is recorded as RZ on {2, 0} with parameters {5, -1}.
        circuit.push_back({rotation_gate(e.axis), {e.qubit, 0}, {e.rotation, sign}});
    }
}

PauliSynthesis::PauliSynthesis(const ModelDescriptions& model_info,
                               const ByModelName<std::vector<ActionGateEntry>>& act_gates,
                               const ByModelName<std::vector<Permutation>>& valid_perms,
                               const ByModelName<std::vector<Permutation>>& act_perms, const std::string& models_path,
                               ModelFileTable files, const LineSink& report)
    : models_(get_pauli_models_from_python(model_info, act_gates, valid_perms, act_perms, models_path, files,
                                           report)) {}

PauliSynthesis::PauliSynthesis(ByModelName<PauliNetworkModelInfo> models) : models_(std::move(models)) {}

Result<const PauliNetworkModelInfo*> PauliSynthesis::get_model(std::string_view model_id) const {
    const auto it = models_.find(std::string(model_id));
    if (it == models_.end()) return fail("Model " + std::string(model_id) + " not found");
    // Points into models_, so the result must not be used after this object is gone.
    return &it->second;
}

Result<std::vector<Gate>> pauli_rollout(const PauliNetworkModelInfo& model, PauliNetwork network, Rng& rng,
                                        Interrupt& interrupt) {
    // The policy keeps a reference to network, which is this function's own by-value copy and so
    // lives until the rollout returns.
    PauliNetworkPolicy policy(model, network);
    return rollout_alone(policy, rng, interrupt);
}

Result<std::vector<Gate>> PauliSynthesis::synthesize(std::string_view model_id, std::span<const std::uint8_t> tableau,
                                                     std::span<const std::string> rotations, Rng& rng,
                                                     Interrupt& interrupt) const {
    const auto model = get_model(model_id);
    if (!model) return model.failure();
    auto network = PauliNetwork::build(tableau, rotations);
    if (!network) return network.failure();
    return pauli_rollout(*model.value(), std::move(network).value(), rng, interrupt);
}

Result<std::vector<Gate>> PauliSynthesis::run(std::string_view model_id, std::uint64_t num_runs,
                                              std::span<const std::uint8_t> tableau,
                                              std::span<const std::string> rotations, Rng& rng,
                                              Interrupt& interrupt, const LockstepOptions& options) const {
    const auto found = get_model(model_id);
    if (!found) return found.failure();
    const PauliNetworkModelInfo& model = *found.value();
    const auto none = [&] {
        return fail("No solution found in " + std::to_string(num_runs) + " pauli network synthesis runs for model " +
                    std::string(model_id) + ".");
    };
    // Zero runs examine nothing.
    if (num_runs == 0) return none();
    // Every rollout starts from the same network: build it once and copy it.
    auto start = PauliNetwork::build(tableau, rotations);
    if (!start) return start.failure();
    PauliNetworkPolicy policy(model, start.value());
    auto best = run_lockstep(policy, num_runs, rng, interrupt, options);
    if (!best) return best.failure();
    // An empty circuit() means that no rollout was kept, which is separate from the failure
    // handled above. The rescue reuses the policy and continues on the same rng.
    if (!best.value().circuit()) {
        best = run_rescue(policy, kRescueRuns, rng, interrupt, options);
        if (!best) return best.failure();
    }
    // The message counts num_runs only, even when the rescue rollouts ran as well.
    if (!best.value().circuit()) return none();
    return std::move(*best.value().circuit());
}

}  // namespace vestrel
