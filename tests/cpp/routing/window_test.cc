// The look-ahead window follows operations leaving the input DAG; its generations (as
// sets) and its index's signs must equal those of a fresh peek and rebuild, on random
// DAGs and layouts, as front operations go one or several at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "routing/dag.h"
#include "routing/lookahead.h"
#include "routing/lookahead_index.h"
#include "routing/window.h"
#include "routing_test_util.h"

namespace vestrel {
namespace {

using K = OperationKind;

std::set<NodeId> as_set(std::span<const NodeId> nodes) { return {nodes.begin(), nodes.end()}; }

void follows_leaving_operations() {
    for (std::uint64_t seed = 0; seed < 200; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Rng rng(seed);
        const std::uint64_t n = 2 + rng.below(14);
        const testing::TestDevice td = testing::random_connected_device(n, rng.below(2 * n), rng);
        const Device device(td.coupling, td.dists, td.n);
        TwoQubitDAG dag(false, false, n, true);
        const std::uint64_t len = rng.below(150);
        for (std::uint64_t i = 0; i < len; ++i) {
            const auto kind = *kind_from_code(rng.below(7));
            const auto a = rng.below(n);
            const auto b = (kind == K::Fence || kind == K::Gather) ? a : (a + 1 + rng.below(n - 1)) % n;
            dag.push(Operation{kind, 3, 0, 0, a, b});
        }
        dag.compute_generations();
        std::vector<std::uint64_t> perm = Layout::identity(n).initial_permutation;
        rng.shuffle(perm.begin(), perm.end());
        auto v2p = QubitMap<VirtualQubit, PhysicalQubit>::identity(static_cast<std::uint32_t>(n));
        auto p2v = QubitMap<PhysicalQubit, VirtualQubit>::identity(static_cast<std::uint32_t>(n));
        for (std::uint32_t v = 0; v < n; ++v) {
            v2p[VirtualQubit(v)] = PhysicalQubit(static_cast<std::uint32_t>(perm[v]));
            p2v[PhysicalQubit(static_cast<std::uint32_t>(perm[v]))] = VirtualQubit(v);
        }
        LookaheadIndex index(static_cast<std::uint32_t>(n));
        LookaheadWindow window;
        const DagAdjacency edges = DagAdjacency::of(dag.graph());
        window.reset(dag, edges, v2p, index);
        std::vector<std::uint16_t> slots(n, 0);
        while (!dag.is_empty()) {
            // Some front operations leave, as an execution moves them.
            std::vector<NodeId> moved, successors;
            const std::size_t leaving = 1 + rng.below(3);
            for (std::size_t i = 0; i < leaving && !dag.generations().front.empty(); ++i) {
                const auto& front = dag.generations().front;
                const NodeId x = front[rng.below(front.size())];
                dag.graph().for_each_successor(x, [&](NodeId s) { successors.push_back(s); });
                dag.remove_node(x);
                moved.push_back(x);
            }
            window.executed(dag, moved, successors, v2p, index);
            Generations fresh;
            dag.peek_generations(fresh);
            const Generations& got = window.generations();
            ASSERT_EQ(got.size(), fresh.size());
            for (std::size_t g = 0; g < fresh.size(); ++g) ASSERT_EQ(as_set(got[g]), as_set(fresh[g])) << "generation " << g;
            // Every coupling's signs, 16 at a time, against the reference scores.
            for (std::uint32_t first = 0; first < device.couplings().size(); first += kMaxCandidates) {
                Candidates all;
                for (std::uint32_t k = first; k < device.couplings().size() && all.count < kMaxCandidates; ++k) {
                    all.items[all.count++] = CouplingIndex(k);
                }
                EdgeScores want{};
                edge_scores(dag.graph(), fresh, all, v2p, device, slots, want);
                const ScoreSigns signs = index.edge_signs(all, p2v, device);
                ASSERT_EQ(signs.pattern, score_signs(want).pattern) << "couplings from " << first;
            }
            // A SWAP now and then, which the index follows on its own.
            if (!device.couplings().empty() && rng.coin()) {
                const auto k = device.coupling(CouplingIndex(static_cast<std::uint32_t>(rng.below(device.couplings().size()))));
                std::swap(p2v[k.a], p2v[k.b]);
                v2p[p2v[k.a]] = k.a;
                v2p[p2v[k.b]] = k.b;
                index.swapped(k.a, k.b, p2v);
            }
        }
    }
}

TEST(LookaheadWindow, FollowsLeavingOperationsAsAFreshPeek) {
    // Both ways of summing the signs, where the CPU has the vector one.
    for (const bool vector : {false, true}) {
        SCOPED_TRACE(vector ? "vector signs" : "scalar signs");
        LookaheadIndex::use_vector_signs(vector);
        follows_leaving_operations();
    }
    LookaheadIndex::use_vector_signs(true);
}

}  // namespace
}  // namespace vestrel
