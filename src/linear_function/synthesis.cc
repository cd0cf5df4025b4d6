#include "linear_function/synthesis.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <cmath>
#include <string>
#include <utility>

#include "common/error.h"
#include "linear_function/matrix.h"
#include "models/first_argmax.h"
#include "rollout/lockstep.h"

namespace vestrel {

namespace {

// The caller's bound on the best length: a solution must be shorter to be kept.
constexpr std::uint64_t NO_SOLUTION_YET = 10'000'000;

// Shortest text that reads back as v (0.5, 2, nan, -inf).
std::string number(float v) {
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
    return std::string(buffer, end);
}

// The rollouts of one call (see rollout/lockstep.h): the matrix is the observation, and each
// step samples its action from the softmax of the scores.
class LinearPolicy {
   public:
    using Key = std::uint64_t;  // the number of row operations
    using Circuit = std::vector<LinearAction>;
    using Obs = float;
    struct Rollout {
        std::uint64_t index;
        Rng rng;
        std::vector<float> matrix;
        Circuit actions;
        std::uint64_t step = 0;
    };

    LinearPolicy(const LinearModel& model, std::uint64_t model_id, std::span<const float> data)
        : model_(model), n_(LINEAR_MODEL_QUBITS[model_id]), actions_(LINEAR_MODEL_ACTIONS[model_id]), data_(data) {
        require(data.size() == n_ * n_, "linear-function data has ", data.size(), " entries, model ", model_id,
                " needs ", n_ * n_);
    }

    Rollout start(std::uint64_t index, Rng rng) const {
        return {index, rng, std::vector<float>(data_.begin(), data_.end()), {}, 0};
    }
    bool solved(const Rollout& ro) const { return is_identity_matrix(ro.matrix, n_); }
    bool out_of_steps(const Rollout& ro) const { return ro.step >= LinearFunctionSynthesis::step_limit(n_); }
    std::size_t observation_size() const { return static_cast<std::size_t>(n_ * n_); }
    void observe(Rollout& ro, std::span<float> out) const { std::copy(ro.matrix.begin(), ro.matrix.end(), out.begin()); }
    std::span<const float> evaluate(std::span<const float> obs, std::size_t count, NetWorkspace& ws) const {
        return evaluate_linear_batch(model_, obs, count, ws);
    }
    std::size_t outputs() const { return model_.layers.back().outputs(); }

    void act(Rollout& ro, std::span<const float> scores) {
        ++ro.step;
        // Gumbel-max: the argmax of scores - log(-log U) samples from softmax(scores).
        // U = 0 gives -infinity there, which loses to every finite entry.
        noisy_.resize(scores.size());
        for (std::size_t i = 0; i < scores.size(); ++i) {
            const float u = ro.rng.unit_f32();
            noisy_[i] = scores[i] - std::log(-std::log(u));
        }
        const auto [c, t] = at(actions_, first_argmax(noisy_), "linear action slots (network output)");
        if (c == t) return;  // the padding slot: no move
        ro.actions.emplace_back(c, t);
        apply_row_operation(ro.matrix, n_, c, t);
    }

    Circuit take_circuit(Rollout& ro) const { return std::move(ro.actions); }
    std::optional<Key> key_of(const Circuit& c) const { return c.size(); }
    // Each row operation changes one row.
    Key lower_bound(const Rollout& ro, bool) const { return ro.actions.size() + rows_off_identity(ro.matrix, n_); }
    Key no_solution_bound() const { return NO_SOLUTION_YET; }

   private:
    const LinearModel& model_;
    std::uint64_t n_;
    const std::array<LinearAction, LINEAR_ACTION_SLOTS>& actions_;
    std::span<const float> data_;
    std::vector<float> noisy_;
};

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
                                                                      std::span<const float> data,
                                                                      Rng& rng) const {
    LinearPolicy policy(at(models_, model_id, "linear-function catalogue (model_id)"), model_id, data);
    auto actions = rollout_alone(policy, rng);
    if (!actions) return fail("Solution not found in linear function synthesis");
    return std::move(*actions);
}

Result<std::vector<LinearAction>> LinearFunctionSynthesis::run(std::uint64_t model_id, std::uint64_t num_runs,
                                                               std::span<const float> data, Rng& rng,
                                                               const LockstepOptions& options) const {
    LinearPolicy policy(at(models_, model_id, "linear-function catalogue (model_id)"), model_id, data);
    auto best = run_lockstep(policy, num_runs, rng, options);
    if (best.circuit()) return std::move(*best.circuit());
    // An empty list would read as the identity, so a run where every rollout failed says so.
    if (num_runs > 0) {
        return fail("No solution found in " + std::to_string(num_runs) + " linear function synthesis runs.");
    }
    return std::vector<LinearAction>{};
}

}  // namespace vestrel
