// The shared rollout loop on a toy policy whose rollouts differ in length and cost: run_lockstep
// must return exactly the best, by (key, index), of the same rollouts made one after another
// on generators seeded by the caller's successive draws, whatever the batch size and with or
// without pruning and reuse of logits; and it must evaluate each observation of a run once.
#include "rollout/lockstep.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vestrel {
namespace {

// A rollout lasts 1 + below(6) steps (drawn when it starts); each step draws a cost 0..2 as
// its observation, the "network" echoes it, and the step adds 1 + cost. The key is the total
// cost, at least the cost so far plus one per step left. A rollout longer than `limit` steps
// fails.
struct ToyPolicy {
    using Key = std::uint64_t;
    using Circuit = std::vector<std::uint64_t>;  // the step costs, then the rollout's index
    using Obs = float;
    struct Rollout {
        std::uint64_t index;
        Rng rng;
        std::uint64_t left;
        Circuit costs;
        std::uint64_t cost = 0;
    };

    std::uint64_t limit = 4;
    Key bound = 1000;
    std::uint64_t evaluated = 0;  // observations passed to evaluate

    Rollout start(std::uint64_t index, Rng rng) const {
        const std::uint64_t left = 1 + rng.below(6);
        return {index, rng, left, {}};
    }
    bool solved(const Rollout& ro) const { return ro.left == 0; }
    bool out_of_steps(const Rollout& ro) const { return ro.costs.size() >= limit; }
    std::string out_of_steps_text() const { return "too long"; }
    std::size_t observation_size() const { return 1; }
    void observe(Rollout& ro, std::span<float> out) const { out[0] = float(ro.rng.below(3)); }
    std::span<const float> evaluate(std::span<const float> obs, std::size_t count, NetWorkspace& ws) {
        EXPECT_EQ(obs.size(), count);
        evaluated += count;
        ws.logits.assign(obs.begin(), obs.end());
        return ws.logits;
    }
    std::size_t outputs() const { return 1; }
    void act(Rollout& ro, std::span<const float> logits) const {
        const auto c = 1 + static_cast<std::uint64_t>(logits[0]);
        ro.costs.push_back(c);
        ro.cost += c;
        --ro.left;
    }
    Circuit take_circuit(Rollout& ro) const {
        Circuit c = ro.costs;
        c.push_back(ro.index);
        return c;
    }
    std::optional<Key> key_of(const Circuit& c) const {
        Key k = 0;
        for (std::size_t i = 0; i + 1 < c.size(); ++i) k += c[i];
        return k;
    }
    Key lower_bound(const Rollout& ro, bool) const { return ro.cost + ro.left; }
    Key no_solution_bound() const { return bound; }
};

// The plain form: rollout i alone on a generator seeded by the caller's i-th draw, the first
// strictly smallest key kept.
std::optional<ToyPolicy::Circuit> one_after_another(ToyPolicy& policy, std::uint64_t k, Rng& rng) {
    std::optional<ToyPolicy::Circuit> best;
    ToyPolicy::Key best_key = policy.no_solution_bound();
    for (std::uint64_t i = 0; i < k; ++i) {
        Rng own(rng.split_seed());
        auto c = rollout_alone(policy, own);
        if (!c) {
            EXPECT_EQ(c.error(), "too long");
            continue;
        }
        c.value().back() = i;  // rollout_alone numbers its rollout 0
        if (const ToyPolicy::Key key = *policy.key_of(c.value()); key < best_key) {
            best_key = key, best = std::move(c).value();
        }
    }
    return best;
}

TEST(Lockstep, RunIsTheBestOfTheSameRolloutsOneAfterAnother) {
    int failed = 0, ties = 0;
    for (std::uint64_t seed = 1; seed <= 200; ++seed) {
        const std::uint64_t k = seed % 40;
        ToyPolicy plain;
        Rng p(seed);
        const auto want = one_after_another(plain, k, p);
        for (const LockstepOptions& options :
             {LockstepOptions{}, LockstepOptions{.max_live = 1}, LockstepOptions{.max_live = 3, .prune = false},
              LockstepOptions{.max_live = 7}, LockstepOptions{.reuse = false},
              LockstepOptions{.max_live = 1, .prune = false, .reuse = false}}) {
            ToyPolicy policy;
            Rng rng(seed);
            auto best = run_lockstep(policy, k, rng, Interrupt::none(), options);
            ASSERT_TRUE(best.ok());
            EXPECT_EQ(best.value().circuit(), want) << "seed " << seed << " max_live " << options.max_live;
            // One draw per rollout from the caller's stream, nothing else.
            Rng replay(seed);
            for (std::uint64_t i = 0; i < k; ++i) replay.split_seed();
            EXPECT_EQ(rng.next_u64(), replay.next_u64()) << "seed " << seed;
        }
        failed += !want.has_value();
        // A later rollout with the winner's key: the earlier one must have been kept.
        if (want) {
            Rng again(seed);
            for (std::uint64_t i = 0; i < k; ++i) {
                ToyPolicy one;
                Rng own(again.split_seed());
                const auto c = rollout_alone(one, own);
                ties += c && i > want->back() && *one.key_of(c.value()) == *plain.key_of(*want);
            }
        }
    }
    EXPECT_GT(failed, 0);  // the cases include runs where every rollout fails (and k = 0)
    EXPECT_GT(ties, 0);    // and runs with later rollouts that tie the winner
}

TEST(Lockstep, PruningAndReuseSaveEvaluations) {
    std::uint64_t pruned = 0, unpruned = 0;
    for (std::uint64_t seed = 1; seed <= 50; ++seed) {
        ToyPolicy a, b, c;
        a.limit = b.limit = c.limit = 10;
        Rng ra(seed), rb(seed), rc(seed);
        RolloutWork work;
        const auto x = run_lockstep(a, 32, ra, Interrupt::none(), {.work = &work, .reuse = false});
        const auto y = run_lockstep(b, 32, rb, Interrupt::none(), {.prune = false, .reuse = false});
        const auto z = run_lockstep(c, 32, rc, Interrupt::none(), {.prune = false});
        EXPECT_EQ(x.value().circuit(), y.value().circuit());
        EXPECT_EQ(z.value().circuit(), y.value().circuit());
        EXPECT_EQ(work.rows, a.evaluated);  // one row per live rollout per step
        EXPECT_LE(work.batches, 6u);        // all 32 live at once, at most six steps
        // The toy has three observations: reused, each is evaluated once in the run.
        EXPECT_LE(c.evaluated, 3u);
        pruned += a.evaluated, unpruned += b.evaluated;
    }
    EXPECT_LT(pruned, unpruned);

    // Nothing at or above the starting bound is kept, whatever its index.
    ToyPolicy tight;
    tight.bound = 1;  // every rollout costs at least 1
    Rng rng(3);
    EXPECT_FALSE(run_lockstep(tight, 10, rng).value().circuit());
}

TEST(Lockstep, InterruptStopsTheRunAndTheRollout) {
    // A run of 2^62 rollouts ends only when the interrupt says so; so does a rollout whose
    // step limit is never reached.
    int asked = 0;
    Interrupt interrupt([&] { return ++asked == 3; }, std::chrono::nanoseconds(0));
    ToyPolicy policy;
    policy.limit = ~std::uint64_t{0};
    Rng rng(1);
    const auto run = run_lockstep(policy, std::uint64_t{1} << 62, rng, interrupt);
    ASSERT_FALSE(run.ok());
    EXPECT_TRUE(run.interrupted());
    EXPECT_EQ(asked, 3);

    struct Endless : ToyPolicy {
        bool solved(const Rollout&) const { return false; }
    } endless;
    endless.limit = ~std::uint64_t{0};
    int asked_alone = 0;
    Interrupt stop([&] { return ++asked_alone == 2; }, std::chrono::nanoseconds(0));
    const auto alone = rollout_alone(endless, rng, stop);
    ASSERT_FALSE(alone.ok());
    EXPECT_TRUE(alone.interrupted());
}

}  // namespace
}  // namespace vestrel
