/*
 * Keeps a level for each node id and moves nodes between generations as the DAG shrinks, mirroring
 * each move in the caller's index. A reset fills the levels from a fresh peek and must come first,
 * since later updates read its levels, cached qubits and adjacency pointer. Each update first
 * retires the executed nodes, then propagates level drops through a work list until nothing
 * changes.
 */
#include "routing/window.h"

#include <algorithm>

#include "common/error.h"

namespace vestrel {

void LookaheadWindow::reset(const TwoQubitDAG& dag, const DagAdjacency& edges,
                            const QubitMap<VirtualQubit, PhysicalQubit>& v2p, LookaheadIndex& index) {
    // Only the address is kept, so the adjacency must outlive every later update.
    edges_ = &edges;
    dag.peek_generations(gens_);
    const StableGraph& graph = dag.graph();
    const std::size_t bound = graph.id_bound();
    require(edges.id_bound() == bound, "look-ahead: the adjacency is of another DAG");
    level_.resize(bound);
    for (NodeId n = 0; n < bound; ++n) level_[n] = graph.contains(n) ? kOutside : kGone;
    qubits_.resize(bound);
    gens_.track_positions(bound);
    for (std::size_t g = 0; g < gens_.size(); ++g) {
        const auto nodes = gens_[g];
        const auto qubits = gens_.qubits(g);
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            level_[nodes[i]] = static_cast<std::uint8_t>(g);
            qubits_[nodes[i]] = qubits[i];
        }
    }
    index.rebuild(gens_, v2p);
}

std::uint8_t LookaheadWindow::level_from_predecessors(NodeId n) const {
    // With predecessors at kGone and 2, the terms are (255 + 1) & 0xff = 0 and 3, so the level is
    // 3.
    int level = 0;
    // Gone predecessors add nothing (kGone).
    for (const NodeId p : edges_->predecessors(n)) level = std::max(level, (level_[p] + 1) & 0xff);
    // Without the cap, a predecessor at kOutside would give 9, which would differ from the stored
    // 8 and keep the wave going.
    return static_cast<std::uint8_t>(std::min<int>(level, kOutside));
}

void LookaheadWindow::executed(const TwoQubitDAG& dag, std::span<const NodeId> executed,
                               std::span<const NodeId> touched, const QubitMap<VirtualQubit, PhysicalQubit>& v2p,
                               LookaheadIndex& index) {
    for (const NodeId x : executed) {
        const std::uint8_t g = level_[x];
        if (g != kOutside) {
            gens_.erase(g, x);
            index.remove(qubits_[x], g);
        }
        // Overwritten last because the erase and the index removal need the old level.
        level_[x] = kGone;
    }
    const StableGraph& graph = dag.graph();
    work_.assign(touched.begin(), touched.end());
    // Levels only drop, so recomputing a node again after a predecessor dropped later
    // converges on the longest path from the front.
    while (!work_.empty()) {
        const NodeId n = work_.back();
        work_.pop_back();
        const std::uint8_t before = level_[n];
        if (before == kGone) continue;  // executed as well
        const std::uint8_t after = level_from_predecessors(n);
        // Also ends repeat visits, as a node can be queued once per changed predecessor.
        if (after == before) continue;
        if (before != kOutside) {
            gens_.erase(before, n);
            index.remove(qubits_[n], before);
        } else {
            const Operation& op = graph.op(n);
            qubits_[n] = OpQubits{static_cast<std::uint32_t>(op.q0), static_cast<std::uint32_t>(paired_qubit(op))};
        }
        level_[n] = after;
        if (after != kOutside) {
            gens_.insert(after, n, qubits_[n]);
            index.add(qubits_[n], after, v2p);
        }
        // The successors of a live node are live.
        const auto next = edges_->successors(n);
        work_.insert(work_.end(), next.begin(), next.end());
    }
}

}  // namespace vestrel
