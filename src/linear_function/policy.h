#pragma once
/// `LinearFunctionPolicy`: how one linear-function rollout observes, samples its action and is scored.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/rng.h"
#include "linear_function/catalogue.h"
#include "linear_function/matrix.h"
#include "linear_function/models.h"
#include "linear_function/synthesis.h"
#include "models/first_argmax.h"
#include "models/net_workspace.h"

namespace vestrel {

/// The rollouts of one call on one catalogue model, for `run_lockstep` and `rollout_alone`
/// (see rollout/lockstep.h): the matrix is the observation, and each step samples its action
/// from the softmax of the scores. The model and the data must outlive the policy.
class LinearFunctionPolicy {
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

    /// `step_limit`: most network evaluations per rollout (the service's own by default;
    /// training tools roll out with shorter ones).
    LinearFunctionPolicy(const LinearModel& model, std::uint64_t model_id, std::span<const float> data,
                         std::optional<std::uint64_t> step_limit = std::nullopt)
        : model_(model),
          n_(LINEAR_MODEL_QUBITS[model_id]),
          actions_(LINEAR_MODEL_ACTIONS[model_id]),
          data_(data),
          step_limit_(step_limit.value_or(LinearFunctionSynthesis::step_limit(n_))) {
        require(data.size() == n_ * n_, "linear-function data has ", data.size(), " entries, model ", model_id,
                " needs ", n_ * n_);
    }

    Rollout start(std::uint64_t index, Rng rng) const {
        return {index, rng, std::vector<float>(data_.begin(), data_.end()), {}, 0};
    }
    bool solved(const Rollout& ro) const { return is_identity_matrix(ro.matrix, n_); }
    bool out_of_steps(const Rollout& ro) const { return ro.step >= step_limit_; }
    std::string out_of_steps_text() const { return "Solution not found in linear function synthesis"; }
    std::size_t observation_size() const { return static_cast<std::size_t>(n_ * n_); }
    void observe(Rollout& ro, std::span<float> out) const { std::copy(ro.matrix.begin(), ro.matrix.end(), out.begin()); }
    std::span<const float> evaluate(std::span<const float> obs, std::size_t count, NetWorkspace& ws) const {
        return evaluate_linear_batch(model_, obs, count, ws);
    }
    std::size_t outputs() const { return model_.layers.back().outputs(); }

    void act(Rollout& ro, std::span<const float> scores) {
        // Gumbel-max: the argmax of scores - log(-log U) samples from softmax(scores).
        // U = 0 gives -infinity there, which loses to every finite entry.
        noisy_.resize(scores.size());
        for (std::size_t i = 0; i < scores.size(); ++i) {
            const float u = ro.rng.unit_f32();
            noisy_[i] = scores[i] - std::log(-std::log(u));
        }
        apply(ro, first_argmax(noisy_));
    }

    /// One step with the action of network output `slot` (< outputs()), however chosen.
    void apply(Rollout& ro, std::size_t slot) const {
        ++ro.step;
        const auto [c, t] = at(actions_, slot, "linear action slots (network output)");
        if (c == t) return;  // the padding slot: no move
        ro.actions.emplace_back(c, t);
        apply_row_operation(ro.matrix, n_, c, t);
    }

    Circuit take_circuit(Rollout& ro) const { return std::move(ro.actions); }
    std::optional<Key> key_of(const Circuit& c) const { return c.size(); }
    // Each row operation changes one row. Until a rollout has finished nothing can be
    // pruned (every bound is below no_solution_bound), so the rows are not counted then.
    Key lower_bound(const Rollout& ro, bool finished_one) const {
        return ro.actions.size() + (finished_one ? rows_off_identity(ro.matrix, n_) : 0);
    }
    // The caller's bound on the best length: a solution must be shorter to be kept.
    Key no_solution_bound() const { return 10'000'000; }

   private:
    const LinearModel& model_;
    std::uint64_t n_;
    const std::array<LinearAction, LINEAR_ACTION_SLOTS>& actions_;
    std::span<const float> data_;
    std::uint64_t step_limit_;
    std::vector<float> noisy_;
};

}  // namespace vestrel
