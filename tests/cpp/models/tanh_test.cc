// The vectorised tanh against double-precision std::tanh rounded to float, at every
// instruction-set level this CPU runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "models/tanh.h"

namespace vestrel::detail {
namespace {

// Levels the CPU lacks are left out, since running their instructions would crash the test
// program.
std::vector<Simd> levels_here() {
    std::vector<Simd> out;
    for (Simd s : {Simd::baseline, Simd::avx2, Simd::avx512}) {
        if (cpu_runs(s)) out.push_back(s);
    }
    return out;
}

// Distance in ulps between two finite floats of the same sign.
std::int64_t ulps(float a, float b) {
    // For floats of one sign, neighbouring values have neighbouring bit patterns: 0x3f800000 (1.0)
    // and 0x3f800001 differ by 1. Widening to 64 bits first keeps the subtraction from
    // overflowing.
    return std::abs(std::int64_t{std::bit_cast<std::int32_t>(a)} - std::int64_t{std::bit_cast<std::int32_t>(b)});
}

TEST(Tanh, WithinOneUlpOfTheCorrectlyRoundedValueOnADenseSweep) {
    // Every 61st float in [-10, 10] (both signs, subnormals included), in one buffer, so
    // every vector width and the scalar tail all see many values.
    std::vector<float> xs;
    const auto top = std::bit_cast<std::uint32_t>(10.0f);
    // Bit patterns of non-negative floats grow with their value, so stepping the integer walks
    // from 0 up to 10 in order. About 17.9 million steps, each pushed with both signs, give some
    // 36 million inputs.
    for (std::uint32_t b = 0; b <= top; b += 61) {
        const float x = std::bit_cast<float>(b);
        xs.push_back(x);
        xs.push_back(-x);
    }
    std::vector<float> expected(xs.size());
    for (std::size_t i = 0; i < xs.size(); ++i) expected[i] = static_cast<float>(std::tanh(double(xs[i])));

    for (Simd level : levels_here()) {
        // A fresh copy for each level, because tanh_in_place overwrites its input and `xs` is
        // needed again below.
        std::vector<float> h = xs;
        tanh_in_place(h.data(), h.size(), level);
        std::int64_t worst = 0;
        float worst_x = 0.0f;
        for (std::size_t i = 0; i < h.size(); ++i) {
            // Checked before ulps(), whose result is meaningless across signs. signbit also tells
            // -0.0 from 0.0, which == would not.
            ASSERT_EQ(std::signbit(h[i]), std::signbit(xs[i])) << "x = " << xs[i];
            const std::int64_t d = ulps(h[i], expected[i]);
            if (d > worst) worst = d, worst_x = xs[i];
        }
        EXPECT_LE(worst, 1) << "level " << int(level) << ", worst at x = " << worst_x;
    }
}

// Every non-negative float up to beyond the saturation point (the sign only travels
// through), at every level: about a minute, so run by hand with
// --gtest_also_run_disabled_tests --gtest_filter=Tanh.DISABLED_EveryFloat.
TEST(Tanh, DISABLED_EveryFloat) {
    const auto top = std::bit_cast<std::uint32_t>(10.0f);
    // Works through the floats in blocks of 2^20 to bound memory; `xs` keeps the inputs that `h`
    // loses.
    std::vector<float> xs(1u << 20), h(xs.size());
    for (Simd level : levels_here()) {
        std::int64_t worst = 0;
        float worst_x = 0.0f;
        for (std::uint64_t b0 = 0; b0 <= top; b0 += xs.size()) {
            // The last block may be short, and `top` itself is included. Here top is 0x41200000,
            // exactly 1042 blocks, so the final block holds one float.
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(xs.size(), top + 1 - b0));
            for (std::size_t i = 0; i < n; ++i) xs[i] = h[i] = std::bit_cast<float>(static_cast<std::uint32_t>(b0 + i));
            tanh_in_place(h.data(), n, level);
            for (std::size_t i = 0; i < n; ++i) {
                const std::int64_t d = ulps(h[i], static_cast<float>(std::tanh(double(xs[i]))));
                if (d > worst) worst = d, worst_x = xs[i];
            }
        }
        EXPECT_LE(worst, 1) << "level " << int(level) << ", worst at x = " << worst_x;
    }
}

TEST(Tanh, SpecialValuesAndLengths) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float big = std::numeric_limits<float>::max();
    const float tiny = std::numeric_limits<float>::denorm_min();
    struct Case {
        float x, want;
    };
    // From 9.5 on, tanh is within about 1.1e-8 of 1, less than half the spacing of floats just
    // below 1, so exactly 1 is expected. For tiny x the result rounds to x itself, so subnormals
    // must not be flushed to zero.
    const Case cases[] = {{0.0f, 0.0f},   {-0.0f, -0.0f}, {inf, 1.0f},     {-inf, -1.0f}, {big, 1.0f},
                          {-big, -1.0f},  {9.5f, 1.0f},   {-12.0f, -1.0f}, {tiny, tiny},  {-tiny, -tiny},
                          {1e-30f, 1e-30f}, {1.0f, static_cast<float>(std::tanh(1.0))}};
    // Lengths that leave every tail size after 4-, 8- and 16-lane vectors.
    for (Simd level : levels_here()) {
        for (std::size_t n : {1u, 3u, 7u, 15u, 17u, 33u}) {
            std::vector<float> h(n), want(n);
            for (std::size_t i = 0; i < n; ++i) {
                // The 12 cases repeat when the buffer is longer: index 12 is case 0 again.
                const Case& c = cases[i % std::size(cases)];
                h[i] = c.x;
                want[i] = c.want;
            }
            // Replaces the last case with NaN, so for n = 1 the NaN is the whole input. It also
            // shows that a NaN does not disturb the elements before it.
            h[n - 1] = nan;
            tanh_in_place(h.data(), n, level);
            for (std::size_t i = 0; i + 1 < n; ++i) {
                // Bits are compared because 0.0 == -0.0 would hide a lost sign. The NaN slot is
                // left out of this loop and tested with isnan, as its payload is not fixed.
                EXPECT_EQ(std::bit_cast<std::uint32_t>(h[i]), std::bit_cast<std::uint32_t>(want[i]))
                    << "level " << int(level) << ", x = " << cases[i % std::size(cases)].x;
            }
            EXPECT_TRUE(std::isnan(h[n - 1])) << "level " << int(level);
        }
    }
}

TEST(Tanh, EveryLevelGivesTheSameBits) {
    std::vector<float> xs;
    // Runs from 2^-31 up to just below 12, so it covers nearly linear inputs as well as saturated
    // ones.
    for (std::uint32_t b = 0x30000000u; b < 0x41400000u; b += 4099) {
        xs.push_back(std::bit_cast<float>(b));
        xs.push_back(-std::bit_cast<float>(b));
    }
    std::vector<float> base = xs;
    tanh_in_place(base.data(), base.size(), Simd::baseline);
    for (Simd level : levels_here()) {
        std::vector<float> h = xs;
        tanh_in_place(h.data(), h.size(), level);
        for (std::size_t i = 0; i < h.size(); ++i) {
            // Stricter than the one-ulp bound: two levels could each be within one ulp and still
            // differ, which would make results depend on the CPU.
            ASSERT_EQ(std::bit_cast<std::uint32_t>(h[i]), std::bit_cast<std::uint32_t>(base[i]))
                << "level " << int(level) << ", x = " << xs[i];
        }
    }
}

}  // namespace
}  // namespace vestrel::detail
