#include "clifford/circuit.h"

#include <algorithm>
#include <string>

#include "common/error.h"

namespace vestrel {
namespace {

std::size_t counted_qubit(std::uint64_t q, std::uint64_t num_qubits) {
    if (q >= num_qubits) {
        throw InternalError("circuit gate on qubit " + std::to_string(q) + " of a " + std::to_string(num_qubits) +
                            "-qubit model");
    }
    return static_cast<std::size_t>(q);
}

}  // namespace

CircuitMetrics metrics_from_circuit(std::span<const Gate> gates, std::uint64_t num_qubits) {
    // Every new level is one above a level already reached (or above -1), so the sets of
    // levels always hold 0..max: counting distinct levels is tracking the maximum.
    // Per-qubit lists cover the qubits the circuit uses, not the model's full count, so a
    // model that claims a huge "qubits" value costs nothing here.
    std::size_t width = 0;
    for (const Gate& gate : gates) {
        if (gate.name == GateName::H || gate.name == GateName::S) {
            width = std::max(width, counted_qubit(gate.qubits.first, num_qubits) + 1);
        } else if (gate.name == GateName::CX) {
            width = std::max({width, counted_qubit(gate.qubits.first, num_qubits) + 1,
                              counted_qubit(gate.qubits.second, num_qubits) + 1});
        }
    }
    std::vector<std::int64_t> level(width, -1), cx_level(width, -1);
    std::int64_t max_level = -1, max_cx_level = -1;
    CircuitMetrics m;
    for (const Gate& gate : gates) {
        switch (gate.name) {
            case GateName::H:
            case GateName::S: {
                const auto q = static_cast<std::size_t>(gate.qubits.first);
                ++m.gate_count;
                max_level = std::max(max_level, ++level[q]);
                break;
            }
            case GateName::CX: {
                const auto c = static_cast<std::size_t>(gate.qubits.first);
                const auto t = static_cast<std::size_t>(gate.qubits.second);
                ++m.cx_count;
                ++m.gate_count;
                const std::int64_t l = std::max(level[c], level[t]) + 1;
                level[c] = level[t] = l;
                const std::int64_t v = std::max(cx_level[c], cx_level[t]) + 1;
                cx_level[c] = cx_level[t] = v;
                max_level = std::max(max_level, l);
                max_cx_level = std::max(max_cx_level, v);
                break;
            }
            default:
                break;  // "sx" and rotations take no part
        }
    }
    m.cx_depth = static_cast<std::uint64_t>(max_cx_level + 1);
    m.depth = static_cast<std::uint64_t>(max_level + 1);
    return m;
}

bool BestCircuit::offer(std::vector<Gate>&& gates, const CircuitMetrics& key) {
    if (!(key < key_)) return false;
    key_ = key;
    circuit_ = std::move(gates);
    return true;
}

}  // namespace vestrel
