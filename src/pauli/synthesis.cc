#include "pauli/synthesis.h"

#include <optional>
#include <utility>

#include "clifford/circuit.h"
#include "clifford/metrics_bound.h"
#include "common/error.h"
#include "common/models_from_python.h"
#include "models/first_argmax.h"
#include "models/net_workspace.h"
#include "rollout/lockstep.h"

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

// The rollouts of one call (see rollout/lockstep.h), each on its own copy of the network.
class PauliPolicy {
   public:
    using Key = CircuitMetrics;
    using Circuit = std::vector<Gate>;
    using Obs = std::uint8_t;
    struct Rollout {
        std::uint64_t index;
        Rng rng;
        PauliNetwork network;
        Circuit circuit;
        MetricsBound bound;  // the circuit's key so far; only grows
        std::uint64_t step = 0;
        std::uint64_t i = 0;  // this step's valid permutation
    };

    PauliPolicy(const PauliNetworkModelInfo& model, const PauliNetwork& start) : model_(model), start_(start) {}

    // Applying an op checks its qubits against the network's, so the bound never refuses one.
    Rollout start(std::uint64_t index, Rng rng) const {
        return {index, rng, start_, {}, MetricsBound(static_cast<std::size_t>(start_.num_qubits()))};
    }
    bool solved(const Rollout& ro) const { return ro.network.is_finished(); }
    bool out_of_steps(const Rollout& ro) const { return ro.step > model_.default_n_steps; }
    std::size_t observation_size() const { return model_.network.input.inputs(); }

    void observe(Rollout& ro, std::span<std::uint8_t> out) {
        require(!model_.valid_perms.empty(), "Pauli-network model has no valid permutations");
        ro.i = ro.rng.below(model_.valid_perms.size());
        ro.network.observation_into(model_.valid_perms[ro.i], model_.horizon, out.size(), observation_);
        // A network of fewer qubits than the model gives a shorter observation: the inputs
        // it lacks are 0.
        observation_.resize(out.size(), 0);
        std::copy(observation_.begin(), observation_.end(), out.begin());
    }
    std::span<const float> evaluate(std::span<const std::uint8_t> obs, std::size_t count, NetWorkspace& ws) const {
        return model_.network.forward_pauli_batch(obs, count, ws);
    }
    std::size_t outputs() const { return model_.network.outputs(); }

    void act(Rollout& ro, std::span<const float> logits) {
        ++ro.step;
        const std::size_t a = first_argmax(logits);
        if (a >= model_.ops.size()) return;  // outputs past the ops apply nothing
        const Permutation& act = at(model_.act_perms, ro.i, "Pauli-network action permutations");
        const Op& op = at(model_.ops, at(act, a, "Pauli-network action permutation"), "Pauli-network model ops");
        const std::size_t before = ro.circuit.size();
        apply_and_record(ro.network, op, ro.circuit, emissions_);
        for (std::size_t k = before; k < ro.circuit.size(); ++k) ro.bound.add_front(ro.circuit[k]);
    }

    Circuit take_circuit(Rollout& ro) const { return std::move(ro.circuit); }
    std::optional<Key> key_of(const Circuit& c) const { return metrics_from_circuit(c, model_.qubits); }
    // The circuit only grows, and each field of its key with it.
    Key lower_bound(const Rollout& ro, bool) const { return ro.bound.key(); }
    Key no_solution_bound() const { return BestCircuit::kBound; }

   private:
    const PauliNetworkModelInfo& model_;
    const PauliNetwork& start_;
    std::vector<std::uint8_t> observation_;
    std::vector<RotationEmission> emissions_;
};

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

Result<std::vector<Gate>> pauli_rollout(const PauliNetworkModelInfo& model, PauliNetwork network, Rng& rng) {
    PauliPolicy policy(model, network);
    auto circuit = rollout_alone(policy, rng);
    if (!circuit) return fail("Solution not found in pauli network synthesis");
    return std::move(*circuit);
}

Result<std::vector<Gate>> PauliSynthesis::synthesize(std::string_view model_id, std::span<const std::uint8_t> tableau,
                                                     std::span<const std::string> rotations, Rng& rng) const {
    const auto model = get_model(model_id);
    if (!model) return model.failure();
    auto network = PauliNetwork::build(tableau, rotations);
    if (!network) return network.failure();
    return pauli_rollout(*model.value(), std::move(network).value(), rng);
}

Result<std::vector<Gate>> PauliSynthesis::run(std::string_view model_id, std::uint64_t num_runs,
                                              std::span<const std::uint8_t> tableau,
                                              std::span<const std::string> rotations, Rng& rng,
                                              const LockstepOptions& options) const {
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
    PauliPolicy policy(model, start.value());
    auto best = run_lockstep(policy, num_runs, rng, options);
    if (!best.circuit()) return none();
    return std::move(*best.circuit());
}

}  // namespace vestrel
