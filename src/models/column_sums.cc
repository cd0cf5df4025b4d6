#include "models/column_sums.h"

#include <cmath>

#include "common/error.h"

namespace vestrel::detail {
namespace {

// Columns are taken in groups of eight: each output element is loaded once per group, gets
// its eight products added one after another (the order stays increasing in the column
// list), and is stored once. The group's eight columns are contiguous streams.
constexpr std::size_t kGroup = 8;

// v + c * x: one rounding with a fused multiply-add (`fused`, on the levels that have it),
// else two.
template <bool fused>
VESTREL_INLINE float mul_add(float c, float x, float v) {
    if constexpr (fused) {
        return std::fma(c, x, v);
    } else {
        return v + c * x;
    }
}

template <bool fused, class ColumnOf, class ScaleOf>
VESTREL_INLINE void add_columns_impl(const float* __restrict w, std::size_t rows,
                                                           std::size_t n, ColumnOf column, ScaleOf scale,
                                                           float* __restrict y) {
    std::size_t k = 0;
    for (; k + kGroup <= n; k += kGroup) {
        const float* __restrict c0 = w + column(k + 0) * rows;
        const float* __restrict c1 = w + column(k + 1) * rows;
        const float* __restrict c2 = w + column(k + 2) * rows;
        const float* __restrict c3 = w + column(k + 3) * rows;
        const float* __restrict c4 = w + column(k + 4) * rows;
        const float* __restrict c5 = w + column(k + 5) * rows;
        const float* __restrict c6 = w + column(k + 6) * rows;
        const float* __restrict c7 = w + column(k + 7) * rows;
        const float x0 = scale(k + 0), x1 = scale(k + 1), x2 = scale(k + 2), x3 = scale(k + 3);
        const float x4 = scale(k + 4), x5 = scale(k + 5), x6 = scale(k + 6), x7 = scale(k + 7);
        for (std::size_t r = 0; r < rows; ++r) {
            float v = y[r];
            v = mul_add<fused>(c0[r], x0, v);
            v = mul_add<fused>(c1[r], x1, v);
            v = mul_add<fused>(c2[r], x2, v);
            v = mul_add<fused>(c3[r], x3, v);
            v = mul_add<fused>(c4[r], x4, v);
            v = mul_add<fused>(c5[r], x5, v);
            v = mul_add<fused>(c6[r], x6, v);
            v = mul_add<fused>(c7[r], x7, v);
            y[r] = v;
        }
    }
    for (; k < n; ++k) {
        const float* __restrict c = w + column(k) * rows;
        const float x = scale(k);
        for (std::size_t r = 0; r < rows; ++r) y[r] = mul_add<fused>(c[r], x, y[r]);
    }
}

// The batched dense form: per group of columns, the same loop as add_columns_impl for one
// input after another, so every output element sees the same operations in the same order
// while the group's columns stay in the first-level cache.
template <bool fused>
VESTREL_INLINE void add_group_batch(const float* __restrict c0, const float* __restrict c1,
                                    const float* __restrict c2, const float* __restrict c3,
                                    const float* __restrict c4, const float* __restrict c5,
                                    const float* __restrict c6, const float* __restrict c7, std::size_t rows,
                                    const float* x, std::size_t x_stride, std::size_t batch, float* y,
                                    std::size_t y_stride) {
    for (std::size_t b = 0; b < batch; ++b) {
        const float* xb = x + b * x_stride;
        float* __restrict yb = y + b * y_stride;
        const float x0 = xb[0], x1 = xb[1], x2 = xb[2], x3 = xb[3];
        const float x4 = xb[4], x5 = xb[5], x6 = xb[6], x7 = xb[7];
        for (std::size_t r = 0; r < rows; ++r) {
            float v = yb[r];
            v = mul_add<fused>(c0[r], x0, v);
            v = mul_add<fused>(c1[r], x1, v);
            v = mul_add<fused>(c2[r], x2, v);
            v = mul_add<fused>(c3[r], x3, v);
            v = mul_add<fused>(c4[r], x4, v);
            v = mul_add<fused>(c5[r], x5, v);
            v = mul_add<fused>(c6[r], x6, v);
            v = mul_add<fused>(c7[r], x7, v);
            yb[r] = v;
        }
    }
}

template <bool fused>
VESTREL_INLINE void add_batch(const float* w, std::size_t rows, std::size_t cols, const float* x,
                              std::size_t x_stride, std::size_t batch, float* y, std::size_t y_stride) {
    std::size_t k = 0;
    for (; k + kGroup <= cols; k += kGroup) {
        const float* c = w + k * rows;
        add_group_batch<fused>(c, c + rows, c + 2 * rows, c + 3 * rows, c + 4 * rows, c + 5 * rows, c + 6 * rows,
                               c + 7 * rows, rows, x + k, x_stride, batch, y, y_stride);
    }
    for (; k < cols; ++k) {
        const float* __restrict c = w + k * rows;
        for (std::size_t b = 0; b < batch; ++b) {
            const float xk = x[b * x_stride + k];
            float* __restrict yb = y + b * y_stride;
            for (std::size_t r = 0; r < rows; ++r) yb[r] = mul_add<fused>(c[r], xk, yb[r]);
        }
    }
}

void add_batch_baseline(const float* w, std::size_t rows, std::size_t cols, const float* x, std::size_t x_stride,
                        std::size_t batch, float* y, std::size_t y_stride) {
    add_batch<false>(w, rows, cols, x, x_stride, batch, y, y_stride);
}
VESTREL_TARGET_AVX2 void add_batch_avx2(const float* w, std::size_t rows, std::size_t cols, const float* x,
                                        std::size_t x_stride, std::size_t batch, float* y, std::size_t y_stride) {
    add_batch<true>(w, rows, cols, x, x_stride, batch, y, y_stride);
}
VESTREL_TARGET_AVX512 void add_batch_avx512(const float* w, std::size_t rows, std::size_t cols, const float* x,
                                            std::size_t x_stride, std::size_t batch, float* y,
                                            std::size_t y_stride) {
    add_batch<true>(w, rows, cols, x, x_stride, batch, y, y_stride);
}

struct Dense {
    const float* x;
    std::size_t column(std::size_t k) const { return k; }
    float scale(std::size_t k) const { return x[k]; }
};
struct Listed {
    const std::uint32_t* idx;
    const float* x;
    std::size_t column(std::size_t k) const { return idx[k]; }
    float scale(std::size_t k) const { return x[idx[k]]; }
};
struct Ones {
    const std::uint64_t* idx;
    std::size_t column(std::size_t k) const { return static_cast<std::size_t>(idx[k]); }
    // Multiplying by 1.0f is exact, so this is the plain sum of the listed columns.
    float scale(std::size_t) const { return 1.0f; }
};

template <bool fused, class Source>
VESTREL_INLINE void add(const float* w, std::size_t rows, std::size_t n, Source s, float* y) {
    add_columns_impl<fused>(
        w, rows, n, [s](std::size_t k) { return s.column(k); }, [s](std::size_t k) { return s.scale(k); }, y);
}

template <class Source>
void add_baseline(const float* w, std::size_t rows, std::size_t n, Source s, float* y) {
    add<false>(w, rows, n, s, y);
}
template <class Source>
VESTREL_TARGET_AVX2 void add_avx2(const float* w, std::size_t rows, std::size_t n, Source s, float* y) {
    add<true>(w, rows, n, s, y);
}
template <class Source>
VESTREL_TARGET_AVX512 void add_avx512(const float* w, std::size_t rows, std::size_t n, Source s, float* y) {
    add<true>(w, rows, n, s, y);
}

template <class Source>
void dispatch(Simd level, const float* w, std::size_t rows, std::size_t n, Source s, float* y) {
    require(cpu_runs(level), "column sums: this CPU lacks the requested instruction set");
    switch (level) {
        case Simd::avx512: return add_avx512(w, rows, n, s, y);
        case Simd::avx2: return add_avx2(w, rows, n, s, y);
        case Simd::baseline: break;
    }
    add_baseline(w, rows, n, s, y);
}

}  // namespace

void add_scaled_columns(const float* w, std::size_t rows, std::size_t cols, const float* x, float* y, Simd level) {
    dispatch(level, w, rows, cols, Dense{x}, y);
}

void add_scaled_columns(const float* w, std::size_t rows, const std::uint32_t* idx, std::size_t n, const float* x,
                        float* y, Simd level) {
    dispatch(level, w, rows, n, Listed{idx, x}, y);
}

void add_scaled_columns_batch(const float* w, std::size_t rows, std::size_t cols, const float* x,
                              std::size_t x_stride, std::size_t batch, float* y, std::size_t y_stride, Simd level) {
    require(cpu_runs(level), "column sums: this CPU lacks the requested instruction set");
    switch (level) {
        case Simd::avx512: return add_batch_avx512(w, rows, cols, x, x_stride, batch, y, y_stride);
        case Simd::avx2: return add_batch_avx2(w, rows, cols, x, x_stride, batch, y, y_stride);
        case Simd::baseline: break;
    }
    add_batch_baseline(w, rows, cols, x, x_stride, batch, y, y_stride);
}

void add_columns(const float* w, std::size_t rows, const std::uint64_t* idx, std::size_t n, float* y, Simd level) {
    dispatch(level, w, rows, n, Ones{idx}, y);
}

}  // namespace vestrel::detail
