#pragma once
/// `DagAdjacency`: the predecessors and successors of every node of a routing run's
/// input DAG in two flat arrays, built once per call and shared read-only by its runs.
///
/// A run only takes nodes out of its input DAG, never adds any, so the edges of the DAG
/// as it was at the start stay a superset of the live ones: a successor of a live node is
/// live (it runs later), and a reader that needs live predecessors only skips the gone
/// ones. Reading a node's neighbours is then one contiguous read instead of a walk along
/// linked edge records.
#include <cstdint>
#include <span>
#include <vector>

#include "routing/stable_graph.h"

namespace vestrel {

class DagAdjacency {
   public:
    DagAdjacency() = default;
    /// The edges of `graph` by node id, up to its id bound; successors in the order
    /// StableGraph::for_each_successor visits them.
    static DagAdjacency of(const StableGraph& graph);

    /// Requires: n below the id bound of the graph it was built of.
    std::span<const NodeId> predecessors(NodeId n) const { return {preds_.data() + pred_start_[n], preds_.data() + pred_start_[n + 1]}; }
    std::span<const NodeId> successors(NodeId n) const { return {succs_.data() + succ_start_[n], succs_.data() + succ_start_[n + 1]}; }
    std::size_t id_bound() const { return pred_start_.empty() ? 0 : pred_start_.size() - 1; }

   private:
    std::vector<std::uint32_t> pred_start_, succ_start_;  // id bound + 1 offsets each
    std::vector<NodeId> preds_, succs_;
};

}  // namespace vestrel
