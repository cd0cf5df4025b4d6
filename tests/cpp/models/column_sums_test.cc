// The layer loops at every instruction-set level this CPU runs, bit-exact against plain
// loops that sum in the same order (fusing each product into its sum where the level does).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "common/rng.h"
#include "models/column_sums.h"

namespace vestrel::detail {
namespace {

TEST(ColumnSums, EveryLevelSumsInListOrder) {
    for (Simd level : {Simd::baseline, Simd::avx2, Simd::avx512}) {
        if (!cpu_runs(level)) continue;
        const bool fused = level != Simd::baseline;
        for (std::uint64_t seed = 1; seed <= 30; ++seed) {
            Rng rng(seed);
            // Row counts around the vector widths and, every fifth seed, beyond the 256 rows
            // one register block holds; column counts around the group of eight.
            const std::size_t rows = seed % 5 == 0 ? 250 + rng.below(300) : 1 + rng.below(70);
            const std::size_t cols = rng.below(30);
            std::vector<float> w(rows * cols), x(cols), y0(rows);
            for (float& v : w) v = rng.unit_f32() * 2.0f - 1.0f;
            for (float& v : x) v = rng.unit_f32() * 4.0f - 2.0f;
            for (float& v : y0) v = rng.unit_f32() - 0.5f;
            std::vector<std::uint32_t> listed;
            std::vector<std::uint64_t> active;
            for (std::size_t k = 0; k < cols; ++k) {  // any order, repeats allowed
                listed.push_back(static_cast<std::uint32_t>(rng.below(cols)));
                active.push_back(rng.below(cols));
            }
            std::vector<float> dense = y0, sparse = y0, ones = y0;
            add_scaled_columns(w.data(), rows, cols, x.data(), dense.data(), level);
            add_scaled_columns(w.data(), rows, listed.data(), listed.size(), x.data(), sparse.data(), level);
            add_columns(w.data(), rows, active.data(), active.size(), ones.data(), level);
            for (std::size_t r = 0; r < rows; ++r) {
                float d = y0[r], s = y0[r], o = y0[r];
                for (std::size_t k = 0; k < cols; ++k) {
                    const float wd = w[k * rows + r], ws = w[listed[k] * rows + r];
                    d = fused ? std::fma(wd, x[k], d) : d + wd * x[k];
                    s = fused ? std::fma(ws, x[listed[k]], s) : s + ws * x[listed[k]];
                    o += w[active[k] * rows + r];
                }
                ASSERT_EQ(dense[r], d) << "level " << int(level) << " seed " << seed << " row " << r;
                ASSERT_EQ(sparse[r], s) << "level " << int(level) << " seed " << seed << " row " << r;
                ASSERT_EQ(ones[r], o) << "level " << int(level) << " seed " << seed << " row " << r;
            }
        }
    }
}

// Both forms: adding to y, and writing the sums plus a bias (as zeroing y, adding, then
// adding the bias would).
TEST(ColumnSums, BatchGivesEachInputTheBitsOfItsOwnSum) {
    for (Simd level : {Simd::baseline, Simd::avx2, Simd::avx512}) {
        if (!cpu_runs(level)) continue;
        for (const bool with_bias : {false, true}) {
            for (std::uint64_t seed = 1; seed <= 40; ++seed) {
                Rng rng(seed);
                // Row counts below, across and, every fifth seed, over several widths of the
                // widest row block; batches beyond twice the widest block.
                const std::size_t rows = seed % 5 == 0 ? 250 + rng.below(300) : 1 + rng.below(140);
                const std::size_t cols = rng.below(30);
                const std::size_t batch = 1 + rng.below(14);
                // Strides beyond the lengths: the gaps must stay untouched.
                const std::size_t x_stride = cols + rng.below(3), y_stride = rows + rng.below(3);
                std::vector<float> w(rows * cols), x(batch * x_stride), y0(batch * y_stride), bias(rows);
                for (float& v : w) v = rng.unit_f32() * 2.0f - 1.0f;
                for (float& v : x) v = rng.unit_f32() * 4.0f - 2.0f;
                for (float& v : y0) v = rng.unit_f32() - 0.5f;
                for (float& v : bias) v = rng.unit_f32() - 0.5f;
                std::vector<float> batched = y0, single = y0;
                add_scaled_columns_batch(w.data(), rows, cols, x.data(), x_stride, batch, batched.data(), y_stride,
                                         with_bias ? bias.data() : nullptr, level);
                for (std::size_t b = 0; b < batch; ++b) {
                    float* yb = single.data() + b * y_stride;
                    if (with_bias) std::fill(yb, yb + rows, 0.0f);
                    add_scaled_columns(w.data(), rows, cols, x.data() + b * x_stride, yb, level);
                    if (with_bias) {
                        for (std::size_t r = 0; r < rows; ++r) yb[r] += bias[r];
                    }
                }
                for (std::size_t i = 0; i < batched.size(); ++i) {
                    ASSERT_EQ(batched[i], single[i])
                        << "level " << int(level) << " bias " << with_bias << " seed " << seed << " index " << i;
                }
            }
        }
    }
}

}  // namespace
}  // namespace vestrel::detail
