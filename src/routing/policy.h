#pragma once
/// `RoutingPolicy`: the fixed network that picks a candidate slot from the sign of each
/// look-ahead score. 128 sign inputs, 256 ReLU hidden units, 16 slot outputs.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/rng.h"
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
    /// smallest index among equal largest values. Reference evaluation, straight from
    /// the tables.
    std::size_t choose(const EdgeScores& scores) const;
};

/// A RoutingPolicy prepared for fast evaluation: hidden units whose output row is all
/// zero are dropped (they cannot change an output), and the first layer's rows keep
/// only their nonzero weights when that saves work. Skipping a zero weight only skips
/// adding a signed zero, so `choose` picks exactly what RoutingPolicy::choose picks.
/// Built once per call and shared read-only by the workers.
class CompiledPolicy {
   public:
    explicit CompiledPolicy(const RoutingPolicy& policy);
    std::size_t choose(const EdgeScores& scores) const;
    /// The same choice from the signs of the scores.
    std::size_t choose(const ScoreSigns& signs) const;

    /// True when every output k reads slot k alone through one and the same table (the
    /// shape of the trained tables): then the choice depends on which candidates share
    /// the largest value, not on the slots they sit in.
    bool slot_symmetric() const { return slot_symmetric_; }
    /// For a slot-symmetric policy, what choose() does after the candidates were shuffled
    /// uniformly into slots 0 .. count - 1, in distribution, without that shuffle: the
    /// index of a candidate drawn uniformly among those with the largest output, or
    /// `count` (no SWAP) when an empty slot (count < 16) outscores every candidate.
    /// `patterns[c]` is candidate c's sign pattern. Draws only on ties.
    /// Requires: slot_symmetric(), count <= 16.
    std::size_t choose_unshuffled(const std::uint16_t* patterns, std::size_t count, Rng& rng) const;

   private:
    void tabulate_slot_units(const RoutingPolicy& p, const std::vector<std::uint32_t>& live_units);
    void tabulate_outputs();

    struct SparseRow {
        std::uint32_t begin, end;  // range in entries_
    };
    struct Entry {
        std::uint32_t index;
        float value;
    };
    // Units whose first-layer inputs all belong to one slot (its 8 generations) read
    // their pre-activation from a table indexed by that slot's sign pattern (3^8 of
    // them); each entry is accumulated exactly as the other units are: b1 first, then
    // the slot's inputs in increasing order. Units with equal weights share a table.
    static constexpr std::size_t kPatterns = 6561;  // 3^8
    struct SlotUnit {
        std::uint32_t unit;   // index among the live units
        std::uint32_t slot;
        std::uint32_t table;  // offset into slot_tables_
    };
    std::vector<SlotUnit> slot_units_;
    std::vector<float> slot_tables_;
    std::vector<std::uint32_t> other_units_;  // live units evaluated by the rows below
    std::size_t live_ = 0;                 // hidden units kept
    std::vector<float> b1_;                // live_
    std::vector<SparseRow> w1_rows_;       // sparse: per live unit, its nonzero inputs
    std::vector<Entry> w1_entries_;
    std::vector<float> w1_dense_;          // kInputs x live_, used when w1 is dense
    bool w1_sparse_ = true;
    std::vector<float> w2_dense_;          // live_ rows of the 16 outputs
    std::array<float, RoutingPolicy::kOutputs> b2_{};
    // When every unit reads one slot and each output hears units of one slot only, an
    // output is a function of that slot's sign pattern: output k (b2 added) for pattern
    // p is output_tables_[k * kPatterns + p], reading slot output_slot_[k]. Empty when
    // the policy has another shape.
    std::vector<float> output_tables_;
    std::array<std::uint32_t, RoutingPolicy::kOutputs> output_slot_{};
    bool slot_symmetric_ = false;  // output_tables_ rows bitwise equal, output k on slot k, no NaN
};

}  // namespace vestrel
