/*
 * Keeps nodes in chunks addressed by id and removes them by clearing a flag, so edges from removed
 * nodes stay recorded and readers skip them. A node's incoming edges must all be added before the
 * next node is.
 */
#include "routing/chain_graph.h"

#include <limits>

namespace vestrel {

NodeId ChainGraph::add_node(const Operation& op) {
    require(size_ < kNoNode, "the routing graph ran out of 32-bit node indices");
    // Not zeroed: a chunk is 384 KiB, of which a short circuit touches a few pages.
    if ((size_ >> kChunkBits) == chunks_.size()) chunks_.push_back(std::make_unique_for_overwrite<Node[]>(kChunk));
    const NodeId n = size_++;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
    require(op.q0 <= kMax && op.q1 <= kMax, "routing graph: qubit beyond 32 bits");
    node(n) = Node{static_cast<std::uint32_t>(op.q0), static_cast<std::uint32_t>(op.q1), codes_.encode(op),
                   {kNoNode, kNoNode}, 0, false, true};
    ++live_;
    return n;
}

void ChainGraph::add_edge(NodeId from, NodeId to) {
    require(to + 1 == size_ && contains(from), "routing graph: an edge must end at the newest node");
    Node& t = node(to);
    if (!t.many && t.preds < 2) {
        t.pred[t.preds++] = from;
        return;
    }
    if (!t.many) {
        // A third predecessor (a gather's): move them all beside. The newest node's list
        // is always the last one there.
        const auto offset = static_cast<std::uint32_t>(many_preds_.size());
        many_preds_.push_back(t.pred[0]);
        many_preds_.push_back(t.pred[1]);
        // From here pred means offset and count: with the list at offset 10, the third edge leaves
        // {10, 3}.
        t.pred[0] = offset;
        t.pred[1] = 2;
        t.many = true;
    }
    many_preds_.push_back(from);
    ++t.pred[1];
}

void ChainGraph::remove_node(NodeId n) {
    require(contains(n), "removing a node that is not in the routing graph");
    node(n).alive = false;
    --live_;
}

Operation ChainGraph::op(NodeId n) const {
    const Node& x = node(n);
    Operation o = codes_.decode(x.code);
    o.q0 = x.q0;
    o.q1 = x.q1;
    o.index = n;
    return o;
}

void ChainGraph::clear() {
    // Ids restart at 0, so old ids stop passing contains(); stale nodes in the kept chunks do no
    // harm, as add_node overwrites each one whole.
    size_ = 0;
    live_ = 0;
    many_preds_.clear();
    codes_.clear();
}

std::size_t ChainGraph::bytes() const {
    return chunks_.size() * kChunk * sizeof(Node) + chunks_.capacity() * sizeof(chunks_[0]) +
           many_preds_.capacity() * sizeof(NodeId) + codes_.bytes();
}

void ChainGraph::topological_order(std::vector<NodeId>& out) const {
    for (NodeId n = 0; n < size_; ++n) {
        if (node(n).alive) out.push_back(n);
    }
}

}  // namespace vestrel
