#pragma once
/// The inner loops of every network evaluation: adding scaled columns of a column-major
/// matrix to a vector. Internal to src/models; callers check every index beforehand.
#include <cstddef>
#include <cstdint>

#include "models/simd.h"

namespace vestrel::detail {

/// y[r] += x[c] * w[c*rows + r] for c = 0..cols-1, in increasing c for every r: a fused
/// multiply-add per column on the avx2 and avx512 levels, a product and a sum on the
/// baseline level. Requires: cpu_runs(level).
void add_scaled_columns(const float* w, std::size_t rows, std::size_t cols, const float* x, float* y,
                        Simd level = best_simd());

/// The same over the columns listed in `idx` (in list order) only.
/// Requires: every idx[k] is a column of w.
void add_scaled_columns(const float* w, std::size_t rows, const std::uint32_t* idx, std::size_t n, const float* x,
                        float* y, Simd level = best_simd());

/// Rows per panel of the packed layout (see pack_panels).
inline constexpr std::size_t kPanelRows = 64;

/// Copies the rows x cols column-major matrix `w` into `out` (rows*cols values) as panels:
/// panel p holds rows p*kPanelRows .. p*kPanelRows + h - 1, h = min(kPanelRows, rows -
/// p*kPanelRows), column by column (h values per column), the panels one after another.
/// Each panel is itself a column-major h x cols matrix for the functions here.
void pack_panels(const float* w, std::size_t rows, std::size_t cols, float* out);

/// add_scaled_columns for `batch` inputs at once: for every b < batch, y_b += W x_b with
/// x_b = x + b*x_stride (cols values) and y_b = y + b*y_stride (rows values), each y_b
/// getting exactly the bits that add_scaled_columns(w, rows, cols, x_b, y_b, level) gives
/// it. Each weight is read from memory once for up to six inputs. With a `bias` (rows
/// values), y_b is not read: it gets the bits of zeroing it, adding as above, then adding
/// bias[r] to each entry (one pass instead of three).
/// Requires: cpu_runs(level); the y_b do not overlap each other, any x_b or the bias.
void add_scaled_columns_batch(const float* w, std::size_t rows, std::size_t cols, const float* x,
                              std::size_t x_stride, std::size_t batch, float* y, std::size_t y_stride,
                              const float* bias = nullptr, Simd level = best_simd());

/// y[r] += w[c*rows + r] for c = idx[0..n-1], in list order (a 0/1 input's active columns);
/// the same bits at every level. Requires: every idx[k] is a column of w.
void add_columns(const float* w, std::size_t rows, const std::uint64_t* idx, std::size_t n, float* y,
                 Simd level = best_simd());

}  // namespace vestrel::detail
