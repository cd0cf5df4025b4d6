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
    LookaheadIndex(std::uint32_t num_qubits, std::size_t num_couplings);

    /// Indexes the operations of `gens` under the layout v2p; kept signs are dropped.
    /// Requires: their qubits are below num_qubits.
    void rebuild(const Generations& gens, const QubitMap<VirtualQubit, PhysicalQubit>& v2p);

    /// Follows a SWAP of the physical qubits a and b, already applied to p2v: the
    /// operations on the two qubits that moved see their new places, and the signs kept
    /// for couplings whose score may have changed are dropped.
    void swapped(PhysicalQubit a, PhysicalQubit b, const QubitMap<PhysicalQubit, VirtualQubit>& p2v,
                 const Device& device);

    /// The score table of `edge_scores` (lookahead.h) for the indexed generations under
    /// the current layout: for each candidate (a, b), the operations on the virtual
    /// qubits at a and at b. An operation on both gains nothing.
    void edge_scores(const Candidates& cands, const QubitMap<PhysicalQubit, VirtualQubit>& p2v,
                     const Device& device, EdgeScores& scores) const;

    /// score_signs(edge_scores(...)) in integers: with small distances every table entry
    /// is a sum of at most 16 integers below 2^20 in size, which floats hold exactly, so
    /// its sign is the sign of the integer sum. A coupling's signs are kept until a
    /// rebuild or a SWAP that can change them: a coupling's score reads the qubits on its
    /// two ends and where their partners sit, so a SWAP of (a, b) changes only couplings
    /// touching a, b or a partner of the two qubits that moved. (Keeping them across a
    /// rebuild for qubits whose operations stayed the same cost as much as it saved.)
    /// Requires: device.small_distances(); p2v changed only through swapped() since the
    /// last rebuild.
    ScoreSigns edge_signs(const Candidates& cands, const QubitMap<PhysicalQubit, VirtualQubit>& p2v,
                          const Device& device);

   private:
    /// One look-ahead operation seen from one of its qubits, in 8 bytes.
    struct Entry {
        std::uint32_t partner_p;  // physical qubit of the operation's other qubit
        // The other virtual qubit (itself for one qubit) << 6 | the partner's entry for
        // the same operation << 3 | the generation.
        std::uint32_t key;
        std::uint32_t gen() const { return key & 7; }
        std::uint32_t back() const { return (key >> 3) & 7; }
        std::uint32_t partner_v() const { return key >> 6; }
        static Entry make(std::uint32_t partner_p, std::uint32_t partner_v, std::uint32_t back, std::uint32_t gen) {
            return Entry{partner_p, partner_v << 6 | back << 3 | gen};
        }
    };
    static_assert(Generations::kMaxGenerations == 8, "an entry packs generations and entry indices in 3 bits");

    /// The entries of virtual qubit v.
    std::span<const Entry> entries_of(VirtualQubit v) const {
        return {entries_.data() + std::size_t{v.value} * Generations::kMaxGenerations, count_[v.value]};
    }
    /// Sets the partner position of every entry that points at the qubit now on p.
    void moved_to(PhysicalQubit p, const QubitMap<PhysicalQubit, VirtualQubit>& p2v);
    /// Drops the kept signs of the couplings touching p.
    void forget(PhysicalQubit p, const Device& device) {
        for (const CouplingIndex k : device.qubit_edges(p)) signs_at_[k.value] = 0;
    }
    /// The signs of one coupling: positive in the low byte, nonzero in the high byte.
    std::uint16_t coupling_signs(Coupling k, const QubitMap<PhysicalQubit, VirtualQubit>& p2v,
                                 const Device& device) const;

    // A qubit holds at most one operation per generation (operations on one qubit are
    // chained in the DAG), so each qubit gets a fixed block of kMaxGenerations entries.
    std::vector<std::uint32_t> count_;  // per virtual qubit (not bytes: byte stores alias everything)
    std::vector<Entry> entries_;       // num_qubits blocks
    // Kept signs per coupling, valid where signs_at_ equals rebuilds_ (counted from 1;
    // 0 marks dropped signs).
    struct Signs {
        std::uint16_t bits;     // positive in the low byte, nonzero in the high byte
        std::uint16_t pattern;  // sign_pattern of the same
    };
    std::vector<Signs> signs_;
    std::vector<std::uint32_t> signs_at_;
    std::uint32_t rebuilds_ = 0;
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
