/*
 * Compares row-major float matrices with the identity, applies row operations to them and tests
 * them for invertibility over GF(2). Each public function checks the shape first and then indexes
 * without further bounds checks. Entries are compared exactly, which works because a row operation
 * on 0.0 and 1.0 entries gives exactly 0.0 or 1.0 again.
 */
#include "linear_function/matrix.h"

#include <cmath>
#include <vector>

#include "common/error.h"

namespace vestrel {

namespace {
// The bound on n keeps n * n from wrapping in 64 bits: n = 2^32 would give 0 and match an empty
// span.
void require_square(std::span<const float> m, std::uint64_t n) {
    require(n <= 0xFFFFFFFFu && m.size() == n * n, "matrix length does not match its size n*n");
}
}  // namespace

bool is_identity_matrix(std::span<const float> m, std::uint64_t n) {
    require_square(m, n);
    for (std::uint64_t i = 0; i < n; ++i) {
        for (std::uint64_t j = 0; j < n; ++j) {
            if (m[i * n + j] != (i == j ? 1.0f : 0.0f)) return false;
        }
    }
    return true;
}

std::uint64_t rows_off_identity(std::span<const float> m, std::uint64_t n) {
    require_square(m, n);
    std::uint64_t rows = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        for (std::uint64_t j = 0; j < n; ++j) {
            if (m[i * n + j] != (i == j ? 1.0f : 0.0f)) {
                ++rows;
                break;
            }
        }
    }
    return rows;
}

void apply_row_operation(std::span<float> m, std::uint64_t n, std::uint64_t c, std::uint64_t t) {
    require_square(m, n);
    require(c < n && t < n, "row operation on a row outside the matrix");
    float* target = m.data() + t * n;
    const float* control = m.data() + c * n;
    // With c == t this would clear the row, since |x - x| is 0, and leave the matrix singular.
    for (std::uint64_t k = 0; k < n; ++k) target[k] = std::fabs(control[k] - target[k]);
}

bool is_invertible_gf2(std::span<const float> m, std::uint64_t n) {
    require_square(m, n);
    require(n <= 64, "GF(2) rank is computed on rows of at most 64 bits");
    std::vector<std::uint64_t> rows(n, 0);
    for (std::uint64_t i = 0; i < n; ++i) {
        for (std::uint64_t j = 0; j < n; ++j) {
            const float v = m[i * n + j];
            if (v == 1.0f) {
                rows[i] |= std::uint64_t{1} << j;
            } else if (v != 0.0f) {
                return false;
            }
        }
    }
    // Gaussian elimination: every column must find a pivot among the remaining rows.
    for (std::uint64_t col = 0; col < n; ++col) {
        const std::uint64_t bit = std::uint64_t{1} << col;
        std::uint64_t pivot = col;
        while (pivot < n && (rows[pivot] & bit) == 0) ++pivot;
        if (pivot == n) return false;
        std::swap(rows[col], rows[pivot]);
        // Clearing only the rows below the pivot is enough to decide the rank. For rows 11 and 11,
        // column 0 turns the second into 00, so column 1 finds no pivot.
        for (std::uint64_t r = col + 1; r < n; ++r) {
            if (rows[r] & bit) rows[r] ^= rows[col];
        }
    }
    return true;
}

}  // namespace vestrel
