// The cache behind the rollout loop's reuse of logits: it must return an entry only for the
// very observation stored (never for another with the same hash), keep every entry through
// its growth, and store nothing past its size.
#include "rollout/logit_cache.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vestrel {
namespace {

using Obs = std::vector<std::uint64_t>;

TEST(LogitCache, FindsExactlyWhatWasStored) {
    struct Case {
        const char* what;
        bool same_hash;  // every observation given one hash: lookups must compare contents
    };
    for (const Case c : {Case{"own hashes", false}, Case{"one hash for all", true}}) {
        LogitCache<std::uint64_t> cache(3, 2, 1 << 20);
        const auto hash = [&](const Obs& o) { return c.same_hash ? std::size_t{7} : cache.hash(o); };
        // 300 observations: the table grows several times on the way.
        for (std::uint64_t i = 0; i < 300; ++i) {
            const Obs o = {i, i % 3, 1};
            ASSERT_EQ(cache.find(o, hash(o)), -1) << c.what << " " << i;
            cache.insert(o, hash(o), std::vector<float>{float(i), -float(i)});
        }
        for (std::uint64_t i = 0; i < 300; ++i) {
            const Obs o = {i, i % 3, 1};
            const std::ptrdiff_t e = cache.find(o, hash(o));
            ASSERT_GE(e, 0) << c.what << " " << i;
            EXPECT_EQ(cache.logits(e)[0], float(i)) << c.what;
            EXPECT_EQ(cache.logits(e)[1], -float(i)) << c.what;
        }
        // One value off, in each position: not found.
        for (const Obs& o : {Obs{5, 1, 1}, Obs{5, 2, 0}, Obs{300, 0, 1}}) {
            EXPECT_EQ(cache.find(o, hash(o)), -1) << c.what;
        }
    }
}

TEST(LogitCache, StoresNothingPastItsSize) {
    // An entry takes 4 * 8 + 2 * 4 = 40 bytes: room for two.
    LogitCache<std::uint64_t> cache(4, 2, 80);
    const Obs a = {1, 2, 3, 4}, b = {2, 3, 4, 5}, c = {3, 4, 5, 6};
    for (const Obs& o : {a, b, c}) cache.insert(o, cache.hash(o), std::vector<float>{1.0f, 2.0f});
    EXPECT_GE(cache.find(a, cache.hash(a)), 0);
    EXPECT_GE(cache.find(b, cache.hash(b)), 0);
    EXPECT_EQ(cache.find(c, cache.hash(c)), -1);
}

TEST(LogitCache, FloatObservationsWithATailOfBytes) {
    // Three floats are 12 bytes: the hash reads 8 at a time and the rest one by one.
    LogitCache<float> cache(3, 1, 1 << 10);
    const std::vector<float> x = {0.0f, 1.0f, 1.0f}, y = {0.0f, 1.0f, 0.0f};
    EXPECT_NE(cache.hash(x), cache.hash(y));
    cache.insert(x, cache.hash(x), std::vector<float>{3.0f});
    EXPECT_EQ(cache.find(y, cache.hash(y)), -1);
    EXPECT_EQ(cache.logits(cache.find(x, cache.hash(x)))[0], 3.0f);
}

}  // namespace
}  // namespace vestrel
