#pragma once
/// `TopologicalGenerations`: the front layer of a DAG (nodes with no predecessor left)
/// and the remaining predecessor counts of the others, kept current as nodes go; and
/// `Generations`, the look-ahead buffer that `peek_generations` fills.
#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "routing/stable_graph.h"

namespace vestrel {

struct TopologicalGenerations {
    /// Nodes without a remaining predecessor, in the order they became free.
    std::vector<NodeId> front;
    /// Remaining predecessor count by node id; 0 means "not in the map" (in the front,
    /// or gone).
    std::vector<std::uint32_t> in_degree;

    /// The front and counts of a whole graph: live nodes in increasing id order, those
    /// without incoming edges into `front`.
    static TopologicalGenerations of(const StableGraph& graph);

    /// Takes a node out of the bookkeeping: out of `front` (keeping the order of the
    /// others), then one predecessor less for each successor, which joins the back of
    /// `front` when it has none left. Call before removing the node from the graph.
    void remove(const StableGraph& graph, NodeId node);
};

/// The two (virtual) qubits of a look-ahead operation as routing sees them (q0 and
/// paired_qubit), kept beside its node so the hot loop reads 8 bytes instead of the
/// graph's node record.
struct OpQubits {
    std::uint32_t q0, q1;
};

/// Up to kMaxGenerations look-ahead generations, each a list of nodes with their qubits.
/// Order within a generation carries no meaning (the search shuffles what it reads).
/// Reused across steps, so a search step does not allocate; the look-ahead window
/// (window.h) keeps it current by moving single nodes.
class Generations {
   public:
    static constexpr std::size_t kMaxGenerations = 8;

    /// Generations 0 .. size() - 1 are non-empty; later ones are empty.
    std::size_t size() const { return count_; }
    std::span<NodeId> operator[](std::size_t g) { return nodes_[g]; }
    std::span<const NodeId> operator[](std::size_t g) const { return nodes_[g]; }
    /// The qubits of the nodes of generation g, in the same order as operator[](g).
    std::span<OpQubits> qubits(std::size_t g) { return qubits_[g]; }
    std::span<const OpQubits> qubits(std::size_t g) const { return qubits_[g]; }
    /// Exchanges entries i and j of generation g (node and qubits together).
    void swap_within(std::size_t g, std::size_t i, std::size_t j) {
        std::swap(nodes_[g][i], nodes_[g][j]);
        std::swap(qubits_[g][i], qubits_[g][j]);
        if (!position_.empty()) {
            position_[nodes_[g][i]] = static_cast<std::uint32_t>(i);
            position_[nodes_[g][j]] = static_cast<std::uint32_t>(j);
        }
    }

    /// Fills the generations of `gens`' graph without changing it: generation 0 is the
    /// front; a node joins generation k + 1 when its last predecessor in the graph lies
    /// in generation k. Stops after kMaxGenerations or at the first empty generation.
    void peek(const StableGraph& graph, const TopologicalGenerations& gens);

    /// Starts keeping each node's place, for insert and erase (by peek's results so far).
    void track_positions(std::size_t id_bound);
    /// Appends node n with qubits q to generation g. Requires: positions tracked.
    void insert(std::size_t g, NodeId n, OpQubits q);
    /// Takes node n out of generation g. Requires: positions tracked, n in generation g.
    void erase(std::size_t g, NodeId n);

   private:
    void count_nonempty();

    std::array<std::vector<NodeId>, kMaxGenerations> nodes_;
    std::array<std::vector<OpQubits>, kMaxGenerations> qubits_;
    std::size_t count_ = 0;
    // Place of each node in its generation's lists, by node id, when tracked.
    std::vector<std::uint32_t> position_;
    // Predecessors left per node during one peek, valid where stamp_ equals epoch_: the
    // counts of the DAG are read, never written, so there is nothing to restore.
    std::vector<std::uint32_t> remaining_;
    std::vector<std::uint32_t> stamp_;
    std::uint32_t epoch_ = 0;
};

}  // namespace vestrel
