#pragma once
// Whether every field of one circuit key is at most the same field of another: what a key
// bound promises for every circuit its rollout can still finish with.
#include "clifford/circuit.h"

namespace vestrel::fixtures {

inline bool fieldwise_at_most(const CircuitMetrics& a, const CircuitMetrics& b) {
    return a.cx_depth <= b.cx_depth && a.cx_count <= b.cx_count && a.depth <= b.depth && a.gate_count <= b.gate_count;
}

}  // namespace vestrel::fixtures
