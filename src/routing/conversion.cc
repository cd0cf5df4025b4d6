/*
 * Translates circuits between Python's triples and native Operations, one output element per input
 * element and in the same order. An unknown code stops the whole conversion with an error that
 * names the position and the code.
 */
#include "routing/conversion.h"

#include <string>

#include "common/error.h"

namespace vestrel {

std::vector<Operation> py_to_native(std::span<const PyOperation> circuit) {
    std::vector<Operation> ops;
    ops.reserve(circuit.size());
    for (std::size_t i = 0; i < circuit.size(); ++i) {
        const PyOperation& p = circuit[i];
        const auto kind = kind_from_code(p.code);
        require(kind.has_value(), "operation " + std::to_string(i) + " has code " + std::to_string(p.code) +
                                      ", which names no operation kind");
        // Only an Opaque keeps its raw code, because native_to_py reads it back from there; for
        // the other kinds the kind alone determines the code.
        ops.push_back(Operation{*kind, 3, *kind == OperationKind::Opaque ? p.code : 0, i, p.q0, p.q1});
    }
    return ops;
}

std::vector<PyOperation> native_to_py(const CompactCircuit& operations) {
    std::vector<PyOperation> out;
    out.reserve(operations.size());
    for (const Operation op : operations) out.push_back(PyOperation{code_of(op), op.q0, op.q1});
    return out;
}

std::vector<PyOperation> native_to_py(std::span<const Operation> operations) {
    std::vector<PyOperation> out;
    out.reserve(operations.size());
    for (const Operation& op : operations) out.push_back(PyOperation{code_of(op), op.q0, op.q1});
    return out;
}

}  // namespace vestrel
