#pragma once
/// `StableGraph`: a directed graph of `Operation`s whose node ids stay valid when other
/// nodes are removed.
///
/// Nodes and edges live in two arenas with free lists, so removing and adding reuse
/// memory and never move other nodes. Each node keeps doubly linked lists of its
/// outgoing and incoming edges; new edges go to the head, so adjacency order is newest
/// first. Removing a node unlinks its edges in O(degree).
#include <cstdint>
#include <limits>
#include <vector>

#include "common/error.h"
#include "routing/ops.h"

namespace vestrel {

using NodeId = std::uint32_t;
inline constexpr NodeId kNoNode = std::numeric_limits<NodeId>::max();

class StableGraph {
   public:
    /// Adds a node and returns its id (a freed id is reused first).
    /// Throws InternalError when 32-bit node ids run out.
    NodeId add_node(const Operation& op);
    /// Adds the edge from -> to. Requires: both nodes alive.
    void add_edge(NodeId from, NodeId to);
    /// True when the edge from -> to exists. Scans the out-list of `from`, newest first,
    /// so asking right after adding it is O(1).
    bool contains_edge(NodeId from, NodeId to) const;
    /// Removes the node and its edges. Requires: alive.
    void remove_node(NodeId n);

    bool contains(NodeId n) const { return n < nodes_.size() && nodes_[n].alive; }
    const Operation& op(NodeId n) const { return nodes_[n].op; }
    /// Number of live incoming edges.
    std::uint32_t in_count(NodeId n) const { return nodes_[n].in_count; }
    std::size_t node_count() const { return live_; }
    bool empty() const { return live_ == 0; }
    /// One past the largest node id ever handed out.
    std::size_t id_bound() const { return nodes_.size(); }
    /// Drops every node and edge but keeps the memory.
    void clear();
    /// Reserves room for `n` nodes and `e` edges.
    void reserve(std::size_t n, std::size_t e);
    /// Bytes held, capacity included.
    std::size_t bytes() const {
        return nodes_.capacity() * sizeof(Node) + edges_.capacity() * sizeof(Edge) +
               (free_nodes_.capacity() + free_edges_.capacity()) * sizeof(std::uint32_t);
    }

    template <class F>
    void for_each_successor(NodeId n, F&& f) const {
        for (EdgeId e = nodes_[n].first_out; e != kNoEdge; e = edges_[e].next_out) f(edges_[e].to);
    }
    template <class F>
    void for_each_predecessor(NodeId n, F&& f) const {
        for (EdgeId e = nodes_[n].first_in; e != kNoEdge; e = edges_[e].next_in) f(edges_[e].from);
    }

    /// Appends the live nodes to `out` in a topological order.
    void topological_order(std::vector<NodeId>& out) const;

   private:
    using EdgeId = std::uint32_t;
    static constexpr EdgeId kNoEdge = std::numeric_limits<EdgeId>::max();

    struct Node {
        Operation op;
        EdgeId first_out = kNoEdge;
        EdgeId first_in = kNoEdge;
        std::uint32_t in_count = 0;
        bool alive = false;
    };
    struct Edge {
        NodeId from, to;
        EdgeId prev_out, next_out;
        EdgeId prev_in, next_in;
    };

    void unlink_edge(EdgeId e);

    std::vector<Node> nodes_;
    std::vector<Edge> edges_;
    std::vector<NodeId> free_nodes_;
    std::vector<EdgeId> free_edges_;
    std::size_t live_ = 0;
};

}  // namespace vestrel
