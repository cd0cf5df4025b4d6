/*
 * Finds a SWAP circuit's depth in one pass by keeping, for each qubit, the layer of the latest
 * SWAP that touched it.
 */
#include "permutation/metrics.h"

#include <algorithm>
#include <string>
#include <vector>

namespace vestrel {

Result<SwapMetrics> permutation_metrics(std::span<const Edge> swaps, std::uint64_t qubits) {
    std::vector<std::uint64_t> depth(qubits, 0);
    SwapMetrics metrics;
    for (const auto& [a, b] : swaps) {
        if (a >= qubits) return fail("Invalid qubit " + std::to_string(a));
        if (b >= qubits) return fail("Invalid qubit " + std::to_string(b));
        // With depths 2 and 0 on the pair, this SWAP lands in layer 3 and both qubits move to 3.
        const std::uint64_t d = std::max(depth[a], depth[b]) + 1;
        depth[a] = depth[b] = d;
        metrics.depth = std::max(metrics.depth, d);
    }
    metrics.count = swaps.size();
    return metrics;
}

}  // namespace vestrel
