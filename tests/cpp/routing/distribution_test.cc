// The search draws only what changes a step's outcome: it skips the shuffle of a
// generation whose couplings all fit in the candidate list, and with a slot-symmetric
// policy it draws the winner among tied candidates instead of shuffling every candidate
// into a slot. These tests check that a step's outcome keeps its distribution: empirical
// frequencies on a fixed small state against the full-shuffle rule, over many seeded draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "embedded/routing_policy.h"
#include "routing/dag.h"
#include "routing/lookahead.h"
#include "routing/lookahead_index.h"
#include "routing/policy.h"
#include "routing_test_util.h"

namespace vestrel {
namespace {

constexpr int kDraws = 40000;
constexpr double kTolerance = 0.015;  // over 10 standard deviations of a frequency here

/// Frequency of each key among `draws` calls of f.
template <class F>
std::map<std::uint64_t, double> frequencies(int draws, F&& f) {
    std::map<std::uint64_t, double> out;
    for (int i = 0; i < draws; ++i) out[f()] += 1.0 / draws;
    return out;
}

void expect_close(const std::map<std::uint64_t, double>& got, const std::map<std::uint64_t, double>& want) {
    std::set<std::uint64_t> keys;
    for (const auto& [k, _] : got) keys.insert(k);
    for (const auto& [k, _] : want) keys.insert(k);
    for (const std::uint64_t k : keys) {
        const double g = got.count(k) ? got.at(k) : 0.0;
        const double w = want.count(k) ? want.at(k) : 0.0;
        EXPECT_NEAR(g, w, kTolerance) << "outcome " << k;
    }
}

/// A table of the trained shape: unit c of slot c reads that slot's 8 generations with the
/// same coarse weights, so that different sign patterns often tie.
std::vector<float> symmetric_table(float empty_bias) {
    std::vector<float> t(RoutingPolicy::kTableSize, 0.0f);
    constexpr std::size_t H = RoutingPolicy::kHidden;
    float* b1 = t.data() + RoutingPolicy::kInputs * H;
    float* w2 = b1 + H;
    float* b2 = w2 + H * RoutingPolicy::kOutputs;
    const float w[8] = {1.0f, 0.5f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    for (std::size_t c = 0; c < 16; ++c) {
        for (std::size_t g = 0; g < 8; ++g) t[(c * 8 + g) * H + c] = w[g];
        b1[c] = empty_bias;
        w2[c * 16 + c] = 1.0f;
    }
    for (std::size_t k = 0; k < 16; ++k) b2[k] = 0.0f;
    return t;
}

/// The reference step: candidates shuffled into the low slots, the policy's first
/// largest slot; the outcome is the candidate it names, or `count` for no SWAP.
std::size_t reference_choice(const CompiledPolicy& p, const std::vector<std::uint16_t>& patterns, Rng& rng) {
    std::vector<std::size_t> order(patterns.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    rng.shuffle(order.begin(), order.end());
    ScoreSigns signs;
    for (std::size_t s = 0; s < order.size(); ++s) signs.pattern[s] = patterns[order[s]];
    // choose() on tabulated outputs reads only the patterns.
    const std::size_t slot = p.choose(signs);
    return slot < order.size() ? order[slot] : patterns.size();
}

/// Sign pattern from generation signs (-1, 0, +1).
std::uint16_t pattern_of(std::initializer_list<int> signs) {
    std::uint32_t pos = 0, nz = 0, g = 0;
    for (const int s : signs) {
        pos |= static_cast<std::uint32_t>(s > 0) << g;
        nz |= static_cast<std::uint32_t>(s != 0) << g;
        ++g;
    }
    return sign_pattern(pos, nz);
}

TEST(RoutingDistribution, ShippedTableIsSlotSymmetric) {
    const CompiledPolicy p(RoutingPolicy::from_table(routing_policy_table()));
    EXPECT_TRUE(p.slot_symmetric());
    // A table without the shape keeps the shuffle-and-choose path.
    std::vector<float> t = symmetric_table(0.0f);
    t[RoutingPolicy::kInputs * RoutingPolicy::kHidden + RoutingPolicy::kHidden + 3 * 16 + 3] = 2.0f;  // slot 3 weighs double
    EXPECT_FALSE(CompiledPolicy(RoutingPolicy::from_table(t)).slot_symmetric());
}

TEST(RoutingDistribution, UnshuffledChoiceMatchesTheShuffledSlots) {
    struct Case {
        const char* what;
        float empty_bias;
        std::vector<std::uint16_t> patterns;
    };
    const std::uint16_t best = pattern_of({1, 1, 0});   // 2.0 with weights 1, .5, .5
    const std::uint16_t tie = pattern_of({1, 0, 1});    // 1.5
    const std::uint16_t tie2 = pattern_of({1, 1, -1});  // 1.0 + .5 - .5 = 1.0
    const std::uint16_t low = pattern_of({0, 1});       // 0.5
    const std::uint16_t bad = pattern_of({-1});         // -1, clamped to 0
    const std::vector<Case> cases = {
        {"one best", 0.0f, {low, best, tie, bad}},
        {"three tied", 0.0f, {tie, low, tie, tie, bad}},
        {"ties at two levels", 0.0f, {tie2, low, tie2, bad, low, tie2}},
        {"every candidate clamped to zero, as an empty slot", 0.0f, {bad, bad, bad}},
        {"an empty slot outscores every candidate", 0.25f, {bad, bad}},
        {"sixteen candidates, no empty slot", 0.25f, std::vector<std::uint16_t>(16, bad)},
        {"sixteen with two ties", 0.0f, {low, low, tie, low, low, low, tie, low, low, low, low, low, low, low, low, low}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CompiledPolicy p(RoutingPolicy::from_table(symmetric_table(c.empty_bias)));
        ASSERT_TRUE(p.slot_symmetric());
        Rng fast_rng(1), reference_rng(2);
        const auto fast = frequencies(kDraws, [&] {
            return static_cast<std::uint64_t>(p.choose_unshuffled(c.patterns.data(), c.patterns.size(), fast_rng));
        });
        const auto reference = frequencies(kDraws, [&] { return std::uint64_t{reference_choice(p, c.patterns, reference_rng)}; });
        expect_close(fast, reference);
    }
}

TEST(RoutingDistribution, CandidateSetsMatchFullyShuffledGenerations) {
    // A 10-qubit device with 24 couplings (candidates from coupling bit sets), and one with
    // hundreds of repeated couplings (candidates from the per-coupling walk). The front has
    // five operations, so the first generation offers more than 16 couplings and only part
    // of it is taken; or two, so the first generations fit and later ones overflow.
    Rng setup(99);
    const testing::TestDevice sparse = testing::random_connected_device(10, 15, setup);
    const testing::TestDevice dense = testing::random_connected_device(10, 400, setup);
    for (const testing::TestDevice* td : {&sparse, &dense}) {
        const Device device(td->coupling, td->dists, td->n);
        ASSERT_GT(device.couplings().size(), 20u);
        const bool walk = device.mask_words() == 0;
        ASSERT_EQ(walk, td == &dense);
        for (const int front_ops : {5, 2}) {
            SCOPED_TRACE(::testing::Message() << (walk ? "walk, " : "bit sets, ") << front_ops << " front operations");
            TwoQubitDAG dag(false, false, td->n, true);
            for (int i = 0; i < front_ops; ++i) {
                dag.push(Operation{OperationKind::Cnot, 3, 0, 0, std::uint64_t(2 * i), std::uint64_t(2 * i + 1)});
            }
            for (const auto& [a, b] : std::vector<std::pair<int, int>>{{1, 2}, {3, 4}, {0, 9}, {5, 6}, {7, 8}, {2, 9}, {4, 6}}) {
                dag.push(Operation{OperationKind::Cnot, 3, 0, 0, std::uint64_t(a), std::uint64_t(b)});
            }
            dag.compute_generations();
            const auto v2p = QubitMap<VirtualQubit, PhysicalQubit>::identity(static_cast<std::uint32_t>(td->n));
            Generations gens;
            dag.peek_generations(gens);
            // Outcome: on the small device the whole set (a bit mask over coupling
            // indices); on the large one, too many sets are possible, so each coupling's
            // frequency of being in the set.
            const auto outcomes = [&](const Candidates& c, std::map<std::uint64_t, double>& freq) {
                if (walk) {
                    for (std::uint32_t i = 0; i < c.count; ++i) freq[c.items[i].value] += 1.0 / kDraws;
                    return;
                }
                std::uint64_t m = 0;
                for (std::uint32_t i = 0; i < c.count; ++i) m |= std::uint64_t{1} << c.items[i].value;
                freq[m] += 1.0 / kDraws;
            };
            std::vector<std::uint32_t> stamp(device.couplings().size(), 0);
            std::uint32_t epoch = 0;
            Rng fast_rng(3), reference_rng(4);
            std::map<std::uint64_t, double> fast, reference;
            for (int i = 0; i < kDraws; ++i) {
                outcomes(shuffled_candidate_edges(gens, v2p, device, fast_rng, stamp, epoch), fast);
            }
            Generations shuffled;
            dag.peek_generations(shuffled);
            for (int i = 0; i < kDraws; ++i) {
                for (std::size_t g = 0; g < shuffled.size(); ++g) {
                    for (std::size_t j = shuffled[g].size(); j > 1; --j) {
                        shuffled.swap_within(g, j - 1, static_cast<std::size_t>(reference_rng.below(j)));
                    }
                }
                outcomes(candidate_edges(dag.graph(), shuffled, v2p, device), reference);
            }
            // The state does leave the choice to chance.
            EXPECT_TRUE(std::any_of(reference.begin(), reference.end(), [](const auto& kv) {
                return kv.second > kTolerance && kv.second < 1.0 - kTolerance;
            }));
            expect_close(fast, reference);
        }
    }
}

}  // namespace
}  // namespace vestrel
