// RotationDag: dense numbering, readiness and the swap-remove renumbering.
#include "pauli/pauli_dag.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "common/error.h"
#include "common/rng.h"

namespace vestrel {
namespace {

using Ids = std::vector<std::uint64_t>;

TEST(RotationDag, NumberingAndReadiness) {
    RotationDag dag;
    for (std::uint64_t k = 0; k < 5; ++k) EXPECT_EQ(dag.add_node(k), k);
    dag.add_edge(3, 1);
    dag.add_edge(4, 1);
    dag.add_edge(4, 3);
    EXPECT_EQ(dag.ready_nodes(), (Ids{0, 1, 2}));

    // Removing node 1 moves node 4 (rotation 4) into number 1.
    dag.remove_node(1);
    EXPECT_EQ(dag.node_count(), 4u);
    EXPECT_EQ(dag.rotation(1), 4u);
    EXPECT_EQ(dag.rotation(3), 3u);
    EXPECT_EQ(dag.ready_nodes(), (Ids{0, 2, 3}));  // rotation 3 lost its only edge
    EXPECT_FALSE(dag.is_ready(1));                 // rotation 4 still waits for rotation 3

    // Removing the highest number renumbers nothing.
    dag.remove_node(3);
    EXPECT_EQ(dag.rotations(), (Ids{0, 2, 4}));
    EXPECT_EQ(dag.ready_nodes(), (Ids{0, 1, 2}));
    EXPECT_EQ(dag.rotation(1), 4u);
}

TEST(RotationDag, BrokenPreconditionsAreInternalErrors) {
    RotationDag dag;
    dag.add_node(0);
    EXPECT_THROW(dag.add_node(0), InternalError);
    EXPECT_THROW(dag.add_edge(0, 1), InternalError);
    EXPECT_THROW(dag.add_edge(0, 0), InternalError);
    EXPECT_THROW(dag.rotation(1), InternalError);
    EXPECT_THROW(dag.remove_node(1), InternalError);
    dag.remove_node(0);
    EXPECT_TRUE(dag.empty());
    EXPECT_THROW(dag.add_node(0), InternalError);  // a rotation is added once
}

// Against a plain graph that renumbers exactly as described: node lists with edges by node
// number, the last node moved into the removed one's number.
TEST(RotationDag, MatchesPlainGraphUnderRandomRemovals) {
    const std::uint64_t seed = 7;
    Rng rng(seed);
    for (int trial = 0; trial < 200; ++trial) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " trial " + std::to_string(trial));
        const std::uint64_t m = 1 + rng.below(12);
        RotationDag dag;
        std::vector<std::uint64_t> weight;
        std::set<std::pair<std::uint64_t, std::uint64_t>> edges;  // by node number
        for (std::uint64_t k = 0; k < m; ++k) {
            dag.add_node(k);
            weight.push_back(k);
        }
        for (std::uint64_t i = 0; i < m; ++i)
            for (std::uint64_t j = 0; j < i; ++j)
                if (rng.coin()) {
                    dag.add_edge(i, j);
                    edges.insert({i, j});
                }
        while (!weight.empty()) {
            Ids ready;
            for (std::uint64_t v = 0; v < weight.size(); ++v) {
                const bool has_out = std::any_of(edges.begin(), edges.end(), [&](auto& e) { return e.first == v; });
                if (!has_out) ready.push_back(v);
            }
            ASSERT_EQ(dag.ready_nodes(), ready);
            for (std::uint64_t v = 0; v < weight.size(); ++v) ASSERT_EQ(dag.rotation(v), weight[v]);
            // Remove any node, ready or not.
            const std::uint64_t v = rng.below(weight.size());
            const std::uint64_t last = weight.size() - 1;
            std::set<std::pair<std::uint64_t, std::uint64_t>> kept;
            for (auto [a, b] : edges) {
                if (a == v || b == v) continue;
                kept.insert({a == last ? v : a, b == last ? v : b});
            }
            edges = kept;
            weight[v] = weight[last];
            weight.pop_back();
            dag.remove_node(v);
        }
        EXPECT_TRUE(dag.empty());
    }
}

}  // namespace
}  // namespace vestrel
