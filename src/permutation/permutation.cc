/*
 * Checks, recognizes and inverts permutations stored as index vectors. check_permutation does the
 * validation and words the failure, and is_permutation reduces it to a yes or no.
 */
#include "permutation/permutation.h"

#include "common/error.h"

#include <vector>

namespace vestrel {

bool is_permutation(std::span<const std::uint64_t> p) { return check_permutation(p, p.size()).ok(); }

namespace {
std::string expectation(std::uint64_t n) {
    // Handled apart because n - 1 would wrap around for an unsigned 0.
    if (n == 0) return "data must be empty for a model of 0 qubits";
    return "data must be a permutation of 0.." + std::to_string(n - 1);
}
}  // namespace

Result<std::monostate> check_permutation(std::span<const std::uint64_t> data, std::uint64_t n) {
    if (data.size() != n) {
        return fail(expectation(n) + " (" + std::to_string(n) + " entries), but it has " +
                    std::to_string(data.size()) + " entries");
    }
    std::vector<bool> seen(data.size(), false);
    for (std::size_t i = 0; i < data.size(); ++i) {
        const std::uint64_t v = data[i];
        // Must precede the lookup, since seen has only n entries.
        if (v >= n) {
            return fail(expectation(n) + ", but entry " + std::to_string(i) + " is " + std::to_string(v));
        }
        if (seen[v]) {
            return fail(expectation(n) + ", but " + std::to_string(v) + " appears more than once");
        }
        seen[v] = true;
    }
    // With n entries, all in range and none repeated, each value occurs exactly once.
    return std::monostate{};
}

bool is_identity_permutation(std::span<const std::uint64_t> data) {
    for (std::size_t k = 0; k < data.size(); ++k) {
        if (data[k] != k) return false;
    }
    return true;
}

void invert_permutation_in_place(std::vector<std::uint64_t>& data, std::vector<std::uint64_t>& scratch) {
    scratch.resize(data.size());
    // For {2, 0, 1} this writes scratch[2] = 0, scratch[0] = 1 and scratch[1] = 2, giving {1, 2,
    // 0}. Writing into data directly would overwrite entries still to be read.
    for (std::size_t i = 0; i < data.size(); ++i) scratch[checked_index(data[i], data.size(), "permutation")] = i;
    data.swap(scratch);
}

}  // namespace vestrel
