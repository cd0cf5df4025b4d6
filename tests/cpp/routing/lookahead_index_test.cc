// The fast look-ahead queries used by the search must answer exactly as the reference
// `candidate_edges` and `edge_scores` do, on random DAGs, layouts and candidates.
#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <set>

#include "routing/dag.h"
#include "routing/lookahead.h"
#include "routing/lookahead_index.h"
#include "routing_test_util.h"

namespace vestrel {
namespace {

using K = OperationKind;

struct RandomState {
    testing::TestDevice td;
    TwoQubitDAG dag;
    QubitMap<VirtualQubit, PhysicalQubit> v2p;
    QubitMap<PhysicalQubit, VirtualQubit> p2v;
};

RandomState random_state(Rng& rng) {
    const std::uint64_t n = 2 + rng.below(14);
    // Some devices with hundreds of (repeated) couplings: candidates then come from the
    // per-coupling walk instead of coupling bit sets; some with 2 to 4 words of bit set.
    const std::uint64_t kind = rng.below(4);
    const std::uint64_t extra = kind == 0 ? 600 : kind == 1 ? 60 + rng.below(190) : rng.below(2 * n);
    RandomState s{testing::random_connected_device(n, extra, rng), TwoQubitDAG(false, false, n, true), {}, {}};
    // Gains of 1, 3 or 60 per coupling: the integer signs must not rely on true distances.
    const std::int32_t scale = std::array<std::int32_t, 3>{1, 3, 60}[rng.below(3)];
    for (auto& row : s.td.dists) {
        for (auto& d : row) d *= scale;
    }
    const std::uint64_t len = rng.below(80);
    for (std::uint64_t i = 0; i < len; ++i) {
        const std::uint64_t code = rng.below(7);
        const auto kind = *kind_from_code(code);
        const auto a = rng.below(n);
        // A one-qubit kind's q1 is any qubit: routing must ignore it.
        const auto b = (kind == K::Fence || kind == K::Gather) ? rng.below(n) : (a + 1 + rng.below(n - 1)) % n;
        s.dag.push(Operation{kind, 3, 0, 0, a, b});
    }
    s.dag.compute_generations();
    std::vector<std::uint64_t> perm = Layout::identity(n).initial_permutation;
    rng.shuffle(perm.begin(), perm.end());
    s.v2p = QubitMap<VirtualQubit, PhysicalQubit>::identity(static_cast<std::uint32_t>(n));
    s.p2v = QubitMap<PhysicalQubit, VirtualQubit>::identity(static_cast<std::uint32_t>(n));
    for (std::uint32_t v = 0; v < n; ++v) {
        s.v2p[VirtualQubit(v)] = PhysicalQubit(static_cast<std::uint32_t>(perm[v]));
        s.p2v[PhysicalQubit(static_cast<std::uint32_t>(perm[v]))] = VirtualQubit(v);
    }
    return s;
}

void agrees_with_the_reference_queries() {
    for (std::uint64_t seed = 0; seed < 300; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Rng rng(seed);
        RandomState s = random_state(rng);
        const Device device(s.td.coupling, s.td.dists, s.td.n);
        ASSERT_TRUE(device.has_gain_rows());
        LookaheadIndex index(static_cast<std::uint32_t>(s.td.n));
        std::vector<std::uint16_t> slots(s.td.n, 0);
        Generations gens;
        // Rounds as a run has them: peek and rebuild, a few SWAPs the index follows
        // without a rebuild, then a front operation goes and the look-ahead changes.
        for (int round = 0; round < 4 && !s.dag.is_empty(); ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            s.dag.peek_generations(gens);
            std::vector<std::uint32_t> stamp(device.couplings().size(), 7);  // any contents
            std::uint32_t epoch = 7;
            const Candidates fast = shuffled_candidate_edges(gens, s.v2p, device, rng, stamp, epoch);
            // The lazy shuffle leaves the generations in the order it read them, so the
            // reference walk finds the same set (in its own order).
            const Candidates reference = candidate_edges(s.dag.graph(), gens, s.v2p, device);
            ASSERT_EQ(fast.count, reference.count);
            ASSERT_EQ(std::set<CouplingIndex>(fast.items.begin(), fast.items.begin() + fast.count),
                      std::set<CouplingIndex>(reference.items.begin(), reference.items.begin() + reference.count));

            index.rebuild(gens, s.v2p);
            for (int swap = 0; swap < 6; ++swap) {
                SCOPED_TRACE("after " + std::to_string(swap) + " swaps");
                EdgeScores got{}, want{};
                index.edge_scores(reference, s.p2v, device, got);
                edge_scores(s.dag.graph(), gens, reference, s.v2p, device, slots, want);
                for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << "entry " << i;
                // The signs of every coupling, 16 at a time.
                for (std::uint32_t first = 0; first < device.couplings().size(); first += kMaxCandidates) {
                    Candidates all;
                    for (std::uint32_t k = first; k < device.couplings().size() && all.count < kMaxCandidates; ++k) {
                        all.items[all.count++] = CouplingIndex(k);
                    }
                    EdgeScores all_scores{};
                    edge_scores(s.dag.graph(), gens, all, s.v2p, device, slots, all_scores);
                    const ScoreSigns signs = index.edge_signs(all, s.p2v, device);
                    const ScoreSigns want_signs = score_signs(all_scores);
                    for (int w = 0; w < 2; ++w) {
                        ASSERT_EQ(signs.nonzero[w], want_signs.nonzero[w]) << "couplings from " << first;
                        ASSERT_EQ(signs.positive[w], want_signs.positive[w]) << "couplings from " << first;
                    }
                    ASSERT_EQ(signs.pattern, want_signs.pattern) << "couplings from " << first;
                }
                if (device.couplings().empty()) break;
                const auto k = device.coupling(CouplingIndex(static_cast<std::uint32_t>(rng.below(device.couplings().size()))));
                std::swap(s.p2v[k.a], s.p2v[k.b]);
                s.v2p[s.p2v[k.a]] = k.a;
                s.v2p[s.p2v[k.b]] = k.b;
                index.swapped(k.a, k.b, s.p2v);
            }
            const auto& front = s.dag.generations().front;
            s.dag.remove_node(front[rng.below(front.size())]);
        }
    }
}

TEST(LookaheadIndex, AgreesWithTheReferenceQueries) {
    // Both ways of summing the signs, where the CPU has the vector one.
    for (const bool vector : {false, true}) {
        SCOPED_TRACE(vector ? "vector signs" : "scalar signs");
        LookaheadIndex::use_vector_signs(vector);
        agrees_with_the_reference_queries();
    }
    LookaheadIndex::use_vector_signs(true);
}

TEST(Device, GainRows) {
    // Line 0-1-2-3, distances as given or with those of 2 or more stretched (linked
    // qubits stay at 1); rows exist while every gain fits in a byte.
    struct Case {
        const char* name;
        std::int32_t stretch;
        bool unreachable_pair;
        bool small, rows;
    };
    for (const Case& c : std::initializer_list<Case>{{"true distances", 1, false, true, true},
                                                     {"gains up to 127", 64, false, true, true},
                                                     {"gains beyond a byte", 65, false, true, false},
                                                     {"an unreachable pair", 1, true, false, false}}) {
        SCOPED_TRACE(c.name);
        testing::TestDevice td = testing::line_device(4);
        for (auto& row : td.dists) {
            for (auto& d : row) d = d >= 2 ? d * c.stretch : d;
        }
        if (c.unreachable_pair) td.dists[0][3] = td.dists[3][0] = kUnreachable;
        const Device device(td.coupling, td.dists, td.n);
        EXPECT_EQ(device.small_distances(), c.small);
        ASSERT_EQ(device.has_gain_rows(), c.rows);
        if (!c.rows) continue;
        ASSERT_GE(device.gain_row_stride(), td.n + 4);
        // Coupling 1 is (1, 2): forward moves qubit 1 to 2, backward 2 to 1.
        for (const bool forward : {true, false}) {
            const std::int8_t* row = device.gain_row(CouplingIndex(1), forward);
            const std::uint64_t from = forward ? 1 : 2, to = forward ? 2 : 1;
            for (std::uint64_t x = 0; x < td.n; ++x) {
                const std::int32_t want = x == to ? 0 : td.dists[from][x] - td.dists[to][x];
                EXPECT_EQ(row[x], want) << "x " << x << (forward ? " forward" : " backward");
            }
            EXPECT_EQ(row[td.n], 0) << "the empty slot's place";
        }
    }
}

}  // namespace
}  // namespace vestrel
