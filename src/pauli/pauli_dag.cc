#include "pauli/pauli_dag.h"

#include <algorithm>
#include <string>

#include "common/error.h"

namespace vestrel {

std::uint64_t RotationDag::add_node(std::uint64_t rotation) {
    if (rotation >= node_of_rotation_.size()) {
        // Rotation indices come from our own network build (0..m-1), so this stays dense.
        require(rotation < (std::uint64_t{1} << 40), "rotation index too large for the rotation DAG");
        node_of_rotation_.resize(rotation + 1, kNeverAdded);
        out_degree_.resize(rotation + 1, 0);
        incoming_.resize(rotation + 1);
    }
    // Removed rotations may still appear in other rotations' incoming lists, so a rotation
    // is added at most once.
    require(node_of_rotation_[rotation] == kNeverAdded,
            "rotation " + std::to_string(rotation) + " was already added to the rotation DAG");
    const std::uint64_t node = rotation_of_node_.size();
    rotation_of_node_.push_back(rotation);
    node_of_rotation_[rotation] = node;
    ready_.push_back(rotation);
    return node;
}

void RotationDag::add_edge(std::uint64_t from, std::uint64_t to) {
    const std::uint64_t r_from = rotation(from);
    const std::uint64_t r_to = rotation(to);
    require(from != to, "rotation DAG edge from a node to itself");
    if (out_degree_[r_from]++ == 0) std::erase(ready_, r_from);
    incoming_[r_to].push_back(r_from);
}

std::uint64_t RotationDag::rotation(std::uint64_t node) const {
    return rotation_of_node_[checked_index(node, rotation_of_node_.size(), "rotation DAG nodes")];
}

bool RotationDag::is_ready(std::uint64_t node) const { return out_degree_[rotation(node)] == 0; }

std::vector<std::uint64_t> RotationDag::ready_nodes() const {
    std::vector<std::uint64_t> nodes;
    nodes.reserve(ready_.size());
    for (std::uint64_t r : ready_) nodes.push_back(node_of_rotation_[r]);
    std::sort(nodes.begin(), nodes.end());
    return nodes;
}

std::vector<std::uint64_t> RotationDag::rotations() const {
    std::vector<std::uint64_t> result(rotation_of_node_);
    std::sort(result.begin(), result.end());
    return result;
}

void RotationDag::remove_node(std::uint64_t node) {
    const std::uint64_t r = rotation(node);
    // Its outgoing edges vanish with it: the targets' incoming lists keep the entry, but
    // entries of absent rotations are skipped below.
    for (std::uint64_t source : incoming_[r]) {
        if (node_of_rotation_[source] == kRemoved) continue;
        if (--out_degree_[source] == 0) ready_.push_back(source);
    }
    incoming_[r].clear();
    if (out_degree_[r] == 0) std::erase(ready_, r);
    out_degree_[r] = 0;
    node_of_rotation_[r] = kRemoved;

    const std::uint64_t last = rotation_of_node_.size() - 1;
    if (node != last) {
        const std::uint64_t moved = rotation_of_node_[last];
        rotation_of_node_[node] = moved;
        node_of_rotation_[moved] = node;
    }
    rotation_of_node_.pop_back();
}

}  // namespace vestrel
