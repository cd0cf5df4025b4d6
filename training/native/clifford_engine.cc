#include "native/clifford_engine.h"

#include <algorithm>
#include <string>
#include <utility>

#include "common/models_from_python.h"
#include "permutation/permutation.h"

namespace vestrel::train {

Result<CliffordService> CliffordService::from_entry(const ModelDescription& info,
                                                    const std::vector<ActionGateEntry>& gates,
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
    auto records = get_clifford_models_from_python(
        {info}, {{name->second, gates}}, {{name->second, valid_perms}}, {{name->second, act_perms}}, models_path,
        ModelFileTable(&file, 1), [&](std::string_view line) { problems += std::string(line); });
    if (!problems.empty()) return fail(problems);
    auto model = std::make_shared<CliffordModelInfo>(std::move(records.at(name->second)));
    const std::uint64_t n = model->qubits;
    if (n == 0) return fail("a Clifford model needs at least one qubit");
    for (const Op& op : model->ops) {
        if (op.kind == Op::Kind::SX) return fail("a Clifford model takes no sx action");
        if (op.q0 >= n || (op.kind == Op::Kind::CX && (op.q1 >= n || op.q1 == op.q0))) {
            return fail("an action gate is not on the model's " + std::to_string(n) + " qubits");
        }
    }
    if (model->valid_perms.empty() || model->valid_perms.size() != model->act_perms.size()) {
        return fail("the model needs as many action permutations as valid permutations, at least one");
    }
    for (const Permutation& p : model->valid_perms) {
        if (auto ok = check_permutation(p, n * n); !ok) return fail("valid permutation: " + ok.error());
    }
    for (const Permutation& p : model->act_perms) {
        if (auto ok = check_permutation(p, model->ops.size()); !ok) return fail("action permutation: " + ok.error());
    }
    const auto& net = model->network;
    // Loading folded the first layer only when it reads the 16 filters of every cell.
    bool chained = !net.first_columns.empty() && net.layers.size() == 3;
    for (std::size_t i = 1; chained && i < net.layers.size(); ++i) {
        chained = net.layers[i].inputs() == net.layers[i - 1].outputs();
    }
    if (net.input.cells != n * n || !chained || net.outputs() != model->ops.size() + 1) {
        return fail("the network does not fit a model of " + std::to_string(n) + " qubits and " +
                    std::to_string(model->ops.size()) + " actions");
    }
    return CliffordService(std::move(model));
}

Result<std::monostate> CliffordService::check(const Instance& x) const {
    if (x.size() != cells()) {
        return fail("a tableau of this model has " + std::to_string(cells()) + " cells, got " + std::to_string(x.size()));
    }
    for (const std::uint64_t code : x) {
        if (code > 15) return fail("a cell code is at most 15, got " + std::to_string(code));
    }
    return std::monostate{};
}

void CliffordService::features(std::span<const std::uint64_t> codes, std::span<float> out) const {
    std::transform(codes.begin(), codes.end(), out.begin(), [](std::uint64_t c) { return static_cast<float>(c); });
}

}  // namespace vestrel::train
