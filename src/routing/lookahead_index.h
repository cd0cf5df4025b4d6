#pragma once
/// Fast forms of the two search queries, for the hot loop of a routing run.
///
/// `LookaheadIndex` lists, for every virtual qubit, the look-ahead operations on it (their
/// generation, the other qubit and where it sits). It is rebuilt only when the input DAG
/// changed, since a step that executes nothing leaves every generation as it was; a SWAP
/// updates the places of the two qubits it moves. Scoring a candidate then reads the
/// entries of its two qubits only, instead of every look-ahead operation.
#include <cstdint>
#include <span>
#include <vector>

#include "common/rng.h"
#include "routing/device.h"
#include "routing/graph.h"
#include "routing/lookahead.h"
#include "routing/qubits.h"
#include "routing/stable_graph.h"

namespace vestrel {

class LookaheadIndex {
   public:
    explicit LookaheadIndex(std::uint32_t num_qubits);

    /// Indexes the operations of `gens` under the layout v2p.
    /// Requires: their qubits are below num_qubits.
    void rebuild(const Generations& gens, const QubitMap<VirtualQubit, PhysicalQubit>& v2p);

    /// Follows a SWAP of the physical qubits a and b, already applied to p2v: the
    /// operations on the two qubits that moved see their new places.
    void swapped(PhysicalQubit a, PhysicalQubit b, const QubitMap<PhysicalQubit, VirtualQubit>& p2v);

    /// The score table of `edge_scores` (lookahead.h) for the indexed generations under
    /// the current layout: for each candidate (a, b), the operations on the virtual
    /// qubits at a and at b. An operation on both gains nothing.
    void edge_scores(const Candidates& cands, const QubitMap<PhysicalQubit, VirtualQubit>& p2v,
                     const Device& device, EdgeScores& scores) const;

    /// score_signs(edge_scores(...)) in integers: with small distances every table entry
    /// is a sum of at most 16 integers below 2^20 in size, which floats hold exactly, so
    /// its sign is the sign of the integer sum.
    /// Requires: device.small_distances().
    ScoreSigns edge_signs(const Candidates& cands, const QubitMap<PhysicalQubit, VirtualQubit>& p2v,
                          const Device& device) const;

   private:
    struct Entry {
        std::uint32_t partner_p;  // physical qubit of the operation's other qubit
        std::uint32_t partner_v;  // the other virtual qubit (itself for one qubit)
        std::uint16_t gen;
        std::uint16_t back;       // the partner's entry for the same operation
    };

    /// The entries of virtual qubit v.
    std::span<const Entry> entries_of(VirtualQubit v) const {
        return {entries_.data() + std::size_t{v.value} * Generations::kMaxGenerations, count_[v.value]};
    }
    /// Sets the partner position of every entry that points at the qubit now on p.
    void moved_to(PhysicalQubit p, const QubitMap<PhysicalQubit, VirtualQubit>& p2v);

    // A qubit holds at most one operation per generation (operations on one qubit are
    // chained in the DAG), so each qubit gets a fixed block of kMaxGenerations entries.
    std::vector<std::uint8_t> count_;  // per virtual qubit
    std::vector<Entry> entries_;       // num_qubits blocks
};

/// `candidate_edges` with the shuffle of each generation done lazily: nodes are drawn
/// uniformly from the rest of their generation only as they are read, which yields the
/// same distribution as shuffling every generation first, and leaves the generations in
/// the order read. `stamp` is a scratch buffer of one entry per coupling (any contents)
/// and `epoch` a counter the call advances; together they make duplicate tests O(1).
Candidates shuffled_candidate_edges(Generations& gens, const QubitMap<VirtualQubit, PhysicalQubit>& v2p,
                                    const Device& device, Rng& rng, std::vector<std::uint32_t>& stamp,
                                    std::uint32_t& epoch);

}  // namespace vestrel
