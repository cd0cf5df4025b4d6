#pragma once
/// `run_rescue`: the rollouts a service makes once every rollout of a run has failed.
///
/// A policy can be trapped in a small closed set of states (a self-inverse gate undone by
/// the next choice, under every view), where more steps or more plain rollouts do not help.
/// A rescue rollout steps like a plain one except in its choice: it takes the best-scored
/// output whose next state it has not visited yet, and the plain choice only when every
/// output leads back. It keeps the policy's step limit, and the run the best-of-runs rule,
/// pruning and interrupt of `run_lockstep`, which steps it. A service calls it only after a
/// run has kept nothing, so a call that succeeds by plain rollouts returns what it did.
///
/// On top of what `run_lockstep` needs, the policy supplies
///   std::uint64_t state_hash(const Rollout&);                   // of the current state
///   std::uint64_t successor_hash(const Rollout&, std::size_t a); // of the state apply(ro, a) leads to
///   void apply(Rollout&, std::size_t a);                         // one step with output a
/// A hash collision only refuses a move that was new: the result is still a solution.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/interrupt.h"
#include "common/result.h"
#include "common/rng.h"
#include "models/first_argmax.h"
#include "rollout/best_of_runs.h"
#include "rollout/lockstep.h"

namespace vestrel {

/// Rescue rollouts a run makes, when every plain rollout failed: as many as `run_lockstep`
/// steps together, so the rescue costs about one rollout's steps. One rescue rollout fails
/// on up to about 2 in 3 of the hardest trapped inputs seen (16 of them all failed on about
/// 1 in 1,000 such calls); 32 all fail on about 1 in 10^5.
inline constexpr std::uint64_t kRescueRuns = 32;

/// `P` seen through rescue rollouts, for `run_lockstep`.
template <class P>
class RescuePolicy {
   public:
    using Key = typename P::Key;
    using Circuit = typename P::Circuit;
    using Obs = typename P::Obs;
    struct Rollout : P::Rollout {
        std::unordered_set<std::uint64_t> visited;
    };

    explicit RescuePolicy(P& policy) : policy_(policy) {}

    Rollout start(std::uint64_t index, Rng rng) {
        Rollout ro{policy_.start(index, std::move(rng)), {}};
        ro.visited.insert(policy_.state_hash(ro));
        return ro;
    }
    bool solved(const Rollout& ro) { return policy_.solved(ro); }
    bool out_of_steps(const Rollout& ro) { return policy_.out_of_steps(ro); }
    std::string out_of_steps_text() { return policy_.out_of_steps_text(); }
    std::size_t observation_size() { return policy_.observation_size(); }
    void observe(Rollout& ro, std::span<Obs> out) { policy_.observe(ro, out); }
    std::span<const float> evaluate(std::span<const Obs> obs, std::size_t count, NetWorkspace& ws) {
        return policy_.evaluate(obs, count, ws);
    }
    std::size_t outputs() { return policy_.outputs(); }

    void act(Rollout& ro, std::span<const float> logits) {
        // Best first; equal scores keep the lower output first, as `first_argmax` does, and
        // a NaN comes last.
        order_.resize(logits.size());
        std::iota(order_.begin(), order_.end(), std::size_t{0});
        const auto score = [&](std::size_t a) { return std::isnan(logits[a]) ? -INFINITY : logits[a]; };
        std::stable_sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) { return score(a) > score(b); });
        for (const std::size_t a : order_) {
            const std::uint64_t next = policy_.successor_hash(ro, a);
            if (ro.visited.insert(next).second) {
                policy_.apply(ro, a);
                return;
            }
        }
        policy_.apply(ro, first_argmax(logits));
    }

    Circuit take_circuit(Rollout& ro) { return policy_.take_circuit(ro); }
    std::optional<Key> key_of(const Circuit& c) { return policy_.key_of(c); }
    Key lower_bound(const Rollout& ro, bool finished_one) { return policy_.lower_bound(ro, finished_one); }
    Key no_solution_bound() { return policy_.no_solution_bound(); }

   private:
    P& policy_;
    std::vector<std::size_t> order_;
};

/// Up to `num_runs` rescue rollouts of `policy`, stepped and kept as `run_lockstep` does.
template <class P>
Result<BestOfRuns<typename P::Key, typename P::Circuit>> run_rescue(P& policy, std::uint64_t num_runs, Rng& rng,
                                                                    Interrupt& interrupt = Interrupt::none(),
                                                                    const LockstepOptions& options = {}) {
    RescuePolicy<P> rescue(policy);
    return run_lockstep(rescue, num_runs, rng, interrupt, options);
}

}  // namespace vestrel
