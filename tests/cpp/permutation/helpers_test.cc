/*
 * Pins down three free helpers by exact results: the permutation check, the swap metrics and the
 * string quoting. The expected error texts are compared in full, so rewording a message breaks
 * these tests. Each test stands alone and shares no state with the others.
 */
#include <gtest/gtest.h>

#include "permutation/metrics.h"
#include "permutation/permutation.h"
#include "permutation/quoted.h"

namespace vestrel {
namespace {

TEST(PermutationHelpers, CheckPermutationNamesTheFault) {
    EXPECT_TRUE(check_permutation(Permutation{1, 2, 0}, 3).ok());
    EXPECT_TRUE(check_permutation(Permutation{}, 0).ok());
    struct Case {
        Permutation data;
        std::uint64_t n;
        std::string text;
    };
    const Case cases[] = {
        {{0, 1}, 3, "data must be a permutation of 0..2 (3 entries), but it has 2 entries"},
        {{0, 1, 2, 3}, 3, "data must be a permutation of 0..2 (3 entries), but it has 4 entries"},
        {{0, 3, 1}, 3, "data must be a permutation of 0..2, but entry 1 is 3"},
        {{0, 1, 1}, 3, "data must be a permutation of 0..2, but 1 appears more than once"},
        {{0}, 0, "data must be empty for a model of 0 qubits (0 entries), but it has 1 entries"},
    };
    for (const auto& c : cases) {
        const auto r = check_permutation(c.data, c.n);
        // Stops the test here on an unexpected success, before error() is read from a result that
        // holds none.
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.text);
    }
    EXPECT_TRUE(is_permutation(Permutation{3, 0, 2, 1}));
    EXPECT_FALSE(is_permutation(Permutation{3, 0, 2, 2}));
}

TEST(PermutationHelpers, MetricsAreDepthThenCount) {
    struct Case {
        std::vector<Edge> swaps;
        SwapMetrics expected;
    };
    const Case cases[] = {
        {{}, {0, 0}},
        {{{0, 1}, {2, 3}}, {1, 2}},
        {{{0, 1}, {1, 2}, {2, 3}}, {3, 3}},
        {{{0, 1}, {2, 3}, {1, 2}, {0, 1}}, {3, 4}},
        {{{1, 1}}, {1, 1}},
    };
    // Depth grows only through shared qubits: (0,1), (2,3), (1,2), (0,1) end at depths 1, 1, 2, 3,
    // giving {3, 4}. The self-swap (1,1) still counts as one layer and one swap.
    for (const auto& c : cases) {
        const auto m = permutation_metrics(c.swaps, 4);
        ASSERT_TRUE(m.ok());
        EXPECT_EQ(m.value(), c.expected);
    }
    EXPECT_LT((SwapMetrics{2, 9}), (SwapMetrics{3, 1}));
    EXPECT_LT((SwapMetrics{2, 3}), (SwapMetrics{2, 4}));

    // With 4 qubits both 7 and 9 are out of range, and the first one met is reported.
    const std::vector<Edge> first_bad = {{0, 1}, {7, 9}};
    EXPECT_EQ(permutation_metrics(first_bad, 4).error(), "Invalid qubit 7");
    const std::vector<Edge> second_bad = {{3, 4}};
    EXPECT_EQ(permutation_metrics(second_bad, 4).error(), "Invalid qubit 4");
    EXPECT_EQ(permutation_metrics(std::vector<Edge>{{0, 0}}, 0).error(), "Invalid qubit 0");
}

TEST(PermutationHelpers, QuotedEscapesQuotesBackslashesAndControls) {
    EXPECT_EQ(quoted("Invalid qubit 7"), "\"Invalid qubit 7\"");
    EXPECT_EQ(quoted(""), "\"\"");
    EXPECT_EQ(quoted("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(quoted("x\ny\tz\r"), "\"x\\ny\\tz\\r\"");
    // The explicit length keeps the leading NUL, which would otherwise end the literal as an empty
    // string.
    EXPECT_EQ(quoted(std::string_view("\0\x1b\x7f", 3)), "\"\\0\\u{1b}\\u{7f}\"");
    EXPECT_EQ(quoted("caf\xc3\xa9 'q'"), "\"caf\xc3\xa9 'q'\"");
}

}  // namespace
}  // namespace vestrel
