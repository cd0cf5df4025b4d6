#pragma once
/// `Gate`: one gate of a circuit synthesized by the Clifford or Pauli-network service.
/// Python sees it as the tuple (name, (q0, q1), (index, sign)).
#include <cstdint>
#include <string_view>
#include <utility>

#include "common/op.h"

namespace vestrel {

/// The gate names a synthesized circuit can hold. The text of each is `gate_name_text`.
enum class GateName : std::uint8_t { H, S, SX, CX, RX, RY, RZ };

/// "h", "s", "sx", "cx", "rx", "ry", "rz".
std::string_view gate_name_text(GateName name);

struct Gate {
    GateName name;
    /// (q, 0) for one-qubit gates; (control, target) for "cx".
    std::pair<std::uint64_t, std::uint64_t> qubits;
    /// (0, 0) for gates made from an Op; (rotation index, sign -1 or +1) for rotations.
    std::pair<std::uint64_t, std::int8_t> parameter;

    friend bool operator==(const Gate&, const Gate&) = default;
};

/// ("h"|"s"|"sx", (q, 0), (0, 0)) or ("cx", (control, target), (0, 0)).
Gate from_op_to_gate(const Op& op);

}  // namespace vestrel
