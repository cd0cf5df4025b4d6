#pragma once
/// Random numbers for rollouts, shuffles and routing runs.
///
/// The core never creates a generator on its own: every function that draws takes an
/// `Rng&`. The boundary passes `thread_rng()` (seeded from the operating system); tests
/// pass `Rng(seed)` so that every run can be reproduced.
#include <cstdint>
#include <iterator>
#include <utility>

namespace vestrel {

/// xoshiro256** seeded through splitmix64: fast, small state, good statistical quality.
class Rng {
   public:
    explicit Rng(std::uint64_t seed);
    /// A generator seeded from operating-system entropy.
    static Rng from_entropy();

    std::uint64_t next_u64() {
        const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
        const std::uint64_t t = s_[1] << 17;
        s_[2] ^= s_[0];
        s_[3] ^= s_[1];
        s_[1] ^= s_[2];
        s_[0] ^= s_[3];
        s_[2] ^= t;
        s_[3] = rotl(s_[3], 45);
        return result;
    }
    std::uint32_t next_u32() { return static_cast<std::uint32_t>(next_u64() >> 32); }

    /// Uniform integer in [0, bound). Requires: bound > 0. Unbiased (Lemire's method).
    /// Inline: the router draws several times per search step.
    std::uint64_t below(std::uint64_t bound) {
        if (bound == 0) zero_bound();
        // Lemire: multiply into 128 bits, reject the few low products that would bias.
        U128 m = static_cast<U128>(next_u64()) * bound;
        auto low = static_cast<std::uint64_t>(m);
        if (low < bound) {
            const std::uint64_t threshold = -bound % bound;
            while (low < threshold) {
                m = static_cast<U128>(next_u64()) * bound;
                low = static_cast<std::uint64_t>(m);
            }
        }
        return static_cast<std::uint64_t>(m >> 64);
    }

    /// Fair coin: the sign bit of a fresh random 32-bit word.
    bool coin() { return (next_u32() >> 31) != 0; }

    /// Uniform float k / 2^23 for a uniform integer k in [0, 2^23).
    float unit_f32() { return static_cast<float>(next_u64() >> 41) * (1.0f / 8388608.0f); }

    /// Uniform Fisher-Yates shuffle.
    template <class It>
    void shuffle(It first, It last) {
        const auto n = static_cast<std::uint64_t>(std::distance(first, last));
        for (std::uint64_t i = n; i > 1; --i) {
            const std::uint64_t j = below(i);
            using std::swap;
            swap(first[static_cast<std::ptrdiff_t>(i - 1)], first[static_cast<std::ptrdiff_t>(j)]);
        }
    }

    /// A seed for a child generator (one per worker), drawn from this stream.
    std::uint64_t split_seed() { return next_u64(); }

   private:
    __extension__ using U128 = unsigned __int128;  // a GCC/Clang extension, hence the marker
    [[noreturn]] static void zero_bound();
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::uint64_t s_[4];
};

/// The calling thread's generator, created on first use from operating-system entropy.
Rng& thread_rng();

}  // namespace vestrel
