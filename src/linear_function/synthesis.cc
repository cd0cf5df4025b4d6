#include "linear_function/synthesis.h"

#include <charconv>
#include <cmath>
#include <string>
#include <utility>

#include "common/error.h"
#include "linear_function/matrix.h"
#include "models/first_argmax.h"

namespace vestrel {

namespace {

// The caller's bound on the best length: a solution must be shorter to be kept.
constexpr std::size_t NO_SOLUTION_YET = 10'000'000;

// Shortest text that reads back as v (0.5, 2, nan, -inf).
std::string number(float v) {
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
    return std::string(buffer, end);
}

}  // namespace

LinearFunctionSynthesis::LinearFunctionSynthesis(ModelFileTable files) : models_(load_linear_models(files)) {}

LinearFunctionSynthesis::LinearFunctionSynthesis(std::vector<LinearModel> models) : models_(std::move(models)) {
    require(models_.size() == LINEAR_MODEL_COUNT, "the linear-function catalogue needs " +
                                                      std::to_string(LINEAR_MODEL_COUNT) + " models");
    for (std::size_t id = 0; id < models_.size(); ++id) check_linear_model(models_[id], id);
}

Result<std::monostate> LinearFunctionSynthesis::check_input(std::uint64_t model_id,
                                                            std::span<const float> data) const {
    if (model_id >= LINEAR_MODEL_COUNT) {
        return fail("model_id must be in 0.." + std::to_string(LINEAR_MODEL_COUNT - 1) + ", got " +
                    std::to_string(model_id));
    }
    const std::uint64_t n = LINEAR_MODEL_QUBITS[model_id];
    if (data.size() != n * n) {
        return fail("data must hold the " + std::to_string(n) + "x" + std::to_string(n) + " matrix of model " +
                    std::to_string(model_id) + " (" + std::to_string(n * n) + " entries), but it has " +
                    std::to_string(data.size()) + " entries");
    }
    for (std::size_t k = 0; k < data.size(); ++k) {
        if (data[k] != 0.0f && data[k] != 1.0f) {
            return fail("data must hold only 0 and 1, but entry " + std::to_string(k) + " is " + number(data[k]));
        }
    }
    if (!is_invertible_gf2(data, n)) return fail("data is not an invertible matrix over GF(2)");
    return std::monostate{};
}

Result<std::vector<LinearAction>> LinearFunctionSynthesis::synthesize(std::uint64_t model_id,
                                                                      std::span<const float> data, Rng& rng,
                                                                      Interrupt& interrupt) const {
    const LinearModel& model = at(models_, model_id, "linear-function catalogue (model_id)");
    const std::uint64_t n = LINEAR_MODEL_QUBITS[model_id];
    const auto& actions = LINEAR_MODEL_ACTIONS[model_id];
    require(data.size() == n * n, "linear-function data has " + std::to_string(data.size()) +
                                      " entries, model " + std::to_string(model_id) + " needs " +
                                      std::to_string(n * n));

    std::vector<float> matrix(data.begin(), data.end());
    std::vector<LinearAction> result;
    Eigen::VectorXf x;
    const std::uint64_t limit = step_limit(n);
    for (std::uint64_t step = 0; !is_identity_matrix(matrix, n); ++step) {
        if (step >= limit) return fail("Solution not found in linear function synthesis");
        if (interrupt.requested()) return interrupted();
        const Eigen::VectorXf scores = evaluate_linear_model(model, matrix);
        // Gumbel-max: the argmax of scores - log(-log U) samples from softmax(scores).
        // U = 0 gives -infinity there, which loses to every finite entry.
        x.resize(scores.size());
        for (Eigen::Index i = 0; i < scores.size(); ++i) {
            const float u = rng.unit_f32();
            x[i] = scores[i] - std::log(-std::log(u));
        }
        const std::size_t a = first_argmax(std::span<const float>(x.data(), static_cast<std::size_t>(x.size())));
        const auto [c, t] = at(actions, a, "linear action slots (network output)");
        if (c == t) continue;  // the padding slot: no move
        result.emplace_back(c, t);
        apply_row_operation(matrix, n, c, t);
    }
    return result;
}

Result<std::vector<LinearAction>> LinearFunctionSynthesis::run(std::uint64_t model_id, std::uint64_t num_runs,
                                                               std::span<const float> data, Rng& rng,
                                                               Interrupt& interrupt) const {
    std::vector<LinearAction> best;
    std::size_t bound = NO_SOLUTION_YET;
    bool found = false;
    for (std::uint64_t run = 0; run < num_runs; ++run) {
        if (interrupt.requested()) return interrupted();
        auto solution = synthesize(model_id, data, rng, interrupt);
        if (!solution) {
            if (solution.interrupted()) return solution.failure();
            continue;
        }
        found = true;
        if (solution.value().size() < bound) {
            bound = solution.value().size();
            best = std::move(solution).value();
        }
    }
    // An empty list would read as the identity, so a run where every rollout failed says so.
    if (num_runs > 0 && !found) {
        return fail("No solution found in " + std::to_string(num_runs) + " linear function synthesis runs.");
    }
    return best;
}

}  // namespace vestrel
