#pragma once
/// `PermutationPolicy`: how one permutation rollout observes, acts and is scored.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/line_sink.h"
#include "common/model_records.h"
#include "common/rng.h"
#include "common/two_sided_depth.h"
#include "models/first_argmax.h"
#include "models/net_workspace.h"
#include "permutation/metrics.h"
#include "permutation/permutation.h"

namespace vestrel {

/// The line `run` prints for a rollout whose metrics fail: a fixed lead, then the
/// failure text quoted (see quoted.h).
std::string permutation_metrics_failure_line(std::string_view error);

/// The rollouts of one call on one permutation model, for `run_lockstep` and `rollout_alone`
/// (see rollout/lockstep.h). The circuit is back + reversed(front): moves made on the
/// inverted permutation compose on its other side. Metric failures are reported through
/// `sink` (when given) and drop the rollout. The model and the sink must outlive the policy.
class PermutationPolicy {
   public:
    using Key = SwapMetrics;
    using Circuit = std::vector<Edge>;
    using Obs = std::uint64_t;  // the one-hot inputs, one per position
    struct Rollout {
        std::uint64_t index;
        Rng rng;
        Permutation data;
        std::vector<Edge> front, back;
        TwoSidedDepth depth;  // of the circuit so far; only grows
        bool inverted = false;
        std::uint64_t step = 0;
        std::uint64_t r = 0;  // this step's symmetry
    };

    /// `move_limit`: most steps before a rollout fails (the model's `default_n_steps` by
    /// default; training tools roll out with other limits).
    PermutationPolicy(const PermModelInfo& model, std::span<const std::uint64_t> data, const LineSink* sink,
                      std::optional<std::uint64_t> move_limit = std::nullopt)
        : model_(model),
          n_(model.qubits),
          data_(data.begin(), data.end()),
          move_limit_(move_limit.value_or(model.default_n_steps)),
          sink_(sink) {
        require(model.inverse_perms.size() == model.valid_perms.size(),
                "permutation model has a different number of valid and inverse permutations");
    }

    Rollout start(std::uint64_t index, Rng rng) const {
        // A model of 0 qubits takes any data (and has nothing to do).
        if (n_ != 0) {
            if (auto fits = check_permutation(data_, n_); !fits) throw InternalError(fits.error());
        }
        return {index, rng, data_, {}, {}, TwoSidedDepth(static_cast<std::size_t>(n_))};
    }
    bool solved(const Rollout& ro) const { return n_ == 0 || is_identity_permutation(ro.data); }
    // Checked after the identity test: a permutation solved by move limit + 1 counts.
    bool out_of_steps(const Rollout& ro) const { return ro.step > move_limit_; }
    std::string out_of_steps_text() const { return "Solution not found in permutation synthesis"; }
    std::size_t observation_size() const { return static_cast<std::size_t>(n_); }

    void observe(Rollout& ro, std::span<std::uint64_t> active) {
        require(!model_.valid_perms.empty(), "permutation model has no valid permutations to draw from");
        ro.r = ro.rng.below(model_.valid_perms.size());
        if (ro.rng.coin()) {
            invert_permutation_in_place(ro.data, scratch_);
            ro.inverted = !ro.inverted;
        }
        const Permutation& p = model_.valid_perms[ro.r];
        const Permutation& q = model_.inverse_perms[ro.r];
        if (p.size() != n_ || q.size() != n_) {
            throw InternalError("valid permutation " + std::to_string(ro.r) + " has " + std::to_string(p.size()) +
                                " entries for a model of " + std::to_string(n_) + " qubits");
        }
        for (std::uint64_t j = 0; j < n_; ++j) {
            const std::uint64_t value = ro.data[checked_index(q[j], n_, "permutation data")];
            active[j] = j * n_ + checked_index(p[value], n_, "observed permutation");
        }
    }

    std::span<const float> evaluate(std::span<const std::uint64_t> active, std::size_t count, NetWorkspace& ws) {
        ends_.resize(count);
        for (std::size_t b = 0; b < count; ++b) ends_[b] = (b + 1) * static_cast<std::size_t>(n_);
        return model_.network.forward_perm_batch(active, ends_, ws);
    }
    std::size_t outputs() const { return model_.network.outputs(); }

    void act(Rollout& ro, std::span<const float> logits) const { apply(ro, first_argmax(logits)); }

    /// One step with the move of network output `a` (< outputs()), however chosen, in the
    /// frame that this step's `observe` drew.
    void apply(Rollout& ro, std::size_t a) const {
        ++ro.step;
        if (a == model_.edges.size()) return;  // the no-move output
        const auto [u, v] = at(model_.edges, a, "coupling edges (network output)");
        if (u == v) return;
        const Permutation& p = model_.valid_perms[ro.r];
        const std::uint64_t u2 = checked_index(at(p, u, "valid permutation (edge qubit)"), n_, "qubits");
        const std::uint64_t v2 = checked_index(at(p, v, "valid permutation (edge qubit)"), n_, "qubits");
        (ro.inverted ? ro.back : ro.front).emplace_back(u2, v2);
        ro.inverted ? ro.depth.add_front(u2, v2) : ro.depth.add_back(u2, v2);
        std::swap(ro.data[u2], ro.data[v2]);
    }

    Circuit take_circuit(Rollout& ro) const {
        ro.back.insert(ro.back.end(), ro.front.rbegin(), ro.front.rend());
        return std::move(ro.back);
    }
    std::optional<Key> key_of(const Circuit& swaps) const {
        const auto key = permutation_metrics(swaps, n_);
        if (key) return key.value();
        if (sink_ != nullptr && *sink_) (*sink_)(permutation_metrics_failure_line(key.error()));
        return std::nullopt;
    }
    // Depth only grows; a SWAP moves two tokens, so each pair of misplaced ones needs one more.
    Key lower_bound(const Rollout& ro, bool) const {
        std::uint64_t misplaced = 0;
        for (std::size_t k = 0; k < ro.data.size(); ++k) misplaced += ro.data[k] != k;
        return {ro.depth.depth(), ro.front.size() + ro.back.size() + (misplaced + 1) / 2};
    }
    // The caller's bound on the best key: a solution must beat it to be kept at all.
    Key no_solution_bound() const { return {10'000'000, 10'000'000}; }

   private:
    const PermModelInfo& model_;
    std::uint64_t n_;
    Permutation data_, scratch_;
    std::uint64_t move_limit_;
    std::vector<std::size_t> ends_;
    const LineSink* sink_;
};

}  // namespace vestrel
