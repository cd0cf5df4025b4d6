#pragma once
/// The measure by which `PermutationSynthesis::run` ranks SWAP circuits.
#include <compare>
#include <cstdint>
#include <span>

#include "common/model_description.h"
#include "common/result.h"

namespace vestrel {

/// Compared lexicographically: a smaller depth wins, then a smaller SWAP count.
struct SwapMetrics {
    std::uint64_t depth = 0;
    std::uint64_t count = 0;
    friend auto operator<=>(const SwapMetrics&, const SwapMetrics&) = default;
};

/// Depth and count of a SWAP circuit on qubits 0..qubits-1: each SWAP starts one layer
/// after the later of its two qubits' previous SWAPs. Fails with "Invalid qubit " + q for
/// the first qubit outside that range (the first qubit of a SWAP is tested first).
Result<SwapMetrics> permutation_metrics(std::span<const Edge> swaps, std::uint64_t qubits);

}  // namespace vestrel
