/*
 * Prices operations in CNOTs, converts between kinds and integer codes, and combines two
 * operations on one qubit pair. The switches over a kind list every enumerator and have no
 * default, so a new kind needs a case in both cnot_cost and code_of, and kind_from_code has to
 * agree with the latter.
 */
#include "routing/ops.h"

namespace vestrel {

std::uint64_t cnot_cost(const Operation& op) {
    switch (op.kind) {
        case OperationKind::Cnot:
        case OperationKind::SymmetricCnot:
            return 1;
        case OperationKind::Swap:
        case OperationKind::Block3:
            return 3;
        case OperationKind::Block2:
            return 2;
        case OperationKind::Opaque:
            return op.cnot_count;
        case OperationKind::Fence:
        case OperationKind::Gather:
            return 0;
    }
    return 0;
}

// Every code from 10 up gives Opaque, so the number itself is lost here; the caller must keep it
// in gate_code for code_of to return it.
std::optional<OperationKind> kind_from_code(std::uint64_t code) {
    switch (code) {
        case 0: return OperationKind::Cnot;
        case 1: return OperationKind::Swap;
        case 2: return OperationKind::SymmetricCnot;
        case 3: return OperationKind::Block3;
        case 4: return OperationKind::Block2;
        case 5: return OperationKind::Fence;
        case 6: return OperationKind::Gather;
        default: break;
    }
    if (code >= 10) return OperationKind::Opaque;
    return std::nullopt;
}

std::uint64_t code_of(const Operation& op) {
    switch (op.kind) {
        case OperationKind::Cnot: return 0;
        case OperationKind::Swap: return 1;
        case OperationKind::SymmetricCnot: return 2;
        case OperationKind::Block3: return 3;
        case OperationKind::Block2: return 4;
        case OperationKind::Opaque: return op.gate_code;
        case OperationKind::Fence: return 5;
        case OperationKind::Gather: return 6;
    }
    return 0;
}

MergedOps merge_ops(const Operation& a, const Operation& b) {
    using K = OperationKind;
    MergedOps out;
    if (a.kind == K::Block3 || b.kind == K::Block3) {
        out.ops[0] = a;
        out.count = 1;
        return out;
    }
    if ((a.kind == K::Cnot && b.kind == K::Swap) || (a.kind == K::Swap && b.kind == K::Cnot)) {
        // A SWAP next to a CNOT on the same pair costs two CNOTs, not four.
        out.ops[0] = Operation{K::Cnot, 0, 0, b.index, a.q0, a.q1};
        out.ops[1] = Operation{K::Cnot, 0, 0, a.index, a.q1, a.q0};
        out.count = 2;
        return out;
    }
    // A Block2 and a CNOT cost 2 + 1 CNOTs, a Block2 and a SWAP 2 + 3; the Block3 that replaces
    // either pair costs 3.
    if (a.kind == K::Block2 || b.kind == K::Block2) {
        out.ops[0] = Operation{K::Block3, 0, 0, b.index, a.q0, a.q1};
        out.count = 1;
        return out;
    }
    // No fusion applies, so both are kept unchanged, the older first because ops is in execution
    // order. Two equal CNOTs also end here and are not cancelled.
    out.ops[0] = b;
    out.ops[1] = a;
    out.count = 2;
    return out;
}

}  // namespace vestrel
