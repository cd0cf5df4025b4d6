#pragma once
/// `PauliNetworkPolicy`: how one Pauli-network rollout observes, acts and is scored.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "clifford/circuit.h"
#include "clifford/gate.h"
#include "clifford/metrics_bound.h"
#include "common/error.h"
#include "common/model_records.h"
#include "common/rng.h"
#include "models/first_argmax.h"
#include "models/net_workspace.h"
#include "pauli/pauli_network.h"
#include "rollout/logit_cache.h"
#include "pauli/synthesis.h"

namespace vestrel {

/// The rollouts of one call on one Pauli-network model, for `run_lockstep` and
/// `rollout_alone` (see rollout/lockstep.h), each on its own copy of the start network. The
/// model and the start network must outlive the policy.
class PauliNetworkPolicy {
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

    /// `move_limit`: most steps before a rollout fails (the model's `default_n_steps` by
    /// default; training tools roll out with other limits).
    PauliNetworkPolicy(const PauliNetworkModelInfo& model, const PauliNetwork& start,
                       std::optional<std::uint64_t> move_limit = std::nullopt)
        : model_(model), start_(start), move_limit_(move_limit.value_or(model.default_n_steps)) {}

    // Applying an op checks its qubits against the network's, so the bound never refuses one.
    Rollout start(std::uint64_t index, Rng rng) const {
        return {index, rng, start_, {}, MetricsBound(static_cast<std::size_t>(start_.num_qubits()))};
    }
    bool solved(const Rollout& ro) const { return ro.network.is_finished(); }
    bool out_of_steps(const Rollout& ro) const { return ro.step > move_limit_; }
    std::string out_of_steps_text() const { return "Solution not found in pauli network synthesis"; }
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

    void act(Rollout& ro, std::span<const float> logits) { apply(ro, first_argmax(logits)); }

    /// One step with output a (< outputs()), however chosen, in this step's frame.
    void apply(Rollout& ro, std::size_t a) {
        ++ro.step;
        if (a >= model_.ops.size()) return;  // outputs past the ops apply nothing
        const Permutation& act = at(model_.act_perms, ro.i, "Pauli-network action permutations");
        const Op& op = at(model_.ops, at(act, a, "Pauli-network action permutation"), "Pauli-network model ops");
        const std::size_t before = ro.circuit.size();
        apply_and_record(ro.network, op, ro.circuit, emissions_);
        for (std::size_t k = before; k < ro.circuit.size(); ++k) ro.bound.add_front(ro.circuit[k]);
    }

    /// For rescue rollouts (rollout/rescue.h): the state is the network matrix.
    std::uint64_t state_hash(const Rollout& ro) const { return LogitCache<std::uint8_t>::hash(ro.network.matrix()); }
    std::uint64_t successor_hash(const Rollout& ro, std::size_t a) {
        if (a >= model_.ops.size()) return state_hash(ro);
        const Permutation& act = at(model_.act_perms, ro.i, "Pauli-network action permutations");
        const Op& op = at(model_.ops, at(act, a, "Pauli-network action permutation"), "Pauli-network model ops");
        next_ = ro.network;
        next_->apply_gate(op, emissions_);
        return LogitCache<std::uint8_t>::hash(next_->matrix());
    }

    Circuit take_circuit(Rollout& ro) const { return std::move(ro.circuit); }
    std::optional<Key> key_of(const Circuit& c) const { return metrics_from_circuit(c, model_.qubits); }
    // The circuit only grows, and each field of its key with it.
    Key lower_bound(const Rollout& ro, bool) const { return ro.bound.key(); }
    Key no_solution_bound() const { return BestCircuit::kBound; }

   private:
    const PauliNetworkModelInfo& model_;
    const PauliNetwork& start_;
    std::uint64_t move_limit_;
    std::vector<std::uint8_t> observation_;
    std::vector<RotationEmission> emissions_;
    std::optional<PauliNetwork> next_;  // scratch of successor_hash
};

}  // namespace vestrel
