#pragma once
/// Permutations of qubit positions: entry i is the value held at position i.
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "common/model_description.h"
#include "common/result.h"

namespace vestrel {

/// True when p holds each of 0..p.size()-1 exactly once.
bool is_permutation(std::span<const std::uint64_t> p);

/// Why `data` is not a permutation of 0..n-1, or success. The text names the first fault
/// (length, an entry out of range, a repeated entry) for a ValueError.
Result<std::monostate> check_permutation(std::span<const std::uint64_t> data, std::uint64_t n);

/// True when data[k] == k for every k.
bool is_identity_permutation(std::span<const std::uint64_t> data);

/// Replaces a true permutation by its inverse (q[p[i]] = i, which is what the stable sort by
/// value gives for a true permutation); `scratch` is work space.
void invert_permutation_in_place(std::vector<std::uint64_t>& data, std::vector<std::uint64_t>& scratch);

}  // namespace vestrel
