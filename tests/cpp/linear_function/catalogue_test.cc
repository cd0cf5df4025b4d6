/*
 * Checks the constant tables that give each model its qubit count, tree edges and action slots. A
 * few entries are compared with hand-written values, then the slots of each model are rebuilt from
 * its edge list and compared whole. A slot table that is edited without its edges, or the reverse,
 * fails here.
 */
#include "linear_function/catalogue.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace vestrel {
namespace {

using Slots = std::vector<LinearAction>;

Slots slots_of(std::size_t model) {
    return Slots(LINEAR_MODEL_ACTIONS[model].begin(), LINEAR_MODEL_ACTIONS[model].end());
}

TEST(LinearCatalogue, ListedModelsHaveTheirSlotsInOrder) {
    Slots model0 = {{0, 2}, {1, 2}, {2, 0}, {2, 1}};
    // {0, 0} can stand for padding because a real slot joins two different qubits.
    model0.resize(LINEAR_ACTION_SLOTS, {0, 0});
    EXPECT_EQ(slots_of(0), model0);

    Slots model1 = {{0, 1}, {0, 3}, {1, 0}, {2, 3}, {3, 0}, {3, 2}};
    model1.resize(LINEAR_ACTION_SLOTS, {0, 0});
    EXPECT_EQ(slots_of(1), model1);

    // A 9-qubit tree fills 16 slots; the last is padding.
    EXPECT_EQ(LINEAR_MODEL_ACTIONS[28][15], (LinearAction{8, 7}));
    EXPECT_EQ(LINEAR_MODEL_ACTIONS[28][16], (LinearAction{0, 0}));
}

// Every model's tree is connected with n - 1 edges and no qubit of degree above 3, and its
// slots are exactly both directions of those edges, sorted, then padding.
TEST(LinearCatalogue, EveryModelIsATreeAndItsSlotsFollowTheRule) {
    for (std::size_t m = 0; m < LINEAR_MODEL_COUNT; ++m) {
        SCOPED_TRACE("model " + std::to_string(m));
        const std::uint64_t n = LINEAR_MODEL_QUBITS[m];
        ASSERT_GE(n, 3u);
        ASSERT_LE(n, 9u);

        std::vector<std::uint64_t> parent(n), degree(n, 0);
        for (std::uint64_t q = 0; q < n; ++q) parent[q] = q;
        // Follows parents to the representative of q's component. Two qubits with the same root
        // are already connected.
        auto root = [&](std::uint64_t q) {
            while (parent[q] != q) q = parent[q];
            return q;
        };
        std::set<LinearAction> directed;
        for (std::size_t e = 0; e < n - 1; ++e) {
            const auto [a, b] = LINEAR_MODEL_EDGES[m][e];
            ASSERT_LT(a, b);
            ASSERT_LT(b, n);
            // Each accepted edge merges two components, so n - 1 of them leave just one. With n =
            // 4, three merges go from 4 components to 1, which proves the tree connected as well
            // as free of cycles.
            ASSERT_NE(root(a), root(b)) << "cycle through edge " << a << "-" << b;
            parent[root(a)] = root(b);
            ++degree[a];
            ++degree[b];
            directed.insert({a, b});
            directed.insert({b, a});
        }
        for (std::size_t e = n - 1; e < LINEAR_MAX_EDGES; ++e) EXPECT_EQ(LINEAR_MODEL_EDGES[m][e], (LinearAction{0, 0}));
        for (std::uint64_t q = 0; q < n; ++q) EXPECT_LE(degree[q], 3u);

        // The set has already sorted the pairs: edges 0-2 and 1-2 give {0, 2}, {1, 2}, {2, 0}, {2,
        // 1}, as listed for model 0.
        Slots expected(directed.begin(), directed.end());
        EXPECT_EQ(expected.size(), 2 * (n - 1));
        expected.resize(LINEAR_ACTION_SLOTS, {0, 0});
        EXPECT_EQ(slots_of(m), expected);
    }
}

}  // namespace
}  // namespace vestrel
