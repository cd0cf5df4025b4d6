/*
 * Maps each action gate to an Op by its name, keeping positions, since action permutations hold
 * indices into the resulting list.
 */
#include "common/get_ops.h"

#include <string>

#include "common/error.h"

namespace vestrel {

std::vector<Op> get_ops(const std::vector<ActionGateEntry>& entries) {
    std::vector<Op> ops;
    ops.reserve(entries.size());
    for (const auto& [name, qubits] : entries) {
        if (name == "cx" || name == "cnot") {
            require(qubits.size() >= 2, "action gate \"" + name + "\" needs 2 qubits, got " +
                                            std::to_string(qubits.size()));
            ops.push_back(Op::cx(qubits[0], qubits[1]));
            continue;
        }
        // Checked before the remaining names are compared, so even an unknown name without qubits
        // throws instead of reading qubits[0].
        require(!qubits.empty(), "action gate \"" + name + "\" needs 1 qubit, got none");
        if (name == "h") {
            ops.push_back(Op::h(qubits[0]));
        } else if (name == "s") {
            ops.push_back(Op::s(qubits[0]));
        } else {
            ops.push_back(Op::sx(qubits[0]));
        }
    }
    return ops;
}

}  // namespace vestrel
