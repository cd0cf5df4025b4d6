#include "routing/policy.h"

#include <string>

#include "common/error.h"

namespace vestrel {

RoutingPolicy RoutingPolicy::from_table(std::span<const float> table) {
    require(table.size() == kTableSize, "routing policy table must hold " + std::to_string(kTableSize) +
                                            " floats, not " + std::to_string(table.size()));
    RoutingPolicy p;
    std::size_t at = 0;
    p.w1 = table.subspan(at, kInputs * kHidden);
    at += kInputs * kHidden;
    p.b1 = table.subspan(at, kHidden);
    at += kHidden;
    p.w2 = table.subspan(at, kHidden * kOutputs);
    at += kHidden * kOutputs;
    p.b2 = table.subspan(at, kOutputs);
    return p;
}

std::size_t RoutingPolicy::choose(const EdgeScores& scores) const {
    alignas(64) std::array<float, kHidden> h;
    for (std::size_t j = 0; j < kHidden; ++j) h[j] = b1[j];
    // Inputs are signs, so the first layer only adds or subtracts rows, in input order.
    for (std::size_t i = 0; i < kInputs; ++i) {
        const float s = scores[i];
        if (s == 0.0f) continue;
        const float* row = w1.data() + i * kHidden;
        if (s > 0.0f) {
            for (std::size_t j = 0; j < kHidden; ++j) h[j] += row[j];
        } else {
            for (std::size_t j = 0; j < kHidden; ++j) h[j] -= row[j];
        }
    }
    std::array<float, kOutputs> o{};
    for (std::size_t j = 0; j < kHidden; ++j) {
        // A unit at or below zero contributes only a signed zero, which no comparison sees.
        if (!(h[j] > 0.0f)) continue;
        const float hj = h[j];
        const float* row = w2.data() + j * kOutputs;
        for (std::size_t k = 0; k < kOutputs; ++k) o[k] += hj * row[k];
    }
    std::size_t best = 0;
    float best_value = o[0] + b2[0];
    for (std::size_t k = 1; k < kOutputs; ++k) {
        const float v = o[k] + b2[k];
        // NaN never wins: it loses to any number that follows it.
        if (v > best_value || (best_value != best_value && v == v)) {
            best = k;
            best_value = v;
        }
    }
    return best;
}

}  // namespace vestrel
