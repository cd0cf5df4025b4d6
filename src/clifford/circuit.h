#pragma once
/// Scoring of synthesized circuits and the best-of-runs rule shared by the Clifford and
/// Pauli-network services.
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "clifford/gate.h"

namespace vestrel {

/// The key of a circuit; compared field by field in declaration order, smaller is better.
struct CircuitMetrics {
    std::uint64_t cx_depth = 0;    // layers of "cx" gates, one-qubit gates ignored
    std::uint64_t cx_count = 0;
    std::uint64_t depth = 0;       // depth of the circuit made of its "h", "s", "cx" gates
    std::uint64_t gate_count = 0;  // number of "h", "s", "cx" gates

    friend auto operator<=>(const CircuitMetrics&, const CircuitMetrics&) = default;
};

/// The key of `gates` on `num_qubits` qubits (the producing model's "qubits"). Only "h",
/// "s" and "cx" count; every other gate is ignored without being inspected.
/// Requires: counted gates name qubits below num_qubits (InternalError).
CircuitMetrics metrics_from_circuit(std::span<const Gate> gates, std::uint64_t num_qubits);

/// Best of several runs: starts at the bound (10000, 10000, 10000, 10000) with no circuit
/// and takes a circuit only when its key is strictly smaller than the best so far, so ties
/// keep the earlier circuit and nothing at or above the bound is ever kept.
class BestCircuit {
   public:
    static constexpr CircuitMetrics kBound{10000, 10000, 10000, 10000};

    /// Keeps `gates` when `key` is strictly below the best key; returns whether it did.
    bool offer(std::vector<Gate>&& gates, const CircuitMetrics& key);

    const CircuitMetrics& key() const { return key_; }
    /// The kept circuit, if any.
    std::optional<std::vector<Gate>>& circuit() { return circuit_; }

   private:
    CircuitMetrics key_ = kBound;
    std::optional<std::vector<Gate>> circuit_;
};

}  // namespace vestrel
