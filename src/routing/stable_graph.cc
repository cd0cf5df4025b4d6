/*
 * Stores a directed graph in two index-addressed arrays, with each edge threaded into its source's
 * out-list and its target's in-list. Adding takes a slot from a free list before growing an array,
 * and removing a node unlinks its edges before its slot goes back on the list. The per-node
 * in-degree kept up to date along the way is what the topological walk starts from.
 */
#include "routing/stable_graph.h"

namespace vestrel {

NodeId StableGraph::add_node(const Operation& op) {
    NodeId n;
    if (!free_nodes_.empty()) {
        n = free_nodes_.back();
        free_nodes_.pop_back();
    } else {
        // The largest id handed out is kNoNode - 1, so an id never equals the sentinel.
        require(nodes_.size() < kNoNode, "the routing graph ran out of 32-bit node indices");
        n = static_cast<NodeId>(nodes_.size());
        nodes_.emplace_back();
    }
    Node& node = nodes_[n];
    node.op = op;
    node.first_out = kNoEdge;
    node.first_in = kNoEdge;
    node.in_count = 0;
    node.alive = true;
    ++live_;
    return n;
}

void StableGraph::add_edge(NodeId from, NodeId to) {
    EdgeId e;
    if (!free_edges_.empty()) {
        e = free_edges_.back();
        free_edges_.pop_back();
    } else {
        require(edges_.size() < kNoEdge, "the routing graph ran out of 32-bit edge indices");
        e = static_cast<EdgeId>(edges_.size());
        edges_.emplace_back();
    }
    Node& f = nodes_[from];
    Node& t = nodes_[to];
    // Both old list heads are read here, before the lines below replace them with e.
    edges_[e] = Edge{from, to, kNoEdge, f.first_out, kNoEdge, t.first_in};
    if (f.first_out != kNoEdge) edges_[f.first_out].prev_out = e;
    f.first_out = e;
    if (t.first_in != kNoEdge) edges_[t.first_in].prev_in = e;
    t.first_in = e;
    ++t.in_count;
}

bool StableGraph::contains_edge(NodeId from, NodeId to) const {
    for (EdgeId e = nodes_[from].first_out; e != kNoEdge; e = edges_[e].next_out) {
        if (edges_[e].to == to) return true;
    }
    return false;
}

void StableGraph::unlink_edge(EdgeId e) {
    const Edge& edge = edges_[e];
    // No previous edge means e is the list head, so the node's own head index has to move on
    // instead.
    if (edge.prev_out != kNoEdge) {
        edges_[edge.prev_out].next_out = edge.next_out;
    } else {
        nodes_[edge.from].first_out = edge.next_out;
    }
    if (edge.next_out != kNoEdge) edges_[edge.next_out].prev_out = edge.prev_out;
    if (edge.prev_in != kNoEdge) {
        edges_[edge.prev_in].next_in = edge.next_in;
    } else {
        nodes_[edge.to].first_in = edge.next_in;
    }
    if (edge.next_in != kNoEdge) edges_[edge.next_in].prev_in = edge.prev_in;
    --nodes_[edge.to].in_count;
    free_edges_.push_back(e);
}

void StableGraph::remove_node(NodeId n) {
    // Each unlink advances the list head, so both loops end, with in_count back at 0.
    require(contains(n), "removing a node that is not in the routing graph");
    while (nodes_[n].first_out != kNoEdge) unlink_edge(nodes_[n].first_out);
    while (nodes_[n].first_in != kNoEdge) unlink_edge(nodes_[n].first_in);
    nodes_[n].alive = false;
    free_nodes_.push_back(n);
    --live_;
}

// The free lists must go too, or add_node would index slots that no longer exist.
void StableGraph::clear() {
    nodes_.clear();
    edges_.clear();
    free_nodes_.clear();
    free_edges_.clear();
    live_ = 0;
}

void StableGraph::reserve(std::size_t n, std::size_t e) {
    nodes_.reserve(n);
    edges_.reserve(e);
}

void StableGraph::topological_order(std::vector<NodeId>& out) const {
    // Kahn's algorithm over remaining in-degrees; any topological order lists the same
    // circuit, because every two operations sharing a qubit are ordered by a path.
    std::vector<std::uint32_t> remaining(nodes_.size(), 0);
    std::vector<NodeId> ready;
    for (NodeId n = 0; n < nodes_.size(); ++n) {
        if (!nodes_[n].alive) continue;
        remaining[n] = nodes_[n].in_count;
        if (remaining[n] == 0) ready.push_back(n);
    }
    // Visit in increasing id order among the ready ones: a stack of reversed ids.
    std::vector<NodeId> stack(ready.rbegin(), ready.rend());
    std::vector<NodeId> succ;
    while (!stack.empty()) {
        const NodeId n = stack.back();
        stack.pop_back();
        out.push_back(n);
        succ.clear();
        for_each_successor(n, [&](NodeId s) {
            // Parallel edges count separately: with two edges from n, s goes 2, 1, 0 and is queued
            // once. Nodes on a cycle never reach 0 and are left out.
            if (--remaining[s] == 0) succ.push_back(s);
        });
        // Pushed in reverse so that the first successor found is popped next.
        for (auto it = succ.rbegin(); it != succ.rend(); ++it) stack.push_back(*it);
    }
}

}  // namespace vestrel
