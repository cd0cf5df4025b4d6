#pragma once
/// The Pauli-network service as `Engine` drives it: one model built from its catalogue entry
/// (the description, action gates, valid and action permutations the product's constructor
/// takes) and weight bytes. An instance is a Pauli network (a Clifford tableau and rotations).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "common/model_description.h"
#include "common/model_records.h"
#include "common/result.h"
#include "models/model_file.h"
#include "native/engine.h"
#include "pauli/pauli_network.h"
#include "pauli/policy.h"

namespace vestrel::train {

class PauliService {
   public:
    using Policy = PauliNetworkPolicy;
    using Instance = PauliNetwork;

    /// The record the product builds from this entry, with the network from `weights`; a
    /// failure text for whatever the product would report, and for an entry whose rollouts
    /// could not run (a permutation of the wrong size or not a permutation, an op outside
    /// the qubits, a network whose shape does not fit).
    static Result<PauliService> from_entry(const ModelDescription& info, const std::vector<ActionGateEntry>& gates,
                                           const std::vector<Permutation>& valid_perms,
                                           const std::vector<Permutation>& act_perms, Bytes weights);

    const PauliNetworkModelInfo& model() const { return *model_; }
    /// The network of a tableau (the product's `clifford_tableau` bits) and rotation labels,
    /// on at most the model's qubits.
    Result<PauliNetwork> network(std::span<const std::uint8_t> tableau, std::span<const std::string> labels) const;
    Result<std::monostate> check(const Instance&) const { return std::monostate{}; }
    Policy policy(const Instance& x, std::optional<std::uint64_t> move_limit) const {
        return Policy(*model_, x, move_limit);
    }
    /// The 0/1 observation the network reads, as floats.
    std::size_t features() const { return model_->network.input.inputs(); }
    void features(std::span<const std::uint8_t> obs, std::span<float> out) const;

   private:
    explicit PauliService(std::shared_ptr<const PauliNetworkModelInfo> model) : model_(std::move(model)) {}
    std::shared_ptr<const PauliNetworkModelInfo> model_;  // policies hold a reference
};

using PauliEngine = Engine<PauliService>;

}  // namespace vestrel::train
