#pragma once
/// `LookaheadWindow`: the look-ahead generations of a routing run's input DAG, kept
/// current as operations leave it instead of peeked again after every step.
///
/// A node's generation is its level, the length of the longest path to it from the
/// front, and the window holds the levels below 8 (what peek_generations returns). When
/// front operations go, only their successors' levels can drop, by recomputing from their
/// remaining predecessors and following each change to the successors; the wave stops
/// where levels stay as they were, at the latest where they stay at 8 or more. A step
/// then costs what changed, not the 8 generations. The window also keeps the search's
/// `LookaheadIndex` current, operation by operation.
#include <cstdint>
#include <span>
#include <vector>

#include "routing/adjacency.h"
#include "routing/dag.h"
#include "routing/graph.h"
#include "routing/lookahead_index.h"
#include "routing/qubits.h"

namespace vestrel {

class LookaheadWindow {
   public:
    /// Peeks the generations of `dag` and indexes them under the layout v2p. `edges` is
    /// the adjacency of `dag` as it was before any of its nodes went (DagAdjacency), and
    /// stays with the window until the next reset.
    void reset(const TwoQubitDAG& dag, const DagAdjacency& edges, const QubitMap<VirtualQubit, PhysicalQubit>& v2p,
               LookaheadIndex& index);

    /// Follows the execution of `executed` (front operations now gone from `dag`) whose
    /// successors are among `touched`: generations and index as a fresh peek and rebuild
    /// under the layout v2p would make them (the order within a generation aside).
    void executed(const TwoQubitDAG& dag, std::span<const NodeId> executed, std::span<const NodeId> touched,
                  const QubitMap<VirtualQubit, PhysicalQubit>& v2p, LookaheadIndex& index);

    Generations& generations() { return gens_; }
    const Generations& generations() const { return gens_; }

   private:
    static constexpr std::uint8_t kOutside = Generations::kMaxGenerations;  // level 8 or more
    // A node gone from the DAG: (kGone + 1) & 0xff is 0, what it adds to a successor's level.
    static constexpr std::uint8_t kGone = 0xff;

    std::uint8_t level_from_predecessors(NodeId n) const;

    const DagAdjacency* edges_ = nullptr;
    Generations gens_;
    std::vector<std::uint8_t> level_;  // by node id, capped at kOutside; kGone once gone
    std::vector<OpQubits> qubits_;     // by node id, valid while the node is in the window
    std::vector<NodeId> work_;
};

}  // namespace vestrel
