/*
 * Checks the helpers for n x n matrices stored row by row as floats: the exact identity test, the
 * row operation and invertibility over GF(2). Hand-picked matrices fix the rules at the edges,
 * such as the empty matrix, NaN and entries that are not bits. A randomised test then uses the row
 * operation to build inputs for the invertibility check.
 */
#include "linear_function/matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "common/error.h"
#include "common/rng.h"

namespace vestrel {
namespace {

using Matrix = std::vector<float>;

TEST(LinearMatrix, IdentityTestIsExactOnTheFloats) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(is_identity_matrix(Matrix{1, 0, 0, 1}, 2));
    // Negative zero compares equal to zero, so it still counts as an identity entry.
    EXPECT_TRUE(is_identity_matrix(Matrix{1, -0.0f, 0, 1}, 2));
    EXPECT_FALSE(is_identity_matrix(Matrix{1, 0, 0, 0.999999f}, 2));
    EXPECT_FALSE(is_identity_matrix(Matrix{1, 0, 1e-30f, 1}, 2));
    EXPECT_FALSE(is_identity_matrix(Matrix{nan, 0, 0, 1}, 2));
    EXPECT_TRUE(is_identity_matrix(Matrix{}, 0));
    EXPECT_THROW((void)is_identity_matrix(Matrix{1, 0, 0}, 2), InternalError);
}

TEST(LinearMatrix, RowOperationIsTheAbsoluteDifference) {
    Matrix m = {1, 0, 1,  //
                1, 1, 0,  //
                0.25f, 2, 0};
    // Row 0 is the control and row 1 the target: |1-1|, |1-0|, |0-1| gives 0, 1, 1. On bits the
    // absolute difference is the same as XOR.
    apply_row_operation(m, 3, 0, 1);
    EXPECT_EQ(m, (Matrix{1, 0, 1, 0, 1, 1, 0.25f, 2, 0}));
    // With entries that are not bits the result is not a bit either: row 0 becomes |1-0.25|,
    // |0-2|, |1-0| = 0.75, 2, 1.
    apply_row_operation(m, 3, 2, 0);
    EXPECT_EQ(m, (Matrix{0.75f, 2, 1, 0, 1, 1, 0.25f, 2, 0}));
    EXPECT_THROW(apply_row_operation(m, 3, 3, 0), InternalError);
    EXPECT_THROW(apply_row_operation(m, 3, 0, 3), InternalError);
}

TEST(LinearMatrix, InvertibilityOverGf2) {
    struct Case {
        Matrix m;
        std::uint64_t n;
        bool invertible;
    };
    const Case cases[] = {
        {{}, 0, true},
        {{1}, 1, true},
        {{0}, 1, false},
        {{1, 1, 0, 1}, 2, true},
        {{1, 1, 1, 1}, 2, false},
        {{0, 1, 1, 0}, 2, true},              // needs a row exchange to find the pivot
        {{1, 1, 0, 0, 1, 1, 1, 0, 1}, 3, false},  // row 2 = row 0 + row 1
        {{1, 0, 0, 0, 1, 0, 1, 0, 1}, 3, true},
        {{1, 0, 0, 1.0f, 2, 0, 0, 0, 1}, 3, false},  // a 2 is not a bit
        {{1, 0, 0.5f, 1}, 2, false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_invertible_gf2(c.m, c.n), c.invertible) << c.n;
}

// Row operations keep invertibility; a product of row operations from the identity is
// invertible and a matrix with a repeated row is not.
TEST(LinearMatrix, InvertibilityAgreesWithRowOperations) {
    const std::uint64_t seed = 20240611;
    Rng rng(seed);
    for (int trial = 0; trial < 200; ++trial) {
        const std::uint64_t n = 1 + rng.below(9);
        Matrix m(n * n, 0.0f);
        for (std::uint64_t i = 0; i < n; ++i) m[i * n + i] = 1.0f;
        for (int k = 0; k < 40 && n > 1; ++k) {
            const std::uint64_t c = rng.below(n), t = rng.below(n);
            // The absolute difference of a row with itself is all zeros, which would make the
            // matrix singular, so equal picks are skipped.
            if (c != t) apply_row_operation(m, n, c, t);
        }
        ASSERT_TRUE(is_invertible_gf2(m, n)) << "seed " << seed << " trial " << trial;
        if (n > 1) {
            // The offset from a lies in 1..n-1, so b never equals a: with n = 3, a = 2 and a draw
            // of 1, b = (2 + 1 + 1) % 3 = 1. A 1x1 matrix has no second row, hence the guard.
            const std::uint64_t a = rng.below(n), b = (a + 1 + rng.below(n - 1)) % n;
            for (std::uint64_t k = 0; k < n; ++k) m[b * n + k] = m[a * n + k];
            ASSERT_FALSE(is_invertible_gf2(m, n)) << "seed " << seed << " trial " << trial;
        }
    }
}

}  // namespace
}  // namespace vestrel
