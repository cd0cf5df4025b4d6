#include "models/tanh.h"

#include <bit>
#include <cstdint>

#include "common/error.h"

namespace vestrel::detail {
namespace {

// Above this |x| the float tanh is 1 (tanh(9.01) is within half an ulp of 1), and
// exp(2|x|) below stays far from overflow.
constexpr float kSaturation = 9.5f;

// Below this |x| the odd polynomial, at and above it 1 - 2 / (exp(2|x|) + 1). Both are
// evaluated in single precision on every lane and one is selected, so the loop vectorises
// eight lanes wide. Checked against the double-precision tanh rounded to float on every
// float in [0, kSaturation]: never more than one ulp apart.
constexpr float kPolynomialBelow = 0.625f;

// tanh(a) for 0 <= a <= kSaturation (NaN for a NaN).
VESTREL_INLINE float tanh_abs(float a) {
    // tanh(a) = a + a^3 P(a^2), P fitted on [0, 0.625] (weighted towards the largest
    // terms); the correction is below a quarter of a, so its rounding errors stay far
    // below an ulp of the result.
    const float s = a * a;
    float p = -0.0008093786309473217f;
    p = p * s + 0.003237376222386956f;
    p = p * s + -0.008756198920309544f;
    p = p * s + 0.021851345896720886f;
    p = p * s + -0.053966596722602844f;
    p = p * s + 0.1333332657814026f;
    p = p * s + -0.3333333432674408f;
    const float small = a + a * (s * p);

    // exp(2a) = 2^k (1 + expm1(r)) with 2a = k ln2 + r, |r| <= ln2/2: ln2 split so that
    // k * kLn2Hi is exact (k <= 28 here), expm1(r) by its Taylor series to r^7.
    constexpr float kInvLn2 = 1.4426950216e+00f;
    constexpr float kLn2Hi = 6.9314575195e-01f;
    constexpr float kLn2Lo = 1.4286067653e-06f;
    constexpr float kShifter = 12582912.0f;  // 0x1.8p23: adding it rounds to an integer in the low bits
    const float y = a + a;
    const float shifted = y * kInvLn2 + kShifter;
    const float k = shifted - kShifter;
    const float r = (y - k * kLn2Hi) - k * kLn2Lo;
    float q = 1.0f / 5040.0f;
    q = q * r + 1.0f / 720.0f;
    q = q * r + 1.0f / 120.0f;
    q = q * r + 1.0f / 24.0f;
    q = q * r + 1.0f / 6.0f;
    q = q * r + 0.5f;
    const float em1_r = r + (r * r) * q;
    const std::uint32_t kbits = std::bit_cast<std::uint32_t>(shifted) & 0xffu;
    const float two_k = std::bit_cast<float>((kbits + 127u) << 23);
    const float e = two_k * em1_r + two_k;
    const float large = 1.0f - 2.0f / (e + 1.0f);
    return a < kPolynomialBelow ? small : large;
}

VESTREL_INLINE void tanh_loop(float* __restrict h, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(h[i]);
        const std::uint32_t abs_bits = bits & 0x7fffffffu;
        // Finite values beyond the saturation point, where the result rounds to 1, are
        // clamped to it (compared as integers, which order non-negative floats); a NaN
        // goes through the arithmetic and comes out NaN. No branch, so the loop vectorises.
        constexpr std::uint32_t kSaturationBits = std::bit_cast<std::uint32_t>(kSaturation);
        constexpr std::uint32_t kInfinityBits = 0x7f800000u;
        const std::uint32_t clamped =
            abs_bits > kSaturationBits && abs_bits <= kInfinityBits ? kSaturationBits : abs_bits;
        const float t = tanh_abs(std::bit_cast<float>(clamped));
        // Put the sign of x back (keeps -0).
        h[i] = std::bit_cast<float>(std::bit_cast<std::uint32_t>(t) | (bits & 0x80000000u));
    }
}

void tanh_baseline(float* h, std::size_t n) { tanh_loop(h, n); }
VESTREL_TARGET_AVX2 void tanh_avx2(float* h, std::size_t n) { tanh_loop(h, n); }
VESTREL_TARGET_AVX512 void tanh_avx512(float* h, std::size_t n) { tanh_loop(h, n); }

}  // namespace

void tanh_in_place(float* h, std::size_t n, Simd level) {
    require(cpu_runs(level), "tanh_in_place: this CPU lacks the requested instruction set");
    switch (level) {
        case Simd::avx512: return tanh_avx512(h, n);
        case Simd::avx2: return tanh_avx2(h, n);
        case Simd::baseline: break;
    }
    tanh_baseline(h, n);
}

void tanh_in_place(float* h, std::size_t n) { tanh_in_place(h, n, best_simd()); }

}  // namespace vestrel::detail
