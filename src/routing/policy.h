#pragma once
/// `RoutingPolicy`: the fixed network that picks a candidate slot from the sign of each
/// look-ahead score. 128 sign inputs, 256 ReLU hidden units, 16 slot outputs.
#include <array>
#include <cstddef>
#include <span>

#include "routing/lookahead.h"

namespace vestrel {

struct RoutingPolicy {
    static constexpr std::size_t kInputs = kScoreCount;  // 128
    static constexpr std::size_t kHidden = 256;
    static constexpr std::size_t kOutputs = kMaxCandidates;  // 16
    /// Floats in a whole table: W1, b1, W2, b2 back to back.
    static constexpr std::size_t kTableSize = kInputs * kHidden + kHidden + kHidden * kOutputs + kOutputs;  // 37,136

    std::span<const float> w1;  // kInputs rows of kHidden: row i belongs to input i
    std::span<const float> b1;  // kHidden
    std::span<const float> w2;  // kHidden rows of kOutputs: row j belongs to hidden unit j
    std::span<const float> b2;  // kOutputs

    /// Splits a table laid out as W1, b1, W2, b2. Throws InternalError unless it holds
    /// exactly kTableSize floats.
    static RoutingPolicy from_table(std::span<const float> table);

    /// The slot (0 .. 15) with the largest output for the signs of `scores`; the
    /// smallest index among equal largest values. Only inputs with a nonzero sign touch
    /// the first layer, and only active hidden units the second.
    std::size_t choose(const EdgeScores& scores) const;
};

}  // namespace vestrel
