#pragma once
/// The part of building a Clifford or Pauli-network model from its catalogue entry that the
/// two share: the product's loader on the one entry, then the checks every gate-action model
/// needs before a rollout may index with it (qubits, action gates on them, as many action as
/// valid permutations, action permutations over the actions). Each service then checks its
/// own valid-permutation size and network shape.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/model_description.h"
#include "common/model_records.h"
#include "common/result.h"
#include "models/model_file.h"
#include "permutation/permutation.h"

namespace vestrel::train {

/// `load` is the product's `get_*_models_from_python`; `what` names the model in texts.
template <class Info, class Load>
Result<std::shared_ptr<Info>> load_gate_model(const ModelDescription& info, const std::vector<ActionGateEntry>& gates,
                                              const std::vector<Permutation>& valid_perms,
                                              const std::vector<Permutation>& act_perms, Bytes weights, Load load,
                                              std::string_view what) {
    const auto name = info.find("model_name");
    if (name == info.end()) return fail("the model description has no model_name");
    for (const auto& [gate, qubits] : gates) {
        if (qubits.size() != (gate == "cx" ? 2u : 1u)) return fail("action gate " + gate + " has the wrong qubit count");
    }
    const std::string models_path = "/weights";
    const std::string path = model_file_path(models_path, name->second);  // the file refers to it
    const ModelFile file{path, weights};
    std::string problems;
    auto records = load({info}, {{name->second, gates}}, {{name->second, valid_perms}}, {{name->second, act_perms}},
                        models_path, ModelFileTable(&file, 1),
                        [&](std::string_view line) { problems += std::string(line); });
    if (!problems.empty()) return fail(problems);
    auto model = std::make_shared<Info>(std::move(records.at(name->second)));
    const std::uint64_t n = model->qubits;
    if (n == 0) return fail("a " + std::string(what) + " model needs at least one qubit");
    for (const Op& op : model->ops) {
        if (op.q0 >= n || (op.kind == Op::Kind::CX && (op.q1 >= n || op.q1 == op.q0))) {
            return fail("an action gate is not on the model's " + std::to_string(n) + " qubits");
        }
    }
    if (model->valid_perms.empty() || model->valid_perms.size() != model->act_perms.size()) {
        return fail("the model needs as many action permutations as valid permutations, at least one");
    }
    for (const Permutation& p : model->act_perms) {
        if (auto ok = check_permutation(p, model->ops.size()); !ok) return fail("action permutation: " + ok.error());
    }
    return model;
}

}  // namespace vestrel::train
