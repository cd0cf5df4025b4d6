/*
 * Builds a Pauli-network service from a catalogue entry and weights, and turns caller data into
 * networks and network input. from_entry loads the model, then checks its permutations and layer
 * shapes, so that a PauliService exists only for a model that passed. network() then uses the
 * model's qubit count to limit each instance.
 */
#include "native/pauli_engine.h"

#include <algorithm>
#include <string>
#include <utility>

#include "common/models_from_python.h"
#include "native/gate_model_entry.h"
#include "permutation/permutation.h"

namespace vestrel::train {

Result<PauliService> PauliService::from_entry(const ModelDescription& info, const std::vector<ActionGateEntry>& gates,
                                              const std::vector<Permutation>& valid_perms,
                                              const std::vector<Permutation>& act_perms, Bytes weights) {
    auto loaded = load_gate_model<PauliNetworkModelInfo>(info, gates, valid_perms, act_perms, weights,
                                                         get_pauli_models_from_python, "Pauli-network");
    if (!loaded) return loaded.failure();
    auto model = std::move(loaded.value());
    for (const Permutation& p : model->valid_perms) {
        if (auto ok = check_permutation(p, model->qubits); !ok) return fail("valid permutation: " + ok.error());
    }
    const auto& net = model->network;
    // The layer count is tested first because the later terms index layers[0] and layers[1]. Each
    // layer must take exactly as many inputs as the stage before it puts out.
    bool chained = net.layers.size() == 2 && net.layers[0].inputs() == net.input.outputs() &&
                   net.layers[1].inputs() == net.layers[0].outputs();
    // Spare outputs are accepted: 8 actions pass with 10 outputs but fail with 7.
    if (!chained || net.outputs() < model->ops.size()) {
        return fail("the network does not fit a model of " + std::to_string(model->ops.size()) + " actions");
    }
    return PauliService(std::move(model));
}

Result<PauliNetwork> PauliService::network(std::span<const std::uint8_t> tableau,
                                           std::span<const std::string> labels) const {
    auto network = PauliNetwork::build(tableau, labels);
    if (!network) return network.failure();
    // Smaller networks pass; only one with more qubits than the model is refused.
    if (network.value().num_qubits() > model_->qubits) {
        return fail("a network of " + std::to_string(network.value().num_qubits()) + " qubits for a model of " +
                    std::to_string(model_->qubits));
    }
    return network;
}

void PauliService::features(std::span<const std::uint8_t> obs, std::span<float> out) const {
    // One float is written per observation byte, so out must be at least as long as obs.
    std::transform(obs.begin(), obs.end(), out.begin(), [](std::uint8_t c) { return static_cast<float>(c); });
}

}  // namespace vestrel::train
