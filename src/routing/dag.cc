/*
 * Builds a dependency graph of operations one push at a time, simplifying against the latest node
 * on the same qubits when merging is on. push feeds an explicit stack to push_one, which consults
 * last_on_qubit_ to choose between a new node, a relabelling and a simplification; merges and
 * commutes put further operations on that stack. The table last_on_qubit_ must name the newest
 * live node on each qubit, so remove() repairs it before a node goes. Results are read out in
 * topological order.
 */
#include "routing/dag.h"

#include <algorithm>
#include <numeric>
#include <type_traits>

#include "routing/device.h"

namespace vestrel {

Layout Layout::identity(std::uint64_t n) {
    Layout l;
    l.initial_permutation.resize(n);
    std::iota(l.initial_permutation.begin(), l.initial_permutation.end(), std::uint64_t{0});
    l.physical_to_virtual = l.initial_permutation;
    l.virtual_to_physical = l.initial_permutation;
    return l;
}

template <class Graph>
BasicTwoQubitDAG<Graph>::BasicTwoQubitDAG(bool merge, bool absorb_leading_swaps, std::uint64_t num_qubits,
                                          bool track_front)
    : merge_(merge), absorb_leading_swaps_(absorb_leading_swaps), track_front_(track_front) {
    require(num_qubits <= kMaxQubits, "num_qubits is too large");
    // Only the StableGraph instantiation updates generations_ when a node is removed, so tracking
    // with another graph would leave the front out of date.
    require(!track_front || std::is_same_v<Graph, StableGraph>, "front tracking needs a StableGraph");
    initial_permutation_.resize(num_qubits);
    std::iota(initial_permutation_.begin(), initial_permutation_.end(), std::uint64_t{0});
    last_on_qubit_.assign(num_qubits, kNoNode);
}

template <class Graph>
BasicTwoQubitDAG<Graph>::BasicTwoQubitDAG(bool merge, bool absorb_leading_swaps, std::uint64_t num_qubits,
                                          bool track_front, Graph storage)
    : BasicTwoQubitDAG(merge, absorb_leading_swaps, num_qubits, track_front) {
    graph_ = std::move(storage);
    graph_.clear();
}

// Looks up what to do by the kinds of the new and the previous operation. Requires: a is neither
// Fence nor Gather. The table has no rows for them, and push_one handles both before it gets here.
template <class Graph>
typename BasicTwoQubitDAG<Graph>::Outcome BasicTwoQubitDAG<Graph>::simplification(const Operation& a, const Operation& p) {
    using K = OperationKind;
    using O = Outcome;
    // Rows: the new operation; columns: the previous one on the pair, in kind order
    // Cnot, Swap, SymmetricCnot, Block3, Block2, Opaque, Fence, Gather.
    static constexpr O kTable[6][8] = {
        /* Cnot   */ {O::Cancel, O::Merge, O::Add, O::Absorb, O::Merge, O::Add, O::Add, O::Add},
        /* Swap   */ {O::Commute, O::Cancel, O::Commute, O::Commute, O::Merge, O::Commute, O::Add, O::Add},
        /* SymCx  */ {O::Add, O::Add, O::Cancel, O::Absorb, O::Merge, O::Add, O::Add, O::Add},
        /* Block3 */ {O::Merge, O::Merge, O::Merge, O::Absorb, O::Merge, O::Merge, O::Merge, O::Merge},
        /* Block2 */ {O::Merge, O::Merge, O::Merge, O::Absorb, O::Merge, O::Merge, O::Merge, O::Merge},
        /* Opaque */ {O::Add, O::Add, O::Add, O::Absorb, O::Merge, O::Add, O::Add, O::Add},
    };
    O outcome = kTable[static_cast<int>(a.kind)][static_cast<int>(p.kind)];
    // Two CNOTs cancel only in the same orientation.
    if (a.kind == K::Cnot && p.kind == K::Cnot && !(a.q0 == p.q0 && a.q1 == p.q1)) outcome = O::Add;
    return outcome;
}

template <class Graph>
void BasicTwoQubitDAG<Graph>::push(const Operation& op) {
    pending_.push_back(op);
    // The last element is taken first, so whatever push_one adds is inserted before older entries.
    // The loop ends once no simplification has left anything to insert.
    while (!pending_.empty()) {
        const Operation next = pending_.back();
        pending_.pop_back();
        push_one(next);
    }
}

template <class Graph>
NodeId BasicTwoQubitDAG<Graph>::add_after(const Operation& op, NodeId l0, NodeId l1) {
    const NodeId n = graph_.add_node(op);
    if (l0 != kNoNode) graph_.add_edge(l0, n);
    // When one node is the latest on both qubits, a single edge carries the dependency.
    if (l1 != kNoNode && l1 != l0) graph_.add_edge(l1, n);
    last_on_qubit_[op.q0] = n;
    last_on_qubit_[op.q1] = n;
    return n;
}

template <class Graph>
void BasicTwoQubitDAG<Graph>::push_one(Operation op) {
    using K = OperationKind;
    const std::size_t n_qubits = last_on_qubit_.size();
    checked_index(op.q0, n_qubits, "operation qubit (num_qubits)");
    checked_index(op.q1, n_qubits, "operation qubit (num_qubits)");
    // Numbers rise with every insertion, including operations that are later absorbed, so indices
    // may have gaps but still tell which of two nodes is newer. remove() relies on that.
    op.index = counter_++;

    if (op.kind == K::Fence) {
        const NodeId n = graph_.add_node(op);
        const NodeId last = last_on_qubit_[op.q0];
        if (last != kNoNode) graph_.add_edge(last, n);
        // The extra edge from the previous fence keeps fences in order even when they sit on
        // different qubits. It is left out when that fence is already the latest node on this
        // qubit, which would repeat the edge above.
        if (fence_ != kNoNode && fence_ != last) graph_.add_edge(fence_, n);
        last_on_qubit_[op.q0] = n;
        fence_ = n;
        return;
    }
    if (op.kind == K::Gather) {
        const NodeId n = graph_.add_node(op);
        // The same node can be latest on two qubits; one edge is enough.
        gathered_.clear();
        for (const NodeId last : last_on_qubit_) {
            if (last != kNoNode) gathered_.push_back(last);
        }
        std::sort(gathered_.begin(), gathered_.end());
        gathered_.erase(std::unique(gathered_.begin(), gathered_.end()), gathered_.end());
        for (const NodeId last : gathered_) graph_.add_edge(last, n);
        // The gather waits for the latest node on every qubit but becomes the latest only on q0,
        // so later operations on other qubits do not depend on it.
        last_on_qubit_[op.q0] = n;
        return;
    }

    const NodeId l0 = last_on_qubit_[op.q0];
    const NodeId l1 = last_on_qubit_[op.q1];
    if (l0 == kNoNode && l1 == kNoNode) {
        if (op.kind == K::Swap && absorb_leading_swaps_) {
            // Nothing has happened on either qubit yet: relabel instead of swapping.
            std::swap(initial_permutation_[op.q0], initial_permutation_[op.q1]);
            return;
        }
        add_after(op, kNoNode, kNoNode);
        return;
    }
    // Different latest nodes, or a node on just one of the qubits, mean that something else came
    // between, so there is no common predecessor to simplify with.
    if (l0 != l1) {
        add_after(op, l0, l1);
        return;
    }

    const NodeId prev_node = l0;
    const Operation prev = graph_.op(prev_node);
    const Outcome outcome = merge_ ? simplification(op, prev) : Outcome::Add;
    switch (outcome) {
        case Outcome::Add:
            add_after(op, prev_node, prev_node);
            return;
        case Outcome::Cancel:
            // The new operation disappears together with the previous one. The qubits point at
            // earlier nodes again, so the next push can simplify against those.
            remove(prev_node);
            return;
        case Outcome::Absorb:
            return;
        case Outcome::Merge: {
            const MergedOps merged = merge_ops(op, prev);
            // The previous node must be gone before the merged results are inserted, so that they
            // meet the operation before it and may simplify further.
            remove(prev_node);
            // Stack order: the first result is inserted first.
            for (int i = merged.count - 1; i >= 0; --i) pending_.push_back(merged.ops[i]);
            return;
        }
        case Outcome::Commute: {
            // G then SWAP(a, b) equals SWAP(a, b) then G on exchanged qubits, so the SWAP
            // moves backwards, where it may cancel, fuse or be absorbed.
            remove(prev_node);
            Operation exchanged = prev;
            std::swap(exchanged.q0, exchanged.q1);
            pending_.push_back(exchanged);
            // The SWAP goes on last and is therefore inserted first. For example, CNOT(0, 1) then
            // SWAP(0, 1) on untouched qubits with absorption on: the SWAP is absorbed into
            // initial_permutation, and CNOT(1, 0) is what remains.
            pending_.push_back(op);
            return;
        }
    }
}

template <class Graph>
void BasicTwoQubitDAG<Graph>::remove(NodeId node) {
    const Operation op = graph_.op(node);
    for (const std::uint64_t g : {op.q0, op.q1}) {
        NodeId best = kNoNode;
        std::uint64_t best_index = 0;
        // Of the predecessors that act on g, the one with the highest index is the newest. The
        // qubit test is needed because a fence can have an edge from the previous fence on another
        // qubit. With no match, g returns to kNoNode, as if nothing had happened on it.
        graph_.for_each_predecessor(node, [&](NodeId p) {
            const Operation& pop = graph_.op(p);
            if ((pop.q0 == g || paired_qubit(pop) == g) && (best == kNoNode || pop.index > best_index)) {
                best = p;
                best_index = pop.index;
            }
        });
        last_on_qubit_[g] = best;
    }
    remove_node(node);
}

template <class Graph>
void BasicTwoQubitDAG<Graph>::remove_node(NodeId node) {
    if constexpr (std::is_same_v<Graph, StableGraph>) {
        // The bookkeeping is updated while the node and its edges are still in the graph.
        if (track_front_) generations_.remove(graph_, node);
    }
    // A removed fence must not receive edges later (its id may be reused).
    if (fence_ == node) fence_ = kNoNode;
    graph_.remove_node(node);
}

// Appends to out without clearing it. Only edges constrain the order, so it need not be the order
// of insertion.
template <class Graph>
void BasicTwoQubitDAG<Graph>::operations(CompactCircuit& out) const {
    std::vector<NodeId> order;
    order.reserve(graph_.node_count());
    graph_.topological_order(order);
    out.reserve(out.size() + order.size());
    for (const NodeId n : order) out.push_back(graph_.op(n));
}

template <class Graph>
void BasicTwoQubitDAG<Graph>::operations(std::vector<Operation>& out) const {
    std::vector<NodeId> order;
    order.reserve(graph_.node_count());
    graph_.topological_order(order);
    out.reserve(out.size() + order.size());
    for (const NodeId n : order) out.push_back(graph_.op(n));
}

template class BasicTwoQubitDAG<StableGraph>;
template class BasicTwoQubitDAG<ChainGraph>;

}  // namespace vestrel
