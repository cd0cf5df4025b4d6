#pragma once
/// The shapes in which model descriptions arrive from Python, before they become
/// model records.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vestrel {

/// One `model_info` entry: every value is text, numbers included.
using ModelDescription = std::map<std::string, std::string>;
using ModelDescriptions = std::vector<ModelDescription>;

/// Per-model dictionaries keyed by model name.
template <class V>
using ByModelName = std::map<std::string, V>;

using Edge = std::pair<std::uint64_t, std::uint64_t>;
using Permutation = std::vector<std::uint64_t>;
/// One `act_gates` entry: gate name and its qubits.
using ActionGateEntry = std::pair<std::string, std::vector<std::uint64_t>>;

}  // namespace vestrel
