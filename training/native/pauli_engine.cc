#include "native/pauli_engine.h"

#include <algorithm>
#include <string>
#include <utility>

#include "common/models_from_python.h"
#include "permutation/permutation.h"

namespace vestrel::train {

Result<PauliService> PauliService::from_entry(const ModelDescription& info, const std::vector<ActionGateEntry>& gates,
                                              const std::vector<Permutation>& valid_perms,
                                              const std::vector<Permutation>& act_perms, Bytes weights) {
    const auto name = info.find("model_name");
    if (name == info.end()) return fail("the model description has no model_name");
    for (const auto& [gate, qubits] : gates) {
        if (qubits.size() != (gate == "cx" ? 2u : 1u)) return fail("action gate " + gate + " has the wrong qubit count");
    }
    const std::string models_path = "/weights";
    const std::string path = model_file_path(models_path, name->second);
    const ModelFile file{path, weights};
    std::string problems;
    auto records = get_pauli_models_from_python(
        {info}, {{name->second, gates}}, {{name->second, valid_perms}}, {{name->second, act_perms}}, models_path,
        ModelFileTable(&file, 1), [&](std::string_view line) { problems += std::string(line); });
    if (!problems.empty()) return fail(problems);
    auto model = std::make_shared<PauliNetworkModelInfo>(std::move(records.at(name->second)));
    const std::uint64_t n = model->qubits;
    if (n == 0) return fail("a Pauli-network model needs at least one qubit");
    for (const Op& op : model->ops) {
        if (op.q0 >= n || (op.kind == Op::Kind::CX && (op.q1 >= n || op.q1 == op.q0))) {
            return fail("an action gate is not on the model's " + std::to_string(n) + " qubits");
        }
    }
    if (model->valid_perms.empty() || model->valid_perms.size() != model->act_perms.size()) {
        return fail("the model needs as many action permutations as valid permutations, at least one");
    }
    for (const Permutation& p : model->valid_perms) {
        if (auto ok = check_permutation(p, n); !ok) return fail("valid permutation: " + ok.error());
    }
    for (const Permutation& p : model->act_perms) {
        if (auto ok = check_permutation(p, model->ops.size()); !ok) return fail("action permutation: " + ok.error());
    }
    const auto& net = model->network;
    bool chained = net.layers.size() == 2 && net.layers[0].inputs() == net.input.outputs() &&
                   net.layers[1].inputs() == net.layers[0].outputs();
    if (!chained || net.outputs() < model->ops.size()) {
        return fail("the network does not fit a model of " + std::to_string(model->ops.size()) + " actions");
    }
    return PauliService(std::move(model));
}

Result<PauliNetwork> PauliService::network(std::span<const std::uint8_t> tableau,
                                           std::span<const std::string> labels) const {
    auto network = PauliNetwork::build(tableau, labels);
    if (!network) return network.failure();
    if (network.value().num_qubits() > model_->qubits) {
        return fail("a network of " + std::to_string(network.value().num_qubits()) + " qubits for a model of " +
                    std::to_string(model_->qubits));
    }
    return network;
}

void PauliService::features(std::span<const std::uint8_t> obs, std::span<float> out) const {
    std::transform(obs.begin(), obs.end(), out.begin(), [](std::uint8_t c) { return static_cast<float>(c); });
}

}  // namespace vestrel::train
