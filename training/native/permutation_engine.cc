/*
 * Builds a permutation service from a catalogue entry and weights, and prepares its network input.
 * from_entry presents the bytes as a one-file table, lets the shared loader build the record, then
 * checks permutations, edges and network shape before the service is constructed. check() and
 * features() rely on the qubit count settled there.
 */
#include "native/permutation_engine.h"

#include <algorithm>
#include <string>
#include <utility>

#include "common/models_from_python.h"
#include "permutation/permutation.h"

namespace vestrel::train {

Result<PermutationService> PermutationService::from_entry(const ModelDescription& info,
                                                          const std::vector<Edge>& edges,
                                                          const std::vector<Permutation>& valid_perms,
                                                          Bytes weights) {
    const auto name = info.find("model_name");
    if (name == info.end()) return fail("the model description has no model_name");
    const std::string models_path = "/weights";
    const std::string path = model_file_path(models_path, name->second);
    // The file entry is named by model_file_path from the same models_path that the loader
    // receives, which ties these bytes to the model's name.
    const ModelFile file{path, weights};
    std::string problems;
    auto records = get_perm_models_from_python({info}, {{name->second, edges}}, {{name->second, valid_perms}},
                                               models_path, ModelFileTable(&file, 1),
                                               [&](std::string_view line) { problems += std::string(line); });
    // The loader reports through the callback, so its lines are gathered and tested before
    // records.at, which throws when the name is absent.
    if (!problems.empty()) return fail(problems);
    auto model = std::make_shared<PermModelInfo>(std::move(records.at(name->second)));
    const std::uint64_t n = model->qubits;
    if (n == 0) return fail("a permutation model needs at least one qubit");
    if (model->valid_perms.empty()) return fail("the model has no valid permutations");
    for (const Permutation& p : model->valid_perms) {
        if (auto ok = check_permutation(p, n); !ok) return fail("valid permutation: " + ok.error());
    }
    for (const auto& [u, v] : model->edges) {
        // Indices are unsigned, so only the upper limit needs a test. With n = 5, (3, 4) passes,
        // while (4, 5) and (2, 2) fail.
        if (u >= n || v >= n || u == v) {
            return fail("edge (" + std::to_string(u) + ", " + std::to_string(v) + ") is not between two of the " +
                        std::to_string(n) + " qubits");
        }
    }
    // The sizes must match exactly: 4 qubits and 3 edges need 16 inputs and 4 outputs.
    if (model->network.input.inputs() != n * n || model->network.outputs() != model->edges.size() + 1) {
        return fail("the network has " + std::to_string(model->network.input.inputs()) + " inputs and " +
                    std::to_string(model->network.outputs()) + " outputs; the model needs " + std::to_string(n * n) +
                    " and " + std::to_string(model->edges.size() + 1));
    }
    return PermutationService(std::move(model));
}

Result<std::monostate> PermutationService::check(const Instance& x) const {
    return check_permutation(x, model_->qubits);
}

void PermutationService::features(std::span<const std::uint64_t> active, std::span<float> out) const {
    // Clearing first removes ones left from an earlier use of the buffer. For n = 3 and the
    // permutation [2, 0, 1], the active inputs are 2, 3 and 7 of 9.
    std::fill(out.begin(), out.end(), 0.0f);
    for (const std::uint64_t k : active) out[k] = 1.0f;  // k = j*n + value < n*n (the policy checks both)
}

}  // namespace vestrel::train
