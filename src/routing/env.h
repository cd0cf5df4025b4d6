#pragma once
/// `Env`: the state of one routing run. Moves every operation whose qubits are adjacent
/// from the input DAG to the output DAG, applies chosen SWAPs to the layout, and lists
/// the routed circuit at the end.
#include <cstdint>
#include <span>
#include <vector>

#include "routing/compact_circuit.h"
#include "routing/dag.h"
#include "routing/device.h"
#include "routing/lookahead.h"
#include "routing/qubits.h"

namespace vestrel {

class Env {
   public:
    /// Identity layouts on the device's qubits; candidates 0 .. 15 until the first step.
    Env(TwoQubitDAG input, OutputDAG output, std::uint32_t num_qubits);

    /// Moves every executable operation (physical distance at most 1) from the input to
    /// the output, following newly freed successors. Returns how many it moved.
    /// Requires: device.has_distances() unless the input's front is empty.
    std::size_t execute_operations(const Device& device);

    /// execute_operations after the layout changed only by a SWAP of physical a and b
    /// since the previous call: every other front operation was found not executable
    /// then and its qubits did not move, so only the operations on the two moved qubits
    /// are tried. The same operations move, in the same order.
    /// Requires: execute_operations (or this) ran since the input last changed, and the
    /// layout changed only by swapping a and b since.
    std::size_t execute_after_swap(const Device& device, PhysicalQubit a, PhysicalQubit b);

    /// Inserts the SWAP of candidates[slot] into the output and updates both layouts.
    /// Requires: slot < candidates.count.
    void apply_swap(std::size_t slot, const Device& device);

    /// The routed circuit on physical qubits in a topological order, or nothing when the
    /// input still holds operations (the run gave up).
    CompactCircuit routed_operations() const;

    /// The run's layout: the output's initial permutation and the final maps.
    Layout layout() const;

    /// The operations moved to the output since forget_moves(), and their successors
    /// (some of which may have moved too): what the look-ahead must follow.
    std::span<const NodeId> moved() const { return moved_; }
    std::span<const NodeId> successors_of_moved() const { return successors_of_moved_; }
    void forget_moves() {
        moved_.clear();
        successors_of_moved_.clear();
    }

    TwoQubitDAG input;
    OutputDAG output;
    Candidates candidates;
    QubitMap<PhysicalQubit, VirtualQubit> physical_to_virtual;
    QubitMap<VirtualQubit, PhysicalQubit> virtual_to_physical;

   private:
    /// Moves the executable operations of work_ and of the successors they free.
    std::size_t drain(const Device& device);
    /// Bookkeeping of front_ as node x joins the input's front, and as `op` leaves it.
    void joined(NodeId x);
    void left(const Operation& op);

    /// The front operation on one virtual qubit: at most one, since the input DAG chains
    /// the operations on each qubit; `shared` marks a qubit found holding two anyway,
    /// until the next full scan.
    struct FrontSlot {
        NodeId node = kNoNode;
        std::uint32_t count = 0;
        std::uint64_t rank = 0;  // when `node` joined the front: the front keeps this order
        bool shared = false;
    };
    std::vector<FrontSlot> front_;  // per virtual qubit
    std::uint64_t joined_ = 0;

    std::vector<NodeId> work_;        // execute_operations' queue, reused
    std::vector<NodeId> successors_;  // successors of the node being moved, reused
    std::vector<NodeId> moved_;
    std::vector<NodeId> successors_of_moved_;
};

}  // namespace vestrel
