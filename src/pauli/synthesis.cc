#include "pauli/synthesis.h"

#include <optional>
#include <utility>

#include "clifford/circuit.h"
#include "clifford/metrics_bound.h"
#include "common/error.h"
#include "common/models_from_python.h"
#include "models/first_argmax.h"
#include "models/net_workspace.h"

namespace vestrel {
namespace {

struct RolloutBuffers {
    NetWorkspace net;
    std::vector<std::uint8_t> observation;
    std::vector<RotationEmission> emissions;
};

GateName rotation_gate(Axis axis) {
    switch (axis) {
        case Axis::X: return GateName::RX;
        case Axis::Y: return GateName::RY;
        case Axis::Z: return GateName::RZ;
    }
    throw InternalError("unknown rotation axis");
}

// The key a rollout must stay strictly below to be worth finishing (none: no limit).
using Cutoff = std::optional<CircuitMetrics>;

Result<std::vector<Gate>> rollout(const PauliNetworkModelInfo& model, PauliNetwork network, Rng& rng,
                                  RolloutBuffers& buffers, Interrupt& interrupt, const Cutoff& cutoff = std::nullopt) {
    std::vector<Gate> circuit;
    const std::uint64_t width = model.network.input.inputs();
    // Applying an op checks its qubits against the network's, so the bound never refuses one.
    MetricsBound bound(static_cast<std::size_t>(network.num_qubits()));
    for (std::uint64_t step = 0; !network.is_finished(); ++step) {
        if (step > model.default_n_steps) return fail("Solution not found in pauli network synthesis");
        if (interrupt.requested()) return interrupted();
        // The circuit only grows, and each field of its key with it: a rollout whose key is
        // not below the cutoff now cannot end below it.
        if (cutoff && !(bound.key() < *cutoff)) return fail("Rollout can no longer beat the best one");
        require(!model.valid_perms.empty(), "Pauli-network model has no valid permutations");
        const std::uint64_t i = rng.below(model.valid_perms.size());
        network.observation_into(model.valid_perms[i], model.horizon, width, buffers.observation);
        // A network of fewer qubits than the model gives a shorter observation: the inputs
        // it lacks are 0.
        buffers.observation.resize(width, 0);
        const std::size_t a = first_argmax(model.network.forward_pauli(buffers.observation, buffers.net));
        if (a >= model.ops.size()) continue;  // outputs past the ops apply nothing
        const Permutation& act = at(model.act_perms, i, "Pauli-network action permutations");
        const Op& op = at(model.ops, at(act, a, "Pauli-network action permutation"), "Pauli-network model ops");
        const std::size_t before = circuit.size();
        apply_and_record(network, op, circuit, buffers.emissions);
        for (std::size_t k = before; k < circuit.size(); ++k) bound.add_front(circuit[k]);
    }
    return circuit;
}

}  // namespace

void apply_and_record(PauliNetwork& network, const Op& op, std::vector<Gate>& circuit,
                      std::vector<RotationEmission>& emissions) {
    network.apply_gate(op, emissions);
    circuit.push_back(from_op_to_gate(op));
    for (const RotationEmission& e : emissions) {
        // The sign is read right after this gate: label phase 2 is a leading "-".
        const std::int8_t sign = network.rotation(e.rotation).label_phase() == 2 ? -1 : 1;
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
    return &it->second;
}

Result<std::vector<Gate>> pauli_rollout(const PauliNetworkModelInfo& model, PauliNetwork network, Rng& rng,
                                        Interrupt& interrupt) {
    RolloutBuffers buffers;
    return rollout(model, std::move(network), rng, buffers, interrupt);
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
                                              Interrupt& interrupt) const {
    const auto found = get_model(model_id);
    if (!found) return found.failure();
    const PauliNetworkModelInfo& model = *found.value();
    // Every rollout starts from the same network: build it once (on the first rollout, so
    // that zero runs examine nothing) and copy it.
    std::optional<PauliNetwork> start;
    RolloutBuffers buffers;
    BestCircuit best;
    for (std::uint64_t i = 0; i < num_runs; ++i) {
        if (interrupt.requested()) return interrupted();
        if (!start) {
            auto built = PauliNetwork::build(tableau, rotations);
            if (!built) return built.failure();
            start.emplace(std::move(built).value());
        }
        // Each rollout draws from its own generator, so what it draws does not depend on how
        // far the earlier ones ran before they were cut. Ties keep the earlier rollout: a
        // later one must end strictly below the best key.
        Rng own(rng.split_seed());
        auto gates = rollout(model, *start, own, buffers, interrupt, best.key());
        if (!gates) {
            if (gates.interrupted()) return gates.failure();
            continue;
        }
        const CircuitMetrics key = metrics_from_circuit(gates.value(), model.qubits);
        best.offer(std::move(gates).value(), key);
    }
    if (!best.circuit()) {
        return fail("No solution found in " + std::to_string(num_runs) + " pauli network synthesis runs for model " +
                    std::string(model_id) + ".");
    }
    return std::move(*best.circuit());
}

}  // namespace vestrel
