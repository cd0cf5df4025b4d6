#pragma once
/// `Env`: the state of one routing run. Moves every operation whose qubits are adjacent
/// from the input DAG to the output DAG, applies chosen SWAPs to the layout, and lists
/// the routed circuit at the end.
#include <cstdint>
#include <vector>

#include "routing/dag.h"
#include "routing/device.h"
#include "routing/lookahead.h"
#include "routing/qubits.h"

namespace vestrel {

class Env {
   public:
    /// Identity layouts on the device's qubits; candidates 0 .. 15 until the first step.
    Env(TwoQubitDAG input, TwoQubitDAG output, std::uint32_t num_qubits);

    /// Moves every executable operation (physical distance at most 1) from the input to
    /// the output, following newly freed successors. Returns how many it moved.
    /// Requires: device.has_distances() unless the input's front is empty.
    std::size_t execute_operations(const Device& device);

    /// Inserts the SWAP of candidates[slot] into the output and updates both layouts.
    /// Requires: slot < candidates.count.
    void apply_swap(std::size_t slot, const Device& device);

    /// The routed circuit on physical qubits in a topological order, or nothing when the
    /// input still holds operations (the run gave up).
    std::vector<Operation> routed_operations() const;

    /// The run's layout: the output's initial permutation and the final maps.
    Layout layout() const;

    TwoQubitDAG input;
    TwoQubitDAG output;
    Candidates candidates;
    QubitMap<PhysicalQubit, VirtualQubit> physical_to_virtual;
    QubitMap<VirtualQubit, PhysicalQubit> virtual_to_physical;

   private:
    std::vector<NodeId> work_;        // execute_operations' queue, reused
    std::vector<NodeId> successors_;  // successors of the node being moved, reused
};

}  // namespace vestrel
