#include "models/tanh.h"

#include <bit>
#include <cstdint>

#include "common/error.h"

namespace vestrel::detail {
namespace {

// Above this |x| the float tanh is 1 (tanh(9.01) is within half an ulp of 1), and
// exp(2|x|) below stays far from overflow.
constexpr double kSaturation = 9.5;

// tanh(a) for 0 <= a <= kSaturation in double (NaN for a NaN): e = expm1(2a), tanh = e / (e + 2).
// expm1 without cancellation: 2a = k ln2 + r with |r| <= ln2/2, expm1(r) by its Taylor
// series (relative error below 1e-15), then expm1(2a) = 2^k expm1(r) + (2^k - 1), exact
// for k = 0 and free of cancellation for k >= 1. Only plain arithmetic and bit operations
// on each lane, so the loop vectorises and never converts a NaN to an integer.
VESTREL_INLINE double tanh_abs(double a) {
    constexpr double kInvLn2 = 1.4426950408889634;
    constexpr double kLn2Hi = 0x1.62e42fefa3800p-1;  // ln2 with trailing zeros: k * kLn2Hi is exact
    constexpr double kLn2Lo = 0x1.ef35793c76730p-45;
    constexpr double kShifter = 0x1.8p52;  // adding it rounds to an integer held in the low bits
    const double y = a + a;
    const double shifted = y * kInvLn2 + kShifter;
    const double k = shifted - kShifter;
    const double r = (y - k * kLn2Hi) - k * kLn2Lo;
    // Taylor series of expm1 to r^13/13!: the next term is below 3e-17 relative for |r| <= 0.35.
    double p = 1.0 / 6227020800.0;
    p = p * r + 1.0 / 479001600.0;
    p = p * r + 1.0 / 39916800.0;
    p = p * r + 1.0 / 3628800.0;
    p = p * r + 1.0 / 362880.0;
    p = p * r + 1.0 / 40320.0;
    p = p * r + 1.0 / 5040.0;
    p = p * r + 1.0 / 720.0;
    p = p * r + 1.0 / 120.0;
    p = p * r + 1.0 / 24.0;
    p = p * r + 1.0 / 6.0;
    p = p * r + 0.5;
    const double em1_r = r + (r * r) * p;
    // 2^k from the integer in the shifter's low bits (0 <= k <= 28 here).
    const std::uint64_t kbits = std::bit_cast<std::uint64_t>(shifted) & 0xffu;
    const double two_k = std::bit_cast<double>((kbits + 1023u) << 52);
    const double em1 = two_k * em1_r + (two_k - 1.0);
    return em1 / (em1 + 2.0);
}

VESTREL_INLINE void tanh_loop(float* __restrict h, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(h[i]);
        const std::uint32_t abs_bits = bits & 0x7fffffffu;
        // Finite values beyond the saturation point, where the result rounds to 1, are
        // clamped to it (compared as integers, which order non-negative floats); a NaN
        // goes through the arithmetic and comes out NaN. No branch, so the loop vectorises.
        constexpr std::uint32_t kSaturationBits = std::bit_cast<std::uint32_t>(float(kSaturation));
        constexpr std::uint32_t kInfinityBits = 0x7f800000u;
        const std::uint32_t clamped =
            abs_bits > kSaturationBits && abs_bits <= kInfinityBits ? kSaturationBits : abs_bits;
        const float t = static_cast<float>(tanh_abs(double(std::bit_cast<float>(clamped))));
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
