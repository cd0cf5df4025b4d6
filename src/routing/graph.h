#pragma once
/// `TopologicalGenerations`: the front layer of a DAG (nodes with no predecessor left)
/// and the remaining predecessor counts of the others, kept current as nodes go; and
/// `Generations`, the look-ahead buffer that `peek_generations` fills.
#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "routing/stable_graph.h"

namespace vestrel {

struct TopologicalGenerations {
    /// Nodes without a remaining predecessor, in the order they became free.
    std::vector<NodeId> front;
    /// Remaining predecessor count by node id; 0 means "not in the map" (in the front,
    /// or gone).
    std::vector<std::uint32_t> in_degree;

    /// The front and counts of a whole graph: live nodes in increasing id order, those
    /// without incoming edges into `front`.
    static TopologicalGenerations of(const StableGraph& graph);

    /// Takes a node out of the bookkeeping: out of `front` (keeping the order of the
    /// others), then one predecessor less for each successor, which joins the back of
    /// `front` when it has none left. Call before removing the node from the graph.
    void remove(const StableGraph& graph, NodeId node);
};

/// Up to kMaxGenerations look-ahead generations, stored flat. Reused across steps, so a
/// search step does not allocate.
class Generations {
   public:
    static constexpr std::size_t kMaxGenerations = 8;

    std::size_t size() const { return count_; }
    std::span<NodeId> operator[](std::size_t g) {
        return {nodes_.data() + start_[g], nodes_.data() + start_[g + 1]};
    }
    std::span<const NodeId> operator[](std::size_t g) const {
        return {nodes_.data() + start_[g], nodes_.data() + start_[g + 1]};
    }

    /// Fills the generations of `gens`' graph without changing it: generation 0 is the
    /// front; a node joins generation k + 1 when its last predecessor in the graph lies
    /// in generation k. Stops after kMaxGenerations or at the first empty generation.
    /// Every count it decreases is restored, latest first.
    void peek(const StableGraph& graph, TopologicalGenerations& gens);

   private:
    std::vector<NodeId> nodes_;
    std::array<std::uint32_t, kMaxGenerations + 1> start_{};
    std::size_t count_ = 0;
    std::vector<std::pair<NodeId, std::uint32_t>> undo_;
};

}  // namespace vestrel
