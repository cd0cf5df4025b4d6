/*
 * Inverts by sorting the indices by the value each maps to: P = {2, 0, 1} gives {1, 2, 0}.
 */
#include "common/inverse_permutation.h"

#include <algorithm>
#include <numeric>

namespace vestrel {

Permutation inverse_permutation(const Permutation& p) {
    Permutation inverse(p.size());
    std::iota(inverse.begin(), inverse.end(), std::uint64_t{0});
    std::stable_sort(inverse.begin(), inverse.end(), [&p](std::uint64_t a, std::uint64_t b) { return p[a] < p[b]; });
    return inverse;
}

}  // namespace vestrel
