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
    if (in_degree.size() < graph.id_bound()) in_degree.resize(graph.id_bound(), 0);
    graph.for_each_successor(node, [&](NodeId s) {
        // A count can only be missing for nodes added after the generations were
        // computed; such a node cannot be tracked, so leave it alone.
        if (in_degree[s] == 0) return;
        if (--in_degree[s] == 0) front.push_back(s);
    });
}

void Generations::peek(const StableGraph& graph, const TopologicalGenerations& gens) {
    count_ = 0;
    start_[0] = 0;
    if (gens.front.empty()) return;
    if (nodes_.size() < graph.id_bound()) {
        nodes_.resize(graph.id_bound());
        qubits_.resize(graph.id_bound());
    }
    if (stamp_.size() < gens.in_degree.size()) {
        stamp_.assign(gens.in_degree.size(), 0);
        remaining_.resize(gens.in_degree.size());
        epoch_ = 0;
    }
    if (++epoch_ == 0) {  // wrapped: old stamps could collide, so clear them
        std::fill(stamp_.begin(), stamp_.end(), 0);
        epoch_ = 1;
    }
    NodeId* const nodes = nodes_.data();
    OpQubits* const qubits = qubits_.data();
    std::uint32_t size = 0;
    const auto append = [&](NodeId n) {
        const Operation& op = graph.op(n);
        nodes[size] = n;
        qubits[size] = OpQubits{static_cast<std::uint32_t>(op.q0), static_cast<std::uint32_t>(paired_qubit(op))};
        ++size;
    };
    for (const NodeId n : gens.front) append(n);
    count_ = 1;
    start_[1] = size;
    const std::uint32_t* const in_degree = gens.in_degree.data();
    const std::size_t tracked = gens.in_degree.size();
    while (count_ < kMaxGenerations) {
        const std::uint32_t begin = start_[count_ - 1];
        const std::uint32_t end = start_[count_];
        for (std::uint32_t i = begin; i < end; ++i) {
            graph.for_each_successor(nodes[i], [&](NodeId s) {
                if (s >= tracked || in_degree[s] == 0) return;  // untracked
                if (stamp_[s] != epoch_) {
                    stamp_[s] = epoch_;
                    remaining_[s] = in_degree[s];
                }
                if (--remaining_[s] == 0) append(s);
            });
        }
        if (size == end) break;  // an empty generation is not returned
        ++count_;
        start_[count_] = size;
    }
}

}  // namespace vestrel
