/*
 * Checks the seeded random generator, the value-or-error result type and the bounds-checked index
 * helper. The Rng tests use fixed seeds, so their statistical tolerances are met or missed the
 * same way on each run.
 */
#include "common/rng.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <vector>

#include "common/error.h"
#include "common/result.h"

namespace vestrel {
namespace {

TEST(Rng, SameSeedSameStream) {
    Rng a(42), b(42), c(43);
    for (int i = 0; i < 100; ++i) {
        const auto x = a.next_u64();
        EXPECT_EQ(x, b.next_u64());
        EXPECT_NE(x, c.next_u64());
    }
}

TEST(Rng, BelowIsUniformAndInRange) {
    Rng rng(7);
    std::array<int, 6> counts{};
    const int draws = 60000;
    for (int i = 0; i < draws; ++i) ++counts[rng.below(6)];
    // Each count expects 10000 with a standard deviation near sqrt(60000 * 1/6 * 5/6) = 91, so 600
    // is more than six deviations.
    for (int c : counts) EXPECT_NEAR(c, draws / 6, 600);
    EXPECT_THROW(rng.below(0), InternalError);
}

TEST(Rng, UnitFloatIsOnTheTwoToTheMinus23Grid) {
    Rng rng(9);
    for (int i = 0; i < 1000; ++i) {
        const float u = rng.unit_f32();
        ASSERT_GE(u, 0.0f);
        ASSERT_LT(u, 1.0f);
        // 8388608 is 2^23. A value k / 2^23 scales back to exactly k, while a finer fraction would
        // be cut off by the int cast and fail the comparison.
        const float k = u * 8388608.0f;
        ASSERT_EQ(k, static_cast<float>(static_cast<int>(k)));
    }
}

TEST(Rng, ShuffleGivesEveryOrderOfThree) {
    Rng rng(3);
    std::array<int, 6> seen{};
    for (int i = 0; i < 6000; ++i) {
        std::array<int, 3> v{0, 1, 2};
        rng.shuffle(v.begin(), v.end());
        std::array<int, 3> order{0, 1, 2};
        // Ranks v among the six orders in lexicographic order: {0, 1, 2} gets 0 and {2, 1, 0} gets
        // 5.
        int index = 0;
        do {
            if (order == v) break;
            ++index;
        } while (std::next_permutation(order.begin(), order.end()));
        ++seen[index];
    }
    for (int c : seen) EXPECT_NEAR(c, 1000, 150);
}

TEST(Result, CarriesValueOrText) {
    Result<int> good = 5;
    Result<int> bad = fail("no");
    EXPECT_TRUE(good.ok());
    EXPECT_EQ(good.value(), 5);
    EXPECT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "no");
    EXPECT_THROW(bad.value(), InternalError);
    EXPECT_THROW(good.error(), InternalError);
}

TEST(CheckedIndex, NamesWhatWasIndexed) {
    std::vector<int> v(3);
    EXPECT_EQ(&at(v, 2, "v"), &v[2]);
    try {
        at(v, 3, "the layout");
        FAIL();
    } catch (const InternalError& e) {
        EXPECT_STREQ(e.what(), "index out of range: the layout has length 3 but the index is 3");
    }
}

}  // namespace
}  // namespace vestrel
