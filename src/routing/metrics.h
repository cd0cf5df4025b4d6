#pragma once
/// Routing `CircuitMetrics`: scores a routed circuit by the metrics the caller names.
/// (Not the metrics record of Clifford synthesis, which is a different type.)
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "routing/ops.h"

namespace vestrel {

/// Error rate of a CNOT on an ordered pair of physical qubits.
using ErrorMap = std::map<std::pair<std::uint64_t, std::uint64_t>, double>;

class CircuitMetrics {
   public:
    /// Names are looked up only by values(), so any list is accepted here.
    CircuitMetrics(std::uint64_t num_qubits, std::span<const std::string> metrics_names, const ErrorMap& err_map);

    /// Charges one CNOT on physical qubits q0, q1. Throws InternalError when a qubit is
    /// at or beyond num_qubits.
    void cx(std::uint64_t q0, std::uint64_t q1);
    /// Charges an operation's CNOT cost, one cx(q0, q1) per CNOT.
    void apply(const Operation& op);

    /// One value per metric name, in the caller's order; names are compared in lower
    /// case. Throws InternalError "This should be impossible" for an unknown name.
    std::vector<std::uint64_t> values() const;

    std::uint64_t n_cnots() const { return n_cnots_; }
    std::uint64_t n_gates() const { return n_gates_; }
    double fidelity() const { return fidelity_; }

   private:
    std::vector<std::int64_t> layer_of_qubit_;
    std::vector<std::int64_t> cnot_layer_of_qubit_;
    std::span<const std::string> metrics_names_;
    const ErrorMap* err_map_;
    // The layer sets of the definition are always {0, ..., max}: a new layer number is
    // one more than a number already given out (or 0), so counting reduces to a maximum.
    std::int64_t max_layer_ = -1;
    std::int64_t max_cnot_layer_ = -1;
    std::uint64_t n_cnots_ = 0;
    std::uint64_t n_gates_ = 0;
    double fidelity_ = 1.0;
};

/// "noise" from a fidelity: (1 - fidelity) * 1e6 truncated toward zero, with negative
/// results and NaN giving 0 and results of 2^64 or more the largest value.
std::uint64_t noise_value(double fidelity);

}  // namespace vestrel
