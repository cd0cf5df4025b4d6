/*
 * Fills the generator's state from a given seed or from system entropy, and keeps one generator
 * per thread.
 */
#include "common/rng.h"

#include <random>

#include "common/error.h"

namespace vestrel {

Rng::Rng(std::uint64_t seed) {
    // splitmix64 spreads any seed (0 included) over the whole state.
    for (auto& word : s_) {
        seed += 0x9E3779B97F4A7C15ULL;
        std::uint64_t z = seed;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        word = z ^ (z >> 31);
    }
}

Rng Rng::from_entropy() {
    std::random_device device;
    // Two draws make the seed: the first is shifted into the upper 32 bits.
    const std::uint64_t seed = (static_cast<std::uint64_t>(device()) << 32) ^ device();
    return Rng(seed);
}

void Rng::zero_bound() { throw InternalError("Rng::below requires a positive bound"); }

Rng& thread_rng() {
    // One instance per thread, so drawing needs no lock.
    thread_local Rng rng = Rng::from_entropy();
    return rng;
}

}  // namespace vestrel
