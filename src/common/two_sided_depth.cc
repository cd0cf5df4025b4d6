/*
 * Keeps a layer count per qubit for each end and a running maximum of their sums; both ends share
 * the `add` routines, with the two vectors swapped.
 */
#include "common/two_sided_depth.h"

#include <algorithm>

#include "common/error.h"

namespace vestrel {

TwoSidedDepth::TwoSidedDepth(std::size_t qubits) : front_(qubits, 0), back_(qubits, 0) {}

void TwoSidedDepth::add(std::vector<std::uint64_t>& side, const std::vector<std::uint64_t>& other, std::uint64_t a) {
    const std::size_t i = checked_index(a, side.size(), "circuit depth qubits");
    ++side[i];
    // Only qubit i's sum changed, and counts never shrink, so the old maximum covers the rest.
    depth_ = std::max(depth_, side[i] + other[i]);
}

void TwoSidedDepth::add(std::vector<std::uint64_t>& side, const std::vector<std::uint64_t>& other, std::uint64_t a,
                        std::uint64_t b) {
    const std::size_t i = checked_index(a, side.size(), "circuit depth qubits");
    // Both indices are checked before any write, so a throw leaves the counts unchanged.
    const std::size_t j = checked_index(b, side.size(), "circuit depth qubits");
    // Layers 3 and 1 both become 4; with 0 and 2 on the other side, depth is at least 6.
    const std::uint64_t layer = std::max(side[i], side[j]) + 1;
    side[i] = side[j] = layer;
    depth_ = std::max({depth_, layer + other[i], layer + other[j]});
}

std::uint64_t TwoSidedDepth::front_layer(std::uint64_t q) const {
    return front_[checked_index(q, front_.size(), "circuit depth qubits")];
}

std::uint64_t TwoSidedDepth::back_layer(std::uint64_t q) const {
    return back_[checked_index(q, back_.size(), "circuit depth qubits")];
}

}  // namespace vestrel
