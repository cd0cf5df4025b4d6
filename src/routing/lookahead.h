#pragma once
/// The two questions a search step asks of the input DAG's look-ahead: which couplings
/// are worth swapping (`candidate_edges`), and how much each would bring every
/// look-ahead generation's operations closer (`edge_scores`).
#include <array>
#include <cstdint>
#include <vector>

#include "routing/device.h"
#include "routing/graph.h"
#include "routing/qubits.h"
#include "routing/stable_graph.h"

namespace vestrel {

inline constexpr std::size_t kMaxCandidates = 16;
inline constexpr std::size_t kScoreCount = kMaxCandidates * Generations::kMaxGenerations;  // 128

/// Up to 16 distinct candidate couplings in a fixed-capacity buffer.
struct Candidates {
    std::array<CouplingIndex, kMaxCandidates> items{};
    std::uint32_t count = 0;
};

/// Score table: entry c * 8 + g belongs to candidate slot c and generation g.
using EdgeScores = std::array<float, kScoreCount>;

/// Sum of 3^g over the set bits g of a byte.
constexpr std::array<std::uint16_t, 256> make_base3() {
    std::array<std::uint16_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b) {
        unsigned v = 0, p = 1;
        for (unsigned g = 0; g < 8; ++g, p *= 3) v += ((b >> g) & 1) * p;
        t[b] = static_cast<std::uint16_t>(v);
    }
    return t;
}
inline constexpr std::array<std::uint16_t, 256> kBase3 = make_base3();
/// The pattern of a slot without any nonzero score: (3^8 - 1) / 2, every digit 1.
inline constexpr std::uint16_t kPatternBase = 3280;

/// A slot's sign pattern from its positive and nonzero bits (bit g for generation g): a
/// base-3 number whose digit g is 0, 1 or 2 for a negative, zero or positive score.
inline std::uint16_t sign_pattern(std::uint32_t positive, std::uint32_t nonzero) {
    return static_cast<std::uint16_t>(kPatternBase + kBase3[positive & 0xff] - kBase3[nonzero & ~positive & 0xff]);
}

/// The signs of a score table, which is all the policy reads: bit i of word i / 64
/// (i = c * 8 + g) is set in `nonzero` when entry i != 0, in `positive` when it is > 0;
/// and the same signs as one sign_pattern per slot.
struct ScoreSigns {
    std::uint64_t nonzero[2] = {0, 0};
    std::uint64_t positive[2] = {0, 0};
    std::array<std::uint16_t, kMaxCandidates> pattern = all_zero();

   private:
    static constexpr std::array<std::uint16_t, kMaxCandidates> all_zero() {
        std::array<std::uint16_t, kMaxCandidates> p{};
        p.fill(kPatternBase);
        return p;
    }
};

/// The signs of `scores`.
ScoreSigns score_signs(const EdgeScores& scores);

/// Couplings touching the physical qubits of the look-ahead operations: generations in
/// order, nodes in order, q0's couplings then paired_qubit's, each coupling once, at most 16.
/// Requires: every operation's qubits are below v2p.size().
Candidates candidate_edges(const StableGraph& graph, const Generations& gens,
                           const QubitMap<VirtualQubit, PhysicalQubit>& v2p, const Device& device);

/// Fills `scores` (entry c * 8 + g) with the sum, over the operations of generation g,
/// of the distance that swapping candidate c removes between the operation's physical
/// qubits (negative when it adds distance). Slots without candidate or generation stay 0.
/// `qubit_slots` is a scratch buffer of device.num_qubits() zeros, left as it was found.
/// Requires: device.has_distances().
void edge_scores(const StableGraph& graph, const Generations& gens, const Candidates& cands,
                 const QubitMap<VirtualQubit, PhysicalQubit>& v2p, const Device& device,
                 std::vector<std::uint16_t>& qubit_slots, EdgeScores& scores);

/// The gain of swapping the coupling (a, b) for an operation on physical (p0, p1):
/// distance before minus distance after, by the first matching rule.
inline std::int64_t swap_gain(const Device& d, PhysicalQubit a, PhysicalQubit b, PhysicalQubit p0,
                              PhysicalQubit p1) {
    // Differences of two 32-bit distances fit in 64 bits whatever the caller's table holds.
    const auto dist = [&](PhysicalQubit x, PhysicalQubit y) { return static_cast<std::int64_t>(d.dist(x, y)); };
    if (a == p0 && b != p1) return dist(a, p1) - dist(b, p1);
    if (b == p0 && a != p1) return dist(b, p1) - dist(a, p1);
    if (a == p1 && b != p0) return dist(a, p0) - dist(b, p0);
    if (b == p1 && a != p0) return dist(b, p0) - dist(a, p0);
    return 0;
}

}  // namespace vestrel
