#pragma once
/// `Operation`: one gate or marker of a routing circuit, its kinds and their Python codes,
/// and `merge_ops`, which fuses two operations on the same qubit pair.
#include <cstdint>
#include <optional>

#include "common/error.h"

namespace vestrel {

/// The closed set of operation kinds. The numbers index the simplification table of the
/// DAG and never change.
enum class OperationKind : std::uint8_t {
    Cnot = 0,           // controlled NOT from q0 to q1
    Swap = 1,           // exchange of q0 and q1; the only kind the router inserts
    SymmetricCnot = 2,  // one-CNOT gate, symmetric in its qubits and its own inverse
    Block3 = 3,         // general two-qubit block; absorbs neighbours on the same pair
    Block2 = 4,         // two-CNOT gate; fused with any neighbour it becomes a Block3
    Opaque = 5,         // any other two-qubit gate, kept with the caller's gate code
    Fence = 6,          // one-qubit marker on q0; fences keep their mutual order
    Gather = 7,         // one-qubit marker on q0 that waits for every qubit's latest operation
};

inline constexpr int kOperationKindCount = 8;

struct Operation {
    OperationKind kind = OperationKind::Cnot;
    /// CNOTs charged for an Opaque operation; unused for other kinds.
    std::uint64_t cnot_count = 0;
    /// The caller's gate code of an Opaque operation (10 or more); 0 otherwise.
    std::uint64_t gate_code = 0;
    /// Ordering key; a DAG overwrites it with its own running counter on insertion.
    std::uint64_t index = 0;
    std::uint64_t q0 = 0;
    std::uint64_t q1 = 0;

    friend bool operator==(const Operation&, const Operation&) = default;
};

/// True for the six kinds that act on two qubits (Cnot .. Opaque).
constexpr bool is_two_qubit(OperationKind k) { return static_cast<int>(k) <= static_cast<int>(OperationKind::Opaque); }

/// The qubit that routing pairs with q0: q1 for the two-qubit kinds, q0 itself for Fence
/// and Gather, whose q1 is carried to the output but ignored: their operation neither
/// waits for it to come near, nor pulls it closer, nor orders later operations on it.
constexpr std::uint64_t paired_qubit(const Operation& op) { return is_two_qubit(op.kind) ? op.q1 : op.q0; }

/// CNOTs charged for one operation by the routing metrics.
std::uint64_t cnot_cost(const Operation& op);

/// The kind that a Python operation code names: 0..6 map to Cnot, Swap, SymmetricCnot,
/// Block3, Block2, Fence, Gather; 10 and above is Opaque. Codes 7, 8 and 9 name nothing.
std::optional<OperationKind> kind_from_code(std::uint64_t code);

/// The Python code of an operation: the kind's code, or gate_code for Opaque.
std::uint64_t code_of(const Operation& op);

/// The result of merge_ops: one or two operations.
struct MergedOps {
    Operation ops[2];
    std::uint8_t count = 0;
};

/// Fuses `newer` with `older`, two operations on the same qubit pair, into one or two
/// operations equivalent to `older` followed by `newer`. Operations it makes have
/// cnot_count and gate_code 0; their index is kept only until a DAG re-numbers them.
MergedOps merge_ops(const Operation& newer, const Operation& older);

}  // namespace vestrel
