#pragma once
/// The fixed catalogue of linear-function models: for each `model_id` 0..28 its qubit
/// count, its coupling tree and its action slots. The networks themselves come from
/// model files (models.h); these tables say what their outputs mean.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace vestrel {

inline constexpr std::size_t LINEAR_MODEL_COUNT = 29;
/// Slots per model: enough for both directions of the 8 edges of a 9-qubit tree, plus one.
inline constexpr std::size_t LINEAR_ACTION_SLOTS = 17;
inline constexpr std::size_t LINEAR_MAX_EDGES = 8;

/// A row operation (control c, target t): row t becomes row t XOR row c.
using LinearAction = std::pair<std::uint64_t, std::uint64_t>;
using LinearTree = std::array<LinearAction, LINEAR_MAX_EDGES>;  // n - 1 edges, then (0, 0)

inline constexpr std::array<std::uint64_t, LINEAR_MODEL_COUNT> LINEAR_MODEL_QUBITS = {
    3, 4, 4, 5, 5, 6, 6, 6, 7, 7, 7, 7, 7, 8, 8, 8, 8, 8, 8, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};

/// The coupling tree of each model: n - 1 edges (a, b) with a < b.
inline constexpr std::array<LinearTree, LINEAR_MODEL_COUNT> LINEAR_MODEL_EDGES = {{
    {{{0, 2}, {1, 2}}},
    {{{0, 1}, {0, 3}, {2, 3}}},
    {{{0, 3}, {1, 3}, {2, 3}}},
    {{{0, 1}, {1, 2}, {2, 3}, {3, 4}}},
    {{{0, 2}, {1, 2}, {2, 3}, {3, 4}}},
    {{{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}},
    {{{0, 2}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}},
    {{{0, 1}, {1, 3}, {2, 3}, {3, 4}, {4, 5}}},
    {{{0, 1}, {1, 3}, {2, 3}, {3, 4}, {4, 5}, {5, 6}}},
    {{{0, 2}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {4, 6}}},
    {{{0, 1}, {1, 2}, {2, 4}, {3, 6}, {4, 5}, {5, 6}}},
    {{{0, 2}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}}},
    {{{0, 1}, {1, 2}, {2, 3}, {2, 5}, {3, 4}, {5, 6}}},
    {{{0, 1}, {1, 3}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}}},
    {{{0, 2}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {4, 6}, {6, 7}}},
    {{{0, 1}, {1, 3}, {2, 4}, {3, 5}, {4, 7}, {5, 6}, {6, 7}}},
    {{{0, 2}, {1, 2}, {2, 3}, {3, 5}, {4, 7}, {5, 6}, {6, 7}}},
    {{{0, 1}, {1, 2}, {2, 3}, {3, 4}, {3, 6}, {4, 5}, {6, 7}}},
    {{{0, 1}, {1, 2}, {2, 4}, {3, 6}, {4, 5}, {4, 7}, {5, 6}}},
    {{{0, 1}, {1, 3}, {2, 4}, {3, 5}, {4, 7}, {5, 6}, {6, 7}, {7, 8}}},
    {{{0, 1}, {1, 3}, {2, 4}, {3, 5}, {4, 7}, {5, 6}, {5, 8}, {6, 7}}},
    {{{0, 2}, {1, 2}, {2, 3}, {3, 5}, {4, 7}, {5, 6}, {6, 7}, {7, 8}}},
    {{{0, 1}, {1, 3}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {5, 7}, {7, 8}}},
    {{{0, 2}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {4, 7}, {5, 6}, {7, 8}}},
    {{{0, 2}, {1, 2}, {2, 3}, {3, 5}, {4, 7}, {5, 6}, {5, 8}, {6, 7}}},
    {{{0, 1}, {1, 4}, {2, 3}, {2, 5}, {4, 6}, {5, 8}, {6, 7}, {7, 8}}},
    {{{0, 2}, {1, 2}, {2, 4}, {3, 5}, {4, 6}, {5, 8}, {6, 7}, {7, 8}}},
    {{{0, 2}, {1, 3}, {2, 4}, {3, 6}, {4, 5}, {4, 7}, {5, 6}, {7, 8}}},
    {{{0, 1}, {1, 2}, {2, 4}, {3, 6}, {4, 5}, {4, 7}, {5, 6}, {7, 8}}},
}};

namespace detail {
// Both directions of every edge, sorted by (first, second); unused slots stay (0, 0).
constexpr std::array<std::array<LinearAction, LINEAR_ACTION_SLOTS>, LINEAR_MODEL_COUNT> linear_actions() {
    std::array<std::array<LinearAction, LINEAR_ACTION_SLOTS>, LINEAR_MODEL_COUNT> all{};
    for (std::size_t m = 0; m < LINEAR_MODEL_COUNT; ++m) {
        const std::size_t edges = LINEAR_MODEL_QUBITS[m] - 1;
        for (std::size_t e = 0; e < edges; ++e) {
            const auto [a, b] = LINEAR_MODEL_EDGES[m][e];
            all[m][2 * e] = {a, b};
            all[m][2 * e + 1] = {b, a};
        }
        std::sort(all[m].begin(), all[m].begin() + static_cast<std::ptrdiff_t>(2 * edges));
    }
    return all;
}
}  // namespace detail

/// Slot index = network output index. The first 2(n - 1) slots are the model's actions;
/// the rest, including the one picked by the last output (index 2n - 2), are (0, 0),
/// which the rollout treats as no move.
inline constexpr std::array<std::array<LinearAction, LINEAR_ACTION_SLOTS>, LINEAR_MODEL_COUNT>
    LINEAR_MODEL_ACTIONS = detail::linear_actions();

}  // namespace vestrel
