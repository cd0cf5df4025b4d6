#pragma once
/// Fast forms of the two search queries, for the hot loop of a routing run.
///
/// `LookaheadIndex` lists, for every virtual qubit, the look-ahead operations on it (their
/// generation, the other qubit and where it sits): a qubit holds at most one operation
/// per generation (operations on one qubit are chained in the DAG), so each qubit has one
/// slot per generation and a mask of the slots in use. The look-ahead window (window.h)
/// adds and removes single operations as the input DAG changes; a SWAP updates the places
/// of the two qubits it moves. Scoring a candidate then reads the entries of its two
/// qubits only, instead of every look-ahead operation.
#include <bit>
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
    /// Throws InternalError when a qubit holds two operations of one generation.
    /// Requires: their qubits are below num_qubits.
    void rebuild(const Generations& gens, const QubitMap<VirtualQubit, PhysicalQubit>& v2p);
    /// Adds the operation on q in generation g under the layout v2p. Throws InternalError
    /// when one of its qubits already holds an operation of generation g.
    void add(OpQubits q, std::uint32_t g, const QubitMap<VirtualQubit, PhysicalQubit>& v2p);
    /// Removes the operation on q in generation g. Requires: it was added.
    void remove(OpQubits q, std::uint32_t g);

    /// Follows a SWAP of the physical qubits a and b, already applied to p2v: the
    /// operations on the two qubits that moved see their new places.
    void swapped(PhysicalQubit a, PhysicalQubit b, const QubitMap<PhysicalQubit, VirtualQubit>& p2v);

    /// The score table of `edge_scores` (lookahead.h) for the indexed generations under
    /// the current layout: for each candidate (a, b), the operations on the virtual
    /// qubits at a and at b. An operation on both gains nothing.
    void edge_scores(const Candidates& cands, const QubitMap<PhysicalQubit, VirtualQubit>& p2v,
                     const Device& device, EdgeScores& scores) const;

    /// score_signs(edge_scores(...)) in integers: every table entry is a sum of two byte
    /// gains (Device::gain_row), which floats hold exactly, so its sign is the sign of the
    /// integer sum; an empty slot reads the zero at the rows' empty place. Computed afresh
    /// for every candidate: about half of them change with every SWAP, and keeping the
    /// others costs as much as it saves.
    /// Requires: device.has_gain_rows().
    ScoreSigns edge_signs(const Candidates& cands, const QubitMap<PhysicalQubit, VirtualQubit>& p2v,
                          const Device& device) const;

    /// Whether edge_signs sums with AVX2 (where the CPU has it; the same integer sums as
    /// the scalar loop). For tests, which run both; not while other threads route.
    static void use_vector_signs(bool on);
    static bool cpu_has_vector_signs();

   private:
    static constexpr std::uint32_t G = Generations::kMaxGenerations;
    static_assert(G == 8, "a qubit's slots in use are one byte");
    /// Slot g of virtual qubit v: the operation of generation g on v, seen from v. Two
    /// arrays, so that a qubit's 8 partner places are one 32-byte read.
    std::size_t slot(std::uint32_t v, std::uint32_t g) const { return std::size_t{v} * G + g; }
    /// Calls f(g, slot index) for every operation on virtual qubit v.
    template <class F>
    void for_each_slot(std::uint32_t v, F&& f) const {
        for (std::uint32_t m = used_[v]; m != 0; m &= m - 1) {
            const auto g = static_cast<std::uint32_t>(std::countr_zero(m));
            f(g, slot(v, g));
        }
    }
    /// Sets the partner place of every slot that points at the qubit now on p.
    void moved_to(PhysicalQubit p, const QubitMap<PhysicalQubit, VirtualQubit>& p2v);
    /// The signs of one coupling: positive in the low byte, nonzero in the high byte.
    std::uint16_t coupling_signs(CouplingIndex k, const QubitMap<PhysicalQubit, VirtualQubit>& p2v,
                                 const Device& device) const;

    std::uint32_t empty_place_;           // partner place of an empty slot: num_qubits
    std::vector<std::uint32_t> used_;     // per virtual qubit: bit g set when slot g holds an operation
    std::vector<std::uint32_t> partner_p_;  // per slot: physical qubit of the operation's other qubit
    std::vector<std::uint32_t> partner_v_;  // per slot: the other virtual qubit (itself for one qubit)
    static bool vector_signs_;
};

/// `candidate_edges` with every generation shuffled first, in distribution. A generation
/// whose operations cannot bring more couplings than the list has room for (2 qubits
/// times the device's largest degree each) is read as it stands, without drawing: all
/// its couplings are taken whatever the order. Any other is shuffled lazily: nodes are
/// drawn uniformly from the rest of their generation only as they are read, which yields
/// the same distribution as shuffling it first, and leaves it in the order read. `stamp` is a scratch buffer of one entry per coupling (any contents)
/// and `epoch` a counter the call advances; together they make duplicate tests O(1).
Candidates shuffled_candidate_edges(Generations& gens, const QubitMap<VirtualQubit, PhysicalQubit>& v2p,
                                    const Device& device, Rng& rng, std::vector<std::uint32_t>& stamp,
                                    std::uint32_t& epoch);

}  // namespace vestrel
