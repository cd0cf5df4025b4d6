/*
 * Raises the key a partly built circuit already has by the least that its unfinished tableau still
 * forces. A breadth-first search first fills a table of hop counts between qubits along the
 * model's "cx" edges. The scan over the tableau then reads that table for each coupled pair and
 * combines the hops with the layers already stacked at both ends. Depths and counts are raised
 * separately, and a tableau without off-diagonal cells leaves the key as it was.
 */
#include "clifford/remaining_bound.h"

#include <algorithm>
#include <cstddef>
#include <deque>
#include <limits>
#include <vector>

#include "common/error.h"

namespace vestrel {
namespace {

// Marks a pair not reached yet. It must not get into a sum, where it would wrap around, so `at`
// replaces it with 1.
constexpr std::uint64_t kFar = std::numeric_limits<std::uint64_t>::max();

// The longest chain through the middle from qubit i to j or from j to i that `d` middle
// gates make, continuing the chains that end at the two ends' gates on those qubits.
std::uint64_t through(const TwoSidedDepth& layers, std::uint64_t i, std::uint64_t j, std::uint64_t d) {
    // Which way the chain runs is unknown, so only the cheaper direction is certain. With front
    // layers 3 and 1, back layers 0 and 2 and d = 2, the sums are 3 + 2 and 1 + 0, giving 3.
    return d + std::min(layers.front_layer(i) + layers.back_layer(j), layers.front_layer(j) + layers.back_layer(i));
}

}  // namespace

CxDistances::CxDistances(std::uint64_t n, std::span<const Op> ops) : n_(n), dist_(n * n, kFar) {
    std::vector<std::vector<std::uint64_t>> next(n);
    for (const Op& op : ops) {
        // The range test also protects the indexing of `next` below.
        if (op.kind != Op::Kind::CX || op.q0 >= n || op.q1 >= n || op.q0 == op.q1) continue;
        next[op.q0].push_back(op.q1);
        next[op.q1].push_back(op.q0);
    }
    for (std::uint64_t s = 0; s < n; ++s) {
        std::uint64_t* row = dist_.data() + s * n;
        row[s] = 0;
        std::deque<std::uint64_t> queue{s};
        while (!queue.empty()) {
            const std::uint64_t q = queue.front();
            queue.pop_front();
            for (const std::uint64_t r : next[q]) {
                // Edges all cost one gate, so the first visit gives the shortest distance and
                // later ones are skipped.
                if (row[r] != kFar) continue;
                row[r] = row[q] + 1;
                queue.push_back(r);
            }
        }
    }
}

std::uint64_t CxDistances::at(std::uint64_t i, std::uint64_t j) const {
    const std::size_t a = checked_index(i, n_, "CX distance qubits");
    const std::size_t b = checked_index(j, n_, "CX distance qubits");
    const std::uint64_t d = dist_[a * n_ + b];
    return d == kFar ? 1 : d;
}

CircuitMetrics key_with_remaining(const MetricsBound& bound, const CliffordTableau& tableau,
                                  const CxDistances& distances) {
    const std::uint64_t n = tableau.n();
    require(distances.n() == n, "remaining bound: distances on ", distances.n(), " qubits for a tableau on ", n);
    CircuitMetrics key = bound.key();
    const auto cells = tableau.cells();
    const TwoSidedDepth& cx = bound.cx_layers();
    const TwoSidedDepth& all = bound.all_layers();
    const auto couples = [&](std::uint64_t i, std::uint64_t j) { return cells[i * n + j] != 0 || cells[j * n + i] != 0; };
    std::uint64_t chain = 0, touched = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        bool needs_cx = false;
        for (std::uint64_t j = 0; j < n; ++j) {
            if (j == i || !couples(i, j)) continue;
            // Set before the skip below, so a qubit coupled only to lower-numbered ones still
            // counts as touched.
            needs_cx = true;
            if (j < i) continue;  // each pair once
            const std::uint64_t d = distances.at(i, j);
            chain = std::max(chain, d);
            key.cx_depth = std::max(key.cx_depth, through(cx, i, j, d));
            key.depth = std::max(key.depth, through(all, i, j, d));
        }
        if (!needs_cx) continue;
        ++touched;
        key.cx_depth = std::max(key.cx_depth, cx.front_layer(i) + 1 + cx.back_layer(i));
        key.depth = std::max(key.depth, all.front_layer(i) + 1 + all.back_layer(i));
    }
    // One "cx" touches two qubits, so 5 touched qubits need at least 3 gates. The same gates may
    // also form the chain, hence the maximum and not the sum.
    const std::uint64_t more = std::max(chain, (touched + 1) / 2);
    key.cx_count += more;
    key.gate_count += more;
    return key;
}

}  // namespace vestrel
