#pragma once
/// `RotationDag`: the rotations of a Pauli network that have not been emitted, with an
/// edge from each later rotation to every earlier one it anticommutes with.
///
/// Nodes are numbered densely 0..count-1; a new node takes the next number. Removing a
/// node drops its edges and gives its number to the node with the highest number (unless
/// that is the removed node itself); all other numbers stay. The order of emissions within
/// a pass follows these numbers, so the renumbering is part of the behaviour.
///
/// Storage: edges are kept per rotation (which never changes), with a count of live
/// outgoing edges per rotation and the list of rotations pointing at it; node numbers are
/// a dense table on top. Readiness is then one counter test, and a removal costs the
/// removed rotation's in-degree.
#include <cstdint>
#include <vector>

namespace vestrel {

class RotationDag {
   public:
    /// Adds a node carrying `rotation` and returns its number (the node count before).
    /// Requires: no node ever carried the same rotation (InternalError).
    std::uint64_t add_node(std::uint64_t rotation);

    /// Adds an edge from node `from` to node `to`. Requires: both are live node numbers
    /// and differ (InternalError).
    void add_edge(std::uint64_t from, std::uint64_t to);

    std::uint64_t node_count() const { return rotation_of_node_.size(); }
    bool empty() const { return rotation_of_node_.empty(); }

    /// The rotation index carried by `node`. Requires: node < node_count() (InternalError).
    std::uint64_t rotation(std::uint64_t node) const;

    /// True when `node` has no outgoing edge. Requires: node < node_count().
    bool is_ready(std::uint64_t node) const;

    /// Numbers of the ready nodes, increasing.
    std::vector<std::uint64_t> ready_nodes() const;

    /// Rotation indices of the live nodes, increasing.
    std::vector<std::uint64_t> rotations() const;

    /// Removes `node` and its edges; the highest-numbered node takes its number.
    /// Requires: node < node_count() (InternalError).
    void remove_node(std::uint64_t node);

   private:
    static constexpr std::uint64_t kNeverAdded = ~std::uint64_t{0};
    static constexpr std::uint64_t kRemoved = kNeverAdded - 1;

    std::vector<std::uint64_t> rotation_of_node_;       // node number -> rotation
    std::vector<std::uint64_t> node_of_rotation_;       // rotation -> node number, kRemoved or kNeverAdded
    std::vector<std::uint64_t> out_degree_;             // rotation -> live outgoing edges
    std::vector<std::vector<std::uint64_t>> incoming_;  // rotation -> rotations with an edge to it
    std::vector<std::uint64_t> ready_;                  // live rotations with no outgoing edge
};

}  // namespace vestrel
