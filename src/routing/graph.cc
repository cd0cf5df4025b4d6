/*
 * Peels a DAG into layers by counting predecessors down to zero. One half does it for real as
 * nodes leave, the other rehearses it on scratch counts to fill the look-ahead lists, which can
 * then be edited node by node. Both halves test for a stored count of 0 before they decrement, or
 * the unsigned count would wrap. Filling the lists drops the recorded positions, so
 * track_positions has to run again before the next insert or erase.
 */
#include "routing/graph.h"

#include <algorithm>

namespace vestrel {

TopologicalGenerations TopologicalGenerations::of(const StableGraph& graph) {
    TopologicalGenerations gens;
    gens.in_degree.assign(graph.id_bound(), 0);
    for (NodeId n = 0; n < graph.id_bound(); ++n) {
        if (!graph.contains(n)) continue;
        const std::uint32_t d = graph.in_count(n);
        if (d == 0) {
            gens.front.push_back(n);
        } else {
            gens.in_degree[n] = d;
        }
    }
    return gens;
}

void TopologicalGenerations::remove(const StableGraph& graph, NodeId node) {
    const auto it = std::find(front.begin(), front.end(), node);
    if (it != front.end()) front.erase(it);
    // Ids added since the counts were taken read as 0 after this, and the callback skips them;
    // without it the index could run past the end.
    if (in_degree.size() < graph.id_bound()) in_degree.resize(graph.id_bound(), 0);
    graph.for_each_successor(node, [&](NodeId s) {
        // A count can only be missing for nodes added after the generations were
        // computed; such a node cannot be tracked, so leave it alone.
        if (in_degree[s] == 0) return;
        if (--in_degree[s] == 0) front.push_back(s);
    });
}

void Generations::peek(const StableGraph& graph, const TopologicalGenerations& gens) {
    for (std::size_t g = 0; g < kMaxGenerations; ++g) {
        nodes_[g].clear();
        qubits_[g].clear();
    }
    position_.clear();
    count_ = 0;
    if (gens.front.empty()) return;
    if (stamp_.size() < gens.in_degree.size()) {
        stamp_.assign(gens.in_degree.size(), 0);
        remaining_.resize(gens.in_degree.size());
        epoch_ = 0;
    }
    if (++epoch_ == 0) {  // wrapped: old stamps could collide, so clear them
        std::fill(stamp_.begin(), stamp_.end(), 0);
        epoch_ = 1;
    }
    const auto append = [&](std::size_t g, NodeId n) {
        const Operation& op = graph.op(n);
        nodes_[g].push_back(n);
        qubits_[g].push_back(OpQubits{static_cast<std::uint32_t>(op.q0), static_cast<std::uint32_t>(paired_qubit(op))});
    };
    for (const NodeId n : gens.front) append(0, n);
    count_ = 1;
    const std::uint32_t* const in_degree = gens.in_degree.data();
    const std::size_t tracked = gens.in_degree.size();
    while (count_ < kMaxGenerations) {
        // Appending goes to the list at count_, not the one being walked, so the loop's iterators
        // stay valid.
        for (const NodeId n : nodes_[count_ - 1]) {
            graph.for_each_successor(n, [&](NodeId s) {
                if (s >= tracked || in_degree[s] == 0) return;  // untracked
                if (stamp_[s] != epoch_) {
                    stamp_[s] = epoch_;
                    // With in_degree 2 and predecessors in generations 0 and 1, this goes 2, 1, 0
                    // and the node lands in generation 2.
                    remaining_[s] = in_degree[s];
                }
                if (--remaining_[s] == 0) append(count_, s);
            });
        }
        if (nodes_[count_].empty()) break;  // an empty generation is not returned
        ++count_;
    }
}

void Generations::track_positions(std::size_t id_bound) {
    // At least one entry, because swap_within takes an empty position_ to mean that places are not
    // tracked.
    position_.assign(std::max<std::size_t>(id_bound, 1), 0);
    for (std::size_t g = 0; g < kMaxGenerations; ++g) {
        for (std::size_t i = 0; i < nodes_[g].size(); ++i) position_[nodes_[g][i]] = static_cast<std::uint32_t>(i);
    }
}

void Generations::insert(std::size_t g, NodeId n, OpQubits q) {
    position_[n] = static_cast<std::uint32_t>(nodes_[g].size());
    nodes_[g].push_back(n);
    qubits_[g].push_back(q);
    if (g == count_) count_nonempty();  // it may join the non-empty ones (and those after it)
}

void Generations::erase(std::size_t g, NodeId n) {
    const std::uint32_t i = position_[n];
    const std::size_t last = nodes_[g].size() - 1;
    if (i != last) {
        nodes_[g][i] = nodes_[g][last];
        qubits_[g][i] = qubits_[g][last];
        position_[nodes_[g][i]] = i;
    }
    nodes_[g].pop_back();
    qubits_[g].pop_back();
    // Later lists keep their nodes: with sizes 3, 1, 2, emptying generation 1 leaves count_ at 1,
    // and the next insert there brings it back to 3.
    if (nodes_[g].empty() && g < count_) count_ = g;  // the non-empty ones now end here
}

void Generations::count_nonempty() {
    count_ = 0;
    while (count_ < kMaxGenerations && !nodes_[count_].empty()) ++count_;
}

}  // namespace vestrel
