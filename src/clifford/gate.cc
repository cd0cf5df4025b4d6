/*
 * Turns ops into gate records and gate names into text; both switches return from every listed
 * case, so only a value outside the enum reaches the InternalError.
 */
#include "clifford/gate.h"

#include "common/error.h"

namespace vestrel {

std::string_view gate_name_text(GateName name) {
    switch (name) {
        case GateName::H: return "h";
        case GateName::S: return "s";
        case GateName::SX: return "sx";
        case GateName::CX: return "cx";
        case GateName::RX: return "rx";
        case GateName::RY: return "ry";
        case GateName::RZ: return "rz";
    }
    throw InternalError("unknown gate name");
}

Gate from_op_to_gate(const Op& op) {
    switch (op.kind) {
        // Gate equality compares both qubit slots, so the unused one gets a fixed 0 instead of
        // op.q1.
        case Op::Kind::H: return {GateName::H, {op.q0, 0}, {0, 0}};
        case Op::Kind::S: return {GateName::S, {op.q0, 0}, {0, 0}};
        case Op::Kind::SX: return {GateName::SX, {op.q0, 0}, {0, 0}};
        case Op::Kind::CX: return {GateName::CX, {op.q0, op.q1}, {0, 0}};
    }
    throw InternalError("unknown op kind");
}

}  // namespace vestrel
