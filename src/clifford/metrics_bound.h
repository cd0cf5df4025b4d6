#pragma once
/// `MetricsBound`: the key (`CircuitMetrics`) of a circuit built from both ends by a
/// rollout, kept up to date in O(1) per gate.
///
/// The circuit is front + reversed(back), as the Clifford rollout returns it (a Pauli-network
/// rollout only adds to the front). Counts only grow and `TwoSidedDepth` never exceeds the
/// finished depth, so every field of `key()` is at most the same field of any circuit that
/// puts more gates between the two ends, and equals it when no gate comes: a rollout whose
/// `key()` is not below a finished rollout's key can no longer beat it.
#include <cstddef>

#include "clifford/circuit.h"
#include "clifford/gate.h"
#include "common/two_sided_depth.h"

namespace vestrel {

class MetricsBound {
   public:
    /// An empty circuit on `qubits` qubits.
    explicit MetricsBound(std::size_t qubits) : cx_(qubits), all_(qubits) {}

    /// Adds a gate at the front or at the back. Only "h", "s" and "cx" count, as in
    /// `metrics_from_circuit`. Requires: counted gates name qubits below the count given to
    /// the constructor (InternalError).
    void add_front(const Gate& gate) { add(gate, true); }
    void add_back(const Gate& gate) { add(gate, false); }

    /// The key of front + reversed(back); a lower bound, field by field, for any circuit with
    /// more gates between the two ends.
    CircuitMetrics key() const { return {cx_.depth(), cx_count_, all_.depth(), gate_count_}; }

    /// Per-qubit layers at both ends: of "cx" gates only, and of all counted gates.
    const TwoSidedDepth& cx_layers() const { return cx_; }
    const TwoSidedDepth& all_layers() const { return all_; }

   private:
    void add(const Gate& gate, bool front);

    TwoSidedDepth cx_, all_;  // layers of "cx" gates only, and of all counted gates
    std::uint64_t cx_count_ = 0, gate_count_ = 0;
};

}  // namespace vestrel
