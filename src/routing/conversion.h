#pragma once
/// Conversion between the Python form of a circuit, triples (code, q0, q1), and
/// `Operation`s.
#include <cstdint>
#include <span>
#include <vector>

#include "routing/compact_circuit.h"
#include "routing/ops.h"

namespace vestrel {

/// One operation as Python gives it: (code, (q0, q1)), flattened.
struct PyOperation {
    std::uint64_t code = 0;
    std::uint64_t q0 = 0;
    std::uint64_t q1 = 0;
    friend bool operator==(const PyOperation&, const PyOperation&) = default;
};

/// One Operation per triple, in order: kind from the code, cnot_count 3, gate_code the
/// code for Opaque (0 otherwise), index the position. Throws InternalError for codes 7,
/// 8 and 9, which name no kind.
std::vector<Operation> py_to_native(std::span<const PyOperation> circuit);

/// The reverse: the kind's code (an Opaque's gate_code) and the two qubits.
std::vector<PyOperation> native_to_py(std::span<const Operation> operations);
std::vector<PyOperation> native_to_py(const CompactCircuit& operations);

}  // namespace vestrel
