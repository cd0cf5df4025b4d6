// Rescue rollouts on a toy walk whose best-scored move is undone by the next one: plain
// rollouts are trapped for good, rescue rollouts take the next move that reaches a state
// they have not seen, within the same step limit, and still stop on an interrupt.
#include "rollout/rescue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vestrel {
namespace {

// States are integers from 0; `goal` solves. Output 0 flips the lowest bit (a self-inverse
// move), output 1 adds 2 (or stays, without `can_add`), output 2 stays; the "network" scores
// them by `scores` whatever it sees. A circuit is the list of outputs applied; its key is
// its length.
struct WalkPolicy {
    using Key = std::uint64_t;
    using Circuit = std::vector<std::size_t>;
    using Obs = float;
    struct Rollout {
        std::uint64_t index;
        Rng rng;
        std::uint64_t state = 0;
        Circuit moves;
    };

    std::uint64_t goal = 8;
    std::uint64_t limit = 20;
    std::vector<float> scores = {3, 2, 1};
    bool can_add = true;

    static std::uint64_t next(std::uint64_t s, std::size_t a, bool add = true) {
        return a == 0 ? s ^ 1 : a == 1 && add ? s + 2 : s;
    }

    Rollout start(std::uint64_t index, Rng rng) const { return {index, rng, 0, {}}; }
    bool solved(const Rollout& ro) const { return ro.state == goal; }
    bool out_of_steps(const Rollout& ro) const { return ro.moves.size() > limit; }
    std::string out_of_steps_text() const { return "trapped"; }
    std::size_t observation_size() const { return 1; }
    void observe(Rollout& ro, std::span<float> out) const { out[0] = static_cast<float>(ro.state); }
    std::span<const float> evaluate(std::span<const float>, std::size_t count, NetWorkspace& ws) const {
        ws.logits.clear();
        for (std::size_t i = 0; i < count; ++i) ws.logits.insert(ws.logits.end(), scores.begin(), scores.end());
        return ws.logits;
    }
    std::size_t outputs() const { return scores.size(); }
    void act(Rollout& ro, std::span<const float> logits) const { apply(ro, first_argmax(logits)); }
    void apply(Rollout& ro, std::size_t a) const {
        ro.state = next(ro.state, a, can_add);
        ro.moves.push_back(a);
    }
    Circuit take_circuit(Rollout& ro) const { return ro.moves; }
    std::optional<Key> key_of(const Circuit& c) const { return c.size(); }
    Key lower_bound(const Rollout& ro, bool) const { return ro.moves.size(); }
    Key no_solution_bound() const { return 1000; }

    std::uint64_t state_hash(const Rollout& ro) const { return ro.state; }
    std::uint64_t successor_hash(const Rollout& ro, std::size_t a) const { return next(ro.state, a, can_add); }
};

// The states a circuit walks through from 0, each distinct when the circuit revisits none.
bool revisits(const WalkPolicy::Circuit& moves) {
    std::vector<std::uint64_t> seen = {0};
    for (const std::size_t a : moves) {
        const std::uint64_t s = WalkPolicy::next(seen.back(), a);
        if (std::find(seen.begin(), seen.end(), s) != seen.end()) return true;
        seen.push_back(s);
    }
    return false;
}

TEST(Rescue, LeavesATrapThatHoldsEveryPlainRollout) {
    WalkPolicy policy;
    Rng rng(1);
    const auto plain = run_lockstep(policy, 8, rng);
    ASSERT_TRUE(plain.ok());
    EXPECT_FALSE(plain.value().circuit());

    const auto rescued = run_rescue(policy, 4, rng);
    ASSERT_TRUE(rescued.ok());
    ASSERT_TRUE(rescued.value().circuit());
    const auto& moves = *rescued.value().circuit();
    // Flip, add, flip, add, ...: 0 1 3 2 4 5 7 6 8, the best new move at every step.
    EXPECT_EQ(moves, (WalkPolicy::Circuit{0, 1, 0, 1, 0, 1, 0, 1}));
    EXPECT_FALSE(revisits(moves));
}

TEST(Rescue, ScoresRankTheNewMoves) {
    struct Case {
        std::string what;
        std::vector<float> scores;
        WalkPolicy::Circuit moves;
    };
    const float nan = std::nanf("");
    const std::vector<Case> cases = {
        // Adding never revisits, so it is taken whenever it scores best.
        {"add first", {2, 3, 1}, {1, 1, 1, 1}},
        // Equal scores keep the lower output first, as the plain choice does.
        {"tie", {3, 3, 1}, {0, 1, 0, 1, 0, 1, 0, 1}},
        // A NaN never wins, even where it stands first.
        {"nan", {nan, 2, 1}, {1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        WalkPolicy policy;
        policy.scores = c.scores;
        Rng rng(2);
        const auto rescued = run_rescue(policy, 1, rng);
        ASSERT_TRUE(rescued.ok()) << c.what;
        ASSERT_TRUE(rescued.value().circuit()) << c.what;
        EXPECT_EQ(*rescued.value().circuit(), c.moves) << c.what;
    }
}

TEST(Rescue, KeepsTheStepLimitAndEndsWhenEveryMoveLeadsBack) {
    {
        // The goal lies 8 new moves away; 7 steps are allowed (limit 6).
        WalkPolicy policy;
        policy.limit = 6;
        Rng rng(3);
        const auto rescued = run_rescue(policy, 16, rng);
        ASSERT_TRUE(rescued.ok());
        EXPECT_FALSE(rescued.value().circuit());
    }
    {
        // Only the flip and two stays: from 1 every move leads back, so the plain choice is
        // taken and the rollout runs into its limit instead of looping forever.
        WalkPolicy policy;
        policy.can_add = false;
        Rng rng(4);
        const auto rescued = run_rescue(policy, 16, rng);
        ASSERT_TRUE(rescued.ok());
        EXPECT_FALSE(rescued.value().circuit());
    }
}

TEST(Rescue, InterruptStopsIt) {
    // Adding alone, toward a goal no step limit in reach of the test gets to.
    WalkPolicy policy;
    policy.scores = {1, 2, 0};
    policy.goal = std::uint64_t{1} << 60;
    policy.limit = ~std::uint64_t{0};
    int asked = 0;
    Interrupt interrupt([&] { return ++asked == 3; }, std::chrono::nanoseconds(0));
    Rng rng(5);
    const auto rescued = run_rescue(policy, 2, rng, interrupt);
    ASSERT_FALSE(rescued.ok());
    EXPECT_TRUE(rescued.interrupted());
}

}  // namespace
}  // namespace vestrel
