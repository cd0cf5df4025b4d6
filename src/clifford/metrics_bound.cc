/*
 * Feeds each counted gate to the depth trackers and counters that `key()` reads.
 */
#include "clifford/metrics_bound.h"

namespace vestrel {

void MetricsBound::add(const Gate& gate, bool front) {
    const auto [a, b] = gate.qubits;
    switch (gate.name) {
        case GateName::H:
        case GateName::S:
            front ? all_.add_front(a) : all_.add_back(a);
            ++gate_count_;
            break;
        // H and S never touch `cx_`, so the cx depth comes out as if they were absent.
        case GateName::CX:
            front ? all_.add_front(a, b) : all_.add_back(a, b);
            front ? cx_.add_front(a, b) : cx_.add_back(a, b);
            ++gate_count_;
            ++cx_count_;
            break;
        default:
            break;  // "sx" and rotations take no part
    }
}

}  // namespace vestrel
