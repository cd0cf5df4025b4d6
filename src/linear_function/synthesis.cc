/*
 * Validates a linear-function request and answers it with one rollout or the best of several. The
 * networks are loaded or taken over once by a constructor and only read afterwards; each call
 * builds its own LinearFunctionPolicy over them. The rollout calls check the model_id and the
 * length of the data but not its entries, so check_input has to come first to turn away a singular
 * matrix, which would otherwise use up its step limit.
 */
#include "linear_function/synthesis.h"

#include <charconv>
#include <string>
#include <utility>

#include "common/error.h"
#include "linear_function/matrix.h"
#include "linear_function/policy.h"
#include "rollout/lockstep.h"

namespace vestrel {

namespace {

// Shortest text that reads back as v (0.5, 2, nan, -inf).
std::string number(float v) {
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
    // to_chars writes no terminating zero, so the end pointer delimits the text.
    return std::string(buffer, end);
}

}  // namespace

LinearFunctionSynthesis::LinearFunctionSynthesis(ModelFileTable files) : models_(load_linear_models(files)) {}

// Shapes are checked here because these networks did not pass through load_linear_models; they are
// not packed here either.
LinearFunctionSynthesis::LinearFunctionSynthesis(std::vector<LinearModel> models) : models_(std::move(models)) {
    require(models_.size() == LINEAR_MODEL_COUNT, "the linear-function catalogue needs " +
                                                      std::to_string(LINEAR_MODEL_COUNT) + " models");
    for (std::size_t id = 0; id < models_.size(); ++id) check_linear_model(models_[id], id);
}

// The order of the checks matters: model_id before it indexes the catalogue, the length before the
// entries, and the entries before the rank, so that a false from is_invertible_gf2 can only mean a
// singular matrix.
Result<std::monostate> LinearFunctionSynthesis::check_input(std::uint64_t model_id, std::span<const float> data) {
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
        // A NaN differs from both values and is reported here, while -0.0 equals 0.0 and passes.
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
    // at() checks model_id before the policy's constructor uses it as a plain array index.
    LinearFunctionPolicy policy(at(models_, model_id, "linear-function catalogue (model_id)"), model_id, data);
    return rollout_alone(policy, rng, interrupt);
}

Result<std::vector<LinearAction>> LinearFunctionSynthesis::run(std::uint64_t model_id, std::uint64_t num_runs,
                                                               std::span<const float> data, Rng& rng,
                                                               Interrupt& interrupt,
                                                               const LockstepOptions& options) const {
    LinearFunctionPolicy policy(at(models_, model_id, "linear-function catalogue (model_id)"), model_id, data);
    auto best = run_lockstep(policy, num_runs, rng, interrupt, options);
    if (!best) return best.failure();
    // An empty circuit is a valid answer when the data is already the identity, so the test is for
    // a circuit being present, not for its length.
    if (best.value().circuit()) return std::move(*best.value().circuit());
    // An empty list would read as the identity, so a run where every rollout failed says so.
    if (num_runs > 0) {
        return fail("No solution found in " + std::to_string(num_runs) + " linear function synthesis runs.");
    }
    return std::vector<LinearAction>{};
}

}  // namespace vestrel
