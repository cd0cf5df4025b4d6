#include "models/column_sums.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "common/error.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(VESTREL_NO_SIMD)
#include <immintrin.h>
#endif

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

// Columns k .. k+N-1 in one pass: each output element loaded once, its N products added one
// after another, stored once.
template <bool fused, std::size_t N, class ColumnOf, class ScaleOf>
VESTREL_INLINE void add_group(const float* w, std::size_t rows, std::size_t k, ColumnOf column, ScaleOf scale,
                              float* __restrict y) {
    const float* c[N];
    float x[N];
#pragma GCC unroll 8
    for (std::size_t j = 0; j < N; ++j) {
        c[j] = w + column(k + j) * rows;
        x[j] = scale(k + j);
    }
    for (std::size_t r = 0; r < rows; ++r) {
        float v = y[r];
#pragma GCC unroll 8
        for (std::size_t j = 0; j < N; ++j) v = mul_add<fused>(c[j][r], x[j], v);
        y[r] = v;
    }
}

template <bool fused, class ColumnOf, class ScaleOf, std::size_t... K>
VESTREL_INLINE void add_last_group(const float* w, std::size_t rows, std::size_t k, std::size_t rest,
                                   ColumnOf column, ScaleOf scale, float* y, std::index_sequence<K...>) {
    ((rest == K + 1 && (add_group<fused, K + 1>(w, rows, k, column, scale, y), true)) || ...);
}

// Groups of kGroup columns, then the rest (fewer) as one group of its own size.
template <bool fused, class ColumnOf, class ScaleOf>
VESTREL_INLINE void add_columns_impl(const float* w, std::size_t rows, std::size_t n, ColumnOf column,
                                     ScaleOf scale, float* y) {
    std::size_t k = 0;
    for (; k + kGroup <= n; k += kGroup) add_group<fused, kGroup>(w, rows, k, column, scale, y);
    add_last_group<fused>(w, rows, k, n - k, column, scale, y, std::make_index_sequence<kGroup - 1>{});
}

// The batched dense form keeps a block of RB rows of NB inputs in registers while it runs
// through all the columns: each element still gets its products added one after another in
// increasing column order, exactly as in add_columns_impl (which stores and reloads it
// between groups of columns, changing nothing), while every loaded weight serves NB inputs.
// `w` points at the block's first row in a matrix whose columns are `stride` values apart.
// With a `bias` (the block's first row's entry), the sums start from +0 instead of y, and y
// gets each sum plus its bias: the bits of zeroing y, adding, then adding the bias.
template <bool fused, std::size_t RB, std::size_t NB, bool with_bias>
VESTREL_INLINE void add_block(const float* __restrict w, std::size_t stride, std::size_t cols,
                              const float* __restrict x, std::size_t x_stride, float* __restrict y,
                              std::size_t y_stride, const float* __restrict bias) {
    float acc[NB][RB];
#pragma GCC unroll 8
    for (std::size_t b = 0; b < NB; ++b) {
#pragma GCC unroll 128
        for (std::size_t r = 0; r < RB; ++r) acc[b][r] = with_bias ? 0.0f : y[b * y_stride + r];
    }
    for (std::size_t c = 0; c < cols; ++c) {
        const float* __restrict wc = w + c * stride;
#pragma GCC unroll 8
        for (std::size_t b = 0; b < NB; ++b) {
            const float xb = x[b * x_stride + c];
#pragma GCC unroll 128
            for (std::size_t r = 0; r < RB; ++r) acc[b][r] = mul_add<fused>(wc[r], xb, acc[b][r]);
        }
    }
    if constexpr (with_bias) {
#pragma GCC unroll 8
        for (std::size_t b = 0; b < NB; ++b) {
#pragma GCC unroll 128
            for (std::size_t r = 0; r < RB; ++r) acc[b][r] += bias[r];
        }
    }
#pragma GCC unroll 8
    for (std::size_t b = 0; b < NB; ++b) {
#pragma GCC unroll 128
        for (std::size_t r = 0; r < RB; ++r) y[b * y_stride + r] = acc[b][r];
    }
}

// A block of `size` (1 <= size <= NB) inputs.
template <bool fused, std::size_t RB, std::size_t... K>
VESTREL_INLINE void add_sized_block(const float* w, std::size_t stride, std::size_t cols, const float* x,
                                    std::size_t x_stride, std::size_t size, float* y, std::size_t y_stride,
                                    const float* bias, std::index_sequence<K...>) {
    const auto block = [&]<std::size_t N>() {
        if (bias != nullptr) {
            add_block<fused, RB, N, true>(w, stride, cols, x, x_stride, y, y_stride, bias);
        } else {
            add_block<fused, RB, N, false>(w, stride, cols, x, x_stride, y, y_stride, nullptr);
        }
        return true;
    };
    ((size == K + 1 && block.template operator()<K + 1>()) || ...);
}

// Rows r0 .. r0+RB-1 of the matrix (columns `rows` values apart) for every input, in as few
// blocks of at most NB inputs as can hold them, their sizes as even as possible: 13 inputs
// with NB = 6 go as 5 + 4 + 4, not 6 + 6 + 1, whose last block would read the weights once
// more for one input, with too few independent sums to hide the multiply-add latency.
template <bool fused, std::size_t RB, std::size_t NB>
VESTREL_INLINE void add_rows(const float* w, std::size_t rows, std::size_t cols, const float* x,
                             std::size_t x_stride, std::size_t batch, float* y, std::size_t y_stride,
                             const float* bias, std::size_t r0) {
    const std::size_t blocks = (batch + NB - 1) / NB;
    std::size_t b = 0;
    for (std::size_t i = 0; i < blocks; ++i) {
        const std::size_t size = batch / blocks + (i < batch % blocks ? 1 : 0);
        add_sized_block<fused, RB>(w + r0, rows, cols, x + b * x_stride, x_stride, size, y + b * y_stride + r0,
                                   y_stride, bias == nullptr ? nullptr : bias + r0, std::make_index_sequence<NB>{});
        b += size;
    }
}

// The last `rest` (< 16) rows as one block of their own height: a layer of 29 outputs then
// takes two vector blocks, not one and thirteen single rows.
template <bool fused, std::size_t NB, std::size_t... K>
VESTREL_INLINE void add_last_rows(const float* w, std::size_t rows, std::size_t cols, const float* x,
                                  std::size_t x_stride, std::size_t batch, float* y, std::size_t y_stride,
                                  const float* bias, std::size_t r0, std::size_t rest, std::index_sequence<K...>) {
    ((rest == K + 1 &&
      (add_rows<fused, K + 1, NB>(w, rows, cols, x, x_stride, batch, y, y_stride, bias, r0), true)) ||
     ...);
}

// RB rows at a time (RB * NB accumulators fill the level's registers and give enough
// independent sums to hide the multiply-add latency), then 16, then the rest at once. The
// weights are read in place, column-major: each block streams RB contiguous values per column.
template <bool fused, std::size_t RB, std::size_t NB>
VESTREL_INLINE void add_batch(const float* w, std::size_t rows, std::size_t cols, const float* x,
                              std::size_t x_stride, std::size_t batch, float* y, std::size_t y_stride,
                              const float* bias) {
    std::size_t r = 0;
    for (; r + RB <= rows; r += RB) {
        add_rows<fused, RB, NB>(w, rows, cols, x, x_stride, batch, y, y_stride, bias, r);
    }
    for (; r + 16 <= rows; r += 16) {
        add_rows<fused, 16, NB>(w, rows, cols, x, x_stride, batch, y, y_stride, bias, r);
    }
    add_last_rows<fused, NB>(w, rows, cols, x, x_stride, batch, y, y_stride, bias, r, rows - r,
                             std::make_index_sequence<15>{});
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(VESTREL_NO_SIMD)
// The last rows of a layer (fewer than 64) for NB inputs as V vectors each, the last one
// masked: the same fused multiply-adds in the same order as a block of their own height, in
// vector lanes; the lanes past the last row load nothing (no fault past the end) and are
// never stored. One pass over the weights for all of them, with V * NB independent sums.
template <std::size_t V, std::size_t NB>
VESTREL_TARGET_AVX512 VESTREL_INLINE void add_masked_block(const float* w, std::size_t stride, std::size_t cols,
                                                           const float* x, std::size_t x_stride, float* y,
                                                           std::size_t y_stride, const float* bias,
                                                           __mmask16 last) {
    __m512 acc[NB][V];
#pragma GCC unroll 8
    for (std::size_t b = 0; b < NB; ++b) {
#pragma GCC unroll 4
        for (std::size_t v = 0; v < V; ++v) {
            acc[b][v] = bias != nullptr ? _mm512_setzero_ps()
                                        : _mm512_maskz_loadu_ps(v + 1 < V ? __mmask16(0xffff) : last,
                                                                y + b * y_stride + 16 * v);
        }
    }
    for (std::size_t c = 0; c < cols; ++c) {
        __m512 wc[V];
#pragma GCC unroll 4
        for (std::size_t v = 0; v < V; ++v) {
            wc[v] = _mm512_maskz_loadu_ps(v + 1 < V ? __mmask16(0xffff) : last, w + c * stride + 16 * v);
        }
#pragma GCC unroll 8
        for (std::size_t b = 0; b < NB; ++b) {
            const __m512 xb = _mm512_set1_ps(x[b * x_stride + c]);
#pragma GCC unroll 4
            for (std::size_t v = 0; v < V; ++v) acc[b][v] = _mm512_fmadd_ps(wc[v], xb, acc[b][v]);
        }
    }
    if (bias != nullptr) {
#pragma GCC unroll 4
        for (std::size_t v = 0; v < V; ++v) {
            const __m512 bv = _mm512_maskz_loadu_ps(v + 1 < V ? __mmask16(0xffff) : last, bias + 16 * v);
#pragma GCC unroll 8
            for (std::size_t b = 0; b < NB; ++b) acc[b][v] = _mm512_add_ps(acc[b][v], bv);
        }
    }
#pragma GCC unroll 8
    for (std::size_t b = 0; b < NB; ++b) {
#pragma GCC unroll 4
        for (std::size_t v = 0; v < V; ++v) {
            _mm512_mask_storeu_ps(y + b * y_stride + 16 * v, v + 1 < V ? __mmask16(0xffff) : last, acc[b][v]);
        }
    }
}

template <std::size_t V, std::size_t... K>
VESTREL_TARGET_AVX512 VESTREL_INLINE void add_masked_sized(const float* w, std::size_t stride, std::size_t cols,
                                                           const float* x, std::size_t x_stride, std::size_t size,
                                                           float* y, std::size_t y_stride, const float* bias,
                                                           __mmask16 last, std::index_sequence<K...>) {
    ((size == K + 1 && (add_masked_block<V, K + 1>(w, stride, cols, x, x_stride, y, y_stride, bias, last), true)) ||
     ...);
}

template <std::size_t NB, std::size_t... V>
VESTREL_TARGET_AVX512 VESTREL_INLINE void add_masked_rows(const float* w, std::size_t stride, std::size_t cols,
                                                          const float* x, std::size_t x_stride, std::size_t size,
                                                          float* y, std::size_t y_stride, const float* bias,
                                                          std::size_t vectors, __mmask16 last,
                                                          std::index_sequence<V...>) {
    ((vectors == V + 1 && (add_masked_sized<V + 1>(w, stride, cols, x, x_stride, size, y, y_stride, bias, last,
                                                    std::make_index_sequence<NB>{}),
                           true)) ||
     ...);
}
#endif

// Block shapes measured on 512 x 1024 and 256 x 512 layers with batches of 1 to 10.
void add_batch_baseline(const float* w, std::size_t rows, std::size_t cols, const float* x, std::size_t x_stride,
                        std::size_t batch, float* y, std::size_t y_stride, const float* bias) {
    add_batch<false, 16, 2>(w, rows, cols, x, x_stride, batch, y, y_stride, bias);
}
VESTREL_TARGET_AVX2 void add_batch_avx2(const float* w, std::size_t rows, std::size_t cols, const float* x,
                                        std::size_t x_stride, std::size_t batch, float* y, std::size_t y_stride,
                                        const float* bias) {
    add_batch<true, 16, 6>(w, rows, cols, x, x_stride, batch, y, y_stride, bias);
}
VESTREL_TARGET_AVX512 void add_batch_avx512(const float* w, std::size_t rows, std::size_t cols, const float* x,
                                            std::size_t x_stride, std::size_t batch, float* y,
                                            std::size_t y_stride, const float* bias) {
#if defined(__x86_64__) && defined(__GNUC__) && !defined(VESTREL_NO_SIMD)
    constexpr std::size_t RB = 64, NB = 6;
    std::size_t r = 0;
    for (; r + RB <= rows; r += RB) add_rows<true, RB, NB>(w, rows, cols, x, x_stride, batch, y, y_stride, bias, r);
    if (r == rows) return;
    const std::size_t vectors = (rows - r + 15) / 16;
    const auto last = static_cast<__mmask16>((1u << (rows - r - 16 * (vectors - 1))) - 1u);
    const std::size_t blocks = (batch + NB - 1) / NB;  // as add_rows splits a batch
    std::size_t b = 0;
    for (std::size_t i = 0; i < blocks; ++i) {
        const std::size_t size = batch / blocks + (i < batch % blocks ? 1 : 0);
        add_masked_rows<NB>(w + r, rows, cols, x + b * x_stride, x_stride, size, y + b * y_stride + r, y_stride,
                            bias == nullptr ? nullptr : bias + r, vectors, last, std::make_index_sequence<RB / 16>{});
        b += size;
    }
#else
    add_batch<true, 64, 6>(w, rows, cols, x, x_stride, batch, y, y_stride, bias);
#endif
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

void pack_panels(const float* w, std::size_t rows, std::size_t cols, float* out) {
    for (std::size_t p0 = 0; p0 < rows; p0 += kPanelRows) {
        const std::size_t h = std::min(kPanelRows, rows - p0);
        for (std::size_t c = 0; c < cols; ++c) {
            std::copy(w + c * rows + p0, w + c * rows + p0 + h, out);
            out += h;
        }
    }
}

void add_scaled_columns_batch(const float* w, std::size_t rows, std::size_t cols, const float* x,
                              std::size_t x_stride, std::size_t batch, float* y, std::size_t y_stride,
                              const float* bias, Simd level) {
    require(cpu_runs(level), "column sums: this CPU lacks the requested instruction set");
    switch (level) {
        case Simd::avx512: return add_batch_avx512(w, rows, cols, x, x_stride, batch, y, y_stride, bias);
        case Simd::avx2: return add_batch_avx2(w, rows, cols, x, x_stride, batch, y, y_stride, bias);
        case Simd::baseline: break;
    }
    add_batch_baseline(w, rows, cols, x, x_stride, batch, y, y_stride, bias);
}

void add_columns(const float* w, std::size_t rows, const std::uint64_t* idx, std::size_t n, float* y, Simd level) {
    dispatch(level, w, rows, n, Ones{idx}, y);
}

}  // namespace vestrel::detail
