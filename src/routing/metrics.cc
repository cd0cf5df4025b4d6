#include "routing/metrics.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/error.h"

namespace vestrel {

// Refers to the names and the error map without copying them, so both must outlive this object.
// Layer -1 marks an untouched qubit, whose first CNOT can then land in layer 0.
CircuitMetrics::CircuitMetrics(std::uint64_t num_qubits, std::span<const std::string> metrics_names,
                               const ErrorMap& err_map)
    : layer_of_qubit_(num_qubits, -1),
      cnot_layer_of_qubit_(num_qubits, -1),
      metrics_names_(metrics_names),
      err_map_(&err_map) {}

void CircuitMetrics::cx(std::uint64_t q0, std::uint64_t q1) {
    // Both checks come before any total changes, so a bad qubit throws and leaves the metrics as
    // they were.
    const std::size_t a = checked_index(q0, layer_of_qubit_.size(), "metrics qubit (num_qubits)");
    const std::size_t b = checked_index(q1, layer_of_qubit_.size(), "metrics qubit (num_qubits)");
    ++n_cnots_;
    ++n_gates_;
    if (!err_map_->empty()) {
        // The key is ordered: a rate stored only for (q1, q0) is not used here, and a missing pair
        // leaves the fidelity alone.
        const auto it = err_map_->find({q0, q1});
        if (it != err_map_->end()) fidelity_ *= (1.0 - it->second);
    }
    // With the qubits in layers 2 and -1, both move to layer 3.
    const std::int64_t d = std::max(layer_of_qubit_[a], layer_of_qubit_[b]) + 1;
    layer_of_qubit_[a] = layer_of_qubit_[b] = d;
    const std::int64_t e = std::max(cnot_layer_of_qubit_[a], cnot_layer_of_qubit_[b]) + 1;
    cnot_layer_of_qubit_[a] = cnot_layer_of_qubit_[b] = e;
    max_layer_ = std::max(max_layer_, d);
    max_cnot_layer_ = std::max(max_cnot_layer_, e);
}

void CircuitMetrics::apply(const Operation& op) {
    const std::uint64_t cost = cnot_cost(op);
    if (cost == 0) return;
    if (!err_map_->empty() || cost > (std::uint64_t{1} << 32)) {
        // Each CNOT multiplies the fidelity in turn, as cx does (and a cost beyond any
        // real operation's keeps the layer sums far from overflow).
        for (std::uint64_t i = 0; i < cost; ++i) cx(op.q0, op.q1);
        return;
    }
    // cost CNOTs on one pair in a row: the layers of both qubits advance from their
    // larger one by one each, the same values as cost calls of cx.
    const std::size_t a = checked_index(op.q0, layer_of_qubit_.size(), "metrics qubit (num_qubits)");
    const std::size_t b = checked_index(op.q1, layer_of_qubit_.size(), "metrics qubit (num_qubits)");
    const auto c = static_cast<std::int64_t>(cost);
    n_cnots_ += cost;
    n_gates_ += cost;
    const std::int64_t d = std::max(layer_of_qubit_[a], layer_of_qubit_[b]) + c;
    layer_of_qubit_[a] = layer_of_qubit_[b] = d;
    const std::int64_t e = std::max(cnot_layer_of_qubit_[a], cnot_layer_of_qubit_[b]) + c;
    cnot_layer_of_qubit_[a] = cnot_layer_of_qubit_[b] = e;
    max_layer_ = std::max(max_layer_, d);
    max_cnot_layer_ = std::max(max_cnot_layer_, e);
}

std::uint64_t noise_value(double fidelity) {
    const double x = (1.0 - fidelity) * 1000000.0;
    if (!(x > 0.0)) return 0;  // negative, zero or NaN
    // The literal is 2^64, the first value too large for the result type; converting it would be
    // undefined behaviour.
    if (x >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(x);
}

namespace {

// The five names are ASCII and contain no 'k', the one ASCII letter that a non-ASCII
// capital (KELVIN SIGN) lowercases to; so ASCII lowercasing decides membership exactly
// as full Unicode lowercasing would.
std::string ascii_lower(const std::string& s) {
    std::string out = s;
    for (char& ch : out) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return out;
}

}  // namespace

std::vector<std::uint64_t> CircuitMetrics::values() const {
    std::vector<std::uint64_t> out;
    out.reserve(metrics_names_.size());
    for (const std::string& name : metrics_names_) {
        const std::string key = ascii_lower(name);
        if (key == "noise") {
            out.push_back(noise_value(fidelity_));
        } else if (key == "layers") {
            // The maximum starts at -1, so a circuit without CNOTs has 0 layers.
            out.push_back(static_cast<std::uint64_t>(max_layer_ + 1));
        } else if (key == "n_cnots") {
            out.push_back(n_cnots_);
        } else if (key == "n_gates") {
            out.push_back(n_gates_);
        } else if (key == "cnot_layers") {
            out.push_back(static_cast<std::uint64_t>(max_cnot_layer_ + 1));
        } else {
            throw InternalError("This should be impossible");
        }
    }
    return out;
}

}  // namespace vestrel
