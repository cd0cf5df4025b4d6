/*
 * Flattens a graph's edges in two passes: the first counts each node's edges, running sums turn
 * the counts into offsets, and the second writes the neighbours where those offsets point.
 */
#include "routing/adjacency.h"

namespace vestrel {

DagAdjacency DagAdjacency::of(const StableGraph& graph) {
    DagAdjacency a;
    const std::size_t bound = graph.id_bound();
    a.pred_start_.assign(bound + 1, 0);
    a.succ_start_.assign(bound + 1, 0);
    for (NodeId n = 0; n < bound; ++n) {
        if (!graph.contains(n)) continue;
        graph.for_each_successor(n, [&](NodeId s) {
            // Counts go one slot up, so that after the sums entry n is where node n's list starts:
            // counts 2, 0, 1 become offsets 0, 2, 2, 3.
            ++a.succ_start_[n + 1];
            ++a.pred_start_[s + 1];
        });
    }
    // Totals stay below 2^32: a StableGraph numbers its edges in 32 bits.
    for (std::size_t n = 0; n < bound; ++n) {
        a.pred_start_[n + 1] += a.pred_start_[n];
        a.succ_start_[n + 1] += a.succ_start_[n];
    }
    a.preds_.resize(a.pred_start_[bound]);
    a.succs_.resize(a.succ_start_[bound]);
    // Write cursors, since one node's predecessors turn up scattered over the pass; the starts
    // themselves must stay intact.
    std::vector<std::uint32_t> pred_fill(a.pred_start_.begin(), a.pred_start_.end() - 1);
    for (NodeId n = 0; n < bound; ++n) {
        if (!graph.contains(n)) continue;
        std::uint32_t next = a.succ_start_[n];
        graph.for_each_successor(n, [&](NodeId s) {
            a.succs_[next++] = s;
            a.preds_[pred_fill[s]++] = n;
        });
    }
    return a;
}

}  // namespace vestrel
