#pragma once
/// `TwoQubitDAG`: the dependency graph of a routing run, and `Layout`.
///
/// A run keeps two: the input DAG (virtual qubits, no simplification, front tracked)
/// holds what is left to route; the output DAG (physical qubits) collects the routed
/// operations and simplifies each arrival against the previous operation on the same
/// pair: cancellation, absorption into a block, fusion, commuting a SWAP backwards, and
/// optionally absorbing SWAPs that precede every other operation on their qubits into
/// `initial_permutation`.
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "routing/compact_circuit.h"
#include "routing/chain_graph.h"
#include "routing/graph.h"
#include "routing/ops.h"
#include "routing/stable_graph.h"

namespace vestrel {

/// What every routing run returns besides its operations.
struct Layout {
    /// Permutation of physical qubits made by the SWAPs that the output DAG absorbed.
    std::vector<std::uint64_t> initial_permutation;
    /// Final map from a physical qubit to the virtual qubit on it.
    std::vector<std::uint64_t> physical_to_virtual;
    /// Final map from a virtual qubit to its physical qubit.
    std::vector<std::uint64_t> virtual_to_physical;

    static Layout identity(std::uint64_t n);
    friend bool operator==(const Layout&, const Layout&) = default;
};

/// `Graph` is StableGraph (any use; the input DAG needs its successor lists and front
/// tracking) or ChainGraph (the compact graph of the output DAG: no front tracking).
template <class Graph>
class BasicTwoQubitDAG {
   public:
    /// An empty DAG over qubits 0 .. num_qubits - 1.
    /// Requires: num_qubits <= kMaxQubits (device.h).
    /// Requires: !track_front unless Graph is StableGraph.
    BasicTwoQubitDAG(bool merge, bool absorb_leading_swaps, std::uint64_t num_qubits, bool track_front);
    /// The same empty DAG, built in the memory of `storage` (cleared first), so a caller
    /// that builds DAGs repeatedly keeps the capacity instead of regrowing it.
    BasicTwoQubitDAG(bool merge, bool absorb_leading_swaps, std::uint64_t num_qubits, bool track_front,
                     Graph storage);
    /// Hands the graph's memory back for the next DAG; this DAG is done with after it.
    Graph take_storage() && { return std::move(graph_); }

    /// Inserts one operation (with every simplification when `merge` is on). Sets the
    /// operation's index from the running counter. Throws InternalError when a qubit is
    /// at or beyond num_qubits.
    void push(const Operation& op);

    /// Takes out a node that is the latest operation on its qubits, pointing each of its
    /// qubits at the latest predecessor on it.
    void remove(NodeId node);
    /// Takes a node out of the graph, keeping `generations` current when tracked.
    void remove_node(NodeId node);

    /// Computes `generations` for the whole graph (done once, after the input is pushed).
    void compute_generations()
        requires std::is_same_v<Graph, StableGraph>
    {
        generations_ = TopologicalGenerations::of(graph_);
    }
    /// Fills `out` with up to 8 look-ahead generations; leaves the DAG as it was.
    void peek_generations(Generations& out) const
        requires std::is_same_v<Graph, StableGraph>
    {
        out.peek(graph_, generations_);
    }

    bool is_empty() const { return graph_.empty(); }
    /// Bytes held, capacity included (the graph and the front bookkeeping).
    std::size_t bytes() const {
        return graph_.bytes() + (generations_.in_degree.capacity() + generations_.front.capacity()) * sizeof(std::uint32_t);
    }
    const Graph& graph() const { return graph_; }
    const TopologicalGenerations& generations() const { return generations_; }
    const std::vector<std::uint64_t>& initial_permutation() const { return initial_permutation_; }
    std::uint64_t num_qubits() const { return last_on_qubit_.size(); }
    /// The latest node on qubit q, if any. Requires: q < num_qubits().
    std::optional<NodeId> last_on_qubit(std::uint64_t q) const {
        const NodeId n = last_on_qubit_[q];
        return n == kNoNode ? std::nullopt : std::optional<NodeId>(n);
    }
    /// The operations in a topological order.
    void operations(std::vector<Operation>& out) const;
    void operations(CompactCircuit& out) const;
    /// Calls f(op) for the operations in the order operations() lists them, without
    /// listing them.
    template <class F>
    void for_each_operation(F&& f) const
        requires std::is_same_v<Graph, ChainGraph>
    {
        graph_.for_each_in_order([&](NodeId n) { f(graph_.op(n)); });
    }

    /// What happens to a new two-qubit operation whose previous operation on the same
    /// pair is `prev`.
    enum class Outcome : std::uint8_t { Add, Cancel, Absorb, Merge, Commute };
    static Outcome simplification(const Operation& incoming, const Operation& prev);

   private:
    void push_one(Operation op);
    NodeId add_after(const Operation& op, NodeId l0, NodeId l1);

    Graph graph_;
    std::vector<std::uint64_t> initial_permutation_;
    TopologicalGenerations generations_;
    NodeId fence_ = kNoNode;
    std::vector<NodeId> last_on_qubit_;
    std::uint64_t counter_ = 0;
    bool merge_;
    bool absorb_leading_swaps_;
    bool track_front_;
    // Operations still to insert during one push: simplifications insert further
    // operations, and an explicit stack keeps deep chains off the call stack.
    std::vector<Operation> pending_;
    std::vector<NodeId> gathered_;  // a gather's distinct predecessors, reused
};

/// The DAG of general use, and the input DAG of a routing run.
using TwoQubitDAG = BasicTwoQubitDAG<StableGraph>;
/// The output DAG of a routing run: the same simplifications in a compact graph.
using OutputDAG = BasicTwoQubitDAG<ChainGraph>;

extern template class BasicTwoQubitDAG<StableGraph>;
extern template class BasicTwoQubitDAG<ChainGraph>;

}  // namespace vestrel
