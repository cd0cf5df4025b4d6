// MetricsBound (and the TwoSidedDepth under it) against metrics_from_circuit on random circuits
// grown at both ends: exact once complete, never above the finished circuit's key before.
#include "clifford/metrics_bound.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clifford/fieldwise.h"
#include "common/error.h"
#include "common/rng.h"

namespace vestrel {
namespace {

Gate random_gate(std::uint64_t n, Rng& rng) {
    const std::uint64_t a = rng.below(n), b = (a + 1 + rng.below(n - 1)) % n;
    switch (rng.below(4)) {
        case 0: return {GateName::H, {a, 0}, {0, 0}};
        case 1: return {GateName::S, {a, 0}, {0, 0}};
        case 2: return {GateName::RZ, {a, 0}, {3, 1}};  // counts for nothing
        default: return {GateName::CX, {a, b}, {0, 0}};
    }
}

std::vector<Gate> joined(std::vector<Gate> front, const std::vector<Gate>& back) {
    front.insert(front.end(), back.rbegin(), back.rend());
    return front;
}

using fixtures::fieldwise_at_most;

TEST(MetricsBound, ExactWhenCompleteAndALowerBoundBefore) {
    const std::uint64_t seed = 4242;
    Rng rng(seed);
    for (int trial = 0; trial < 300; ++trial) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " trial " + std::to_string(trial));
        const std::uint64_t n = 2 + rng.below(7);
        const std::uint64_t length = rng.below(60);
        // The order in which gates join either end; the finished circuit is fixed first.
        std::vector<std::pair<bool, Gate>> additions;
        for (std::uint64_t k = 0; k < length; ++k) additions.emplace_back(rng.coin(), random_gate(n, rng));
        std::vector<Gate> front, back;
        for (const auto& [at_front, g] : additions) (at_front ? front : back).push_back(g);
        const CircuitMetrics final_key = metrics_from_circuit(joined(front, back), n);

        MetricsBound bound(n);
        std::vector<Gate> f, b;
        for (const auto& [at_front, g] : additions) {
            (at_front ? f : b).push_back(g);
            at_front ? bound.add_front(g) : bound.add_back(g);
            EXPECT_EQ(bound.key(), metrics_from_circuit(joined(f, b), n));
            EXPECT_TRUE(fieldwise_at_most(bound.key(), final_key));
        }
    }
}

TEST(MetricsBound, RefusesQubitsBeyondItsWidth) {
    MetricsBound bound(3);
    EXPECT_THROW(bound.add_front({GateName::CX, {0, 3}, {0, 0}}), InternalError);
    EXPECT_THROW(bound.add_back({GateName::H, {5, 0}, {0, 0}}), InternalError);
    bound.add_front({GateName::RZ, {7, 0}, {0, 1}});  // not counted, so not inspected
    EXPECT_EQ(bound.key(), CircuitMetrics{});
}

}  // namespace
}  // namespace vestrel
