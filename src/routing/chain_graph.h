#pragma once
/// `ChainGraph`: the graph of a routing run's output DAG, in 24 bytes per node.
///
/// The output DAG only appends operations and takes out the latest one on a qubit pair,
/// and it is read once at the end, so it needs less than `StableGraph`: each node keeps
/// its predecessors (two inline; a gather's many beside), no successor lists, and ids are
/// never reused, so increasing id order is a topological order (every edge goes from an
/// older node to the newest one). Nodes live in fixed-size chunks: growing never copies
/// them, and capacity exceeds use by at most one chunk.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "routing/ops.h"
#include "routing/operation_codes.h"
#include "routing/stable_graph.h"

namespace vestrel {

class ChainGraph {
   public:
    /// Appends a node. Throws InternalError when 32-bit node ids run out.
    NodeId add_node(const Operation& op);
    /// Adds the edge from -> to. Requires: `to` is the newest node, `from` is alive.
    void add_edge(NodeId from, NodeId to);
    /// Takes the node out (its id is not reused). Requires: alive.
    void remove_node(NodeId n);

    bool contains(NodeId n) const { return n < size_ && node(n).alive; }
    /// The node's operation; its index is the node id (creation order).
    Operation op(NodeId n) const;
    std::size_t node_count() const { return live_; }
    bool empty() const { return live_ == 0; }
    std::size_t id_bound() const { return size_; }
    /// Drops every node but keeps the memory.
    void clear();
    /// Bytes held, capacity included.
    std::size_t bytes() const;

    /// Calls f(p) for every live predecessor p of n.
    template <class F>
    void for_each_predecessor(NodeId n, F&& f) const {
        const Node& x = node(n);
        const NodeId* p = x.many ? many_preds_.data() + x.pred[0] : x.pred;
        const std::uint32_t count = x.many ? x.pred[1] : x.preds;
        for (std::uint32_t i = 0; i < count; ++i) {
            if (node(p[i]).alive) f(p[i]);
        }
    }

    /// Appends the live nodes to `out` in increasing id order, a topological order.
    void topological_order(std::vector<NodeId>& out) const;
    /// Calls f(n) for the live nodes in the same order.
    template <class F>
    void for_each_in_order(F&& f) const {
        for (NodeId n = 0; n < size_; ++n) {
            if (node(n).alive) f(n);
        }
    }

   private:
    struct Node {
        std::uint32_t q0, q1;
        std::uint32_t code;     // OperationCodes
        NodeId pred[2];         // inline predecessors, or (offset, count) in many_preds_
        std::uint8_t preds;     // inline predecessors used
        bool many;              // predecessors live in many_preds_
        bool alive;
    };
    static constexpr std::uint32_t kChunkBits = 14;
    static constexpr std::uint32_t kChunk = std::uint32_t{1} << kChunkBits;

    Node& node(NodeId n) { return chunks_[n >> kChunkBits][n & (kChunk - 1)]; }
    const Node& node(NodeId n) const { return chunks_[n >> kChunkBits][n & (kChunk - 1)]; }

    std::vector<std::unique_ptr<Node[]>> chunks_;
    std::uint32_t size_ = 0;
    std::size_t live_ = 0;
    std::vector<NodeId> many_preds_;
    OperationCodes codes_;
};

}  // namespace vestrel
