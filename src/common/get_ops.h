#pragma once
/// `get_ops`: action gates of a model description as `Op`s.
#include <vector>

#include "common/model_description.h"
#include "common/op.h"

namespace vestrel {

/// One Op per entry, in order: "h" -> H(q0), "s" -> S(q0), "cx" or "cnot" -> CX(q0, q1),
/// any other name -> SX(q0). Names compare byte for byte; extra qubits are ignored.
/// Requires: at least one qubit per entry, two for "cx"/"cnot" (InternalError otherwise).
std::vector<Op> get_ops(const std::vector<ActionGateEntry>& entries);

}  // namespace vestrel
