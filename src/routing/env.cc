/*
 * Moves operations from the input DAG to the output DAG as soon as their qubits are adjacent, and
 * applies SWAPs to bring others together. execute_operations must come first, since it fills the
 * per-qubit front slots; after that, apply_swap changes the mapping and execute_after_swap retries
 * only what the SWAP can have affected. Both execute calls end in drain, which does the moving.
 * Input operations name virtual qubits and output operations physical ones, and the two maps stay
 * inverse to each other.
 */
#include "routing/env.h"

#include <algorithm>
#include <utility>

namespace vestrel {

Env::Env(TwoQubitDAG in, OutputDAG out, std::uint32_t num_qubits)
    : input(std::move(in)),
      output(std::move(out)),
      physical_to_virtual(QubitMap<PhysicalQubit, VirtualQubit>::identity(num_qubits)),
      virtual_to_physical(QubitMap<VirtualQubit, PhysicalQubit>::identity(num_qubits)),
      front_(num_qubits) {
    for (std::uint32_t k = 0; k < kMaxCandidates; ++k) candidates.items[k] = CouplingIndex(k);
    candidates.count = kMaxCandidates;
}

std::size_t Env::execute_operations(const Device& device) {
    const auto& front = input.generations().front;
    work_.assign(front.begin(), front.end());
    std::fill(front_.begin(), front_.end(), FrontSlot{});
    joined_ = 0;
    for (const NodeId x : front) joined(x);
    return drain(device);
}

void Env::joined(NodeId x) {
    const Operation& op = input.graph().op(x);
    const auto add = [&](std::uint64_t q) {
        FrontSlot& f = front_[checked_index(q, front_.size(), "operation qubit (num_qubits)")];
        f.node = x;
        f.rank = joined_;
        // Stays set once two front operations have overlapped on this qubit, until
        // execute_operations resets the slots. While it is false and count is above 0, node is the
        // one front operation on the qubit.
        f.shared = f.shared || f.count > 0;
        ++f.count;
    };
    const std::uint64_t q1 = paired_qubit(op);
    add(op.q0);
    if (q1 != op.q0) add(q1);
    ++joined_;
}

void Env::left(const Operation& op) {
    const std::uint64_t q1 = paired_qubit(op);
    --front_[op.q0].count;
    if (q1 != op.q0) --front_[q1].count;
}

// Requires: the SWAP on a and b has been applied. Front operations away from both qubits keep
// their distance, so they remain blocked and need no second look.
std::size_t Env::execute_after_swap(const Device& device, PhysicalQubit a, PhysicalQubit b) {
    const VirtualQubit va = physical_to_virtual[a];
    const VirtualQubit vb = physical_to_virtual[b];
    const FrontSlot& fa = front_[va.value];
    const FrontSlot& fb = front_[vb.value];
    work_.clear();
    if (fa.shared || fb.shared) {
        // A qubit that held two front operations at once: scan the front for the moved
        // qubits.
        for (const NodeId x : input.generations().front) {
            const Operation& op = input.graph().op(x);
            const auto on = [&](VirtualQubit v) { return op.q0 == v.value || paired_qubit(op) == v.value; };
            if (on(va) || on(vb)) work_.push_back(x);
        }
        return drain(device);
    }
    // The front lists operations in the order they joined it.
    const bool both = fa.count > 0 && fb.count > 0 && fa.node != fb.node;
    if (both && fb.rank < fa.rank) {
        work_.push_back(fb.node);
        work_.push_back(fa.node);
    } else {
        if (fa.count > 0) work_.push_back(fa.node);
        // An operation on both moved qubits is listed once; otherwise drain would process the same
        // node twice.
        if (fb.count > 0 && !(fa.count > 0 && fa.node == fb.node)) work_.push_back(fb.node);
    }
    return drain(device);
}

std::size_t Env::drain(const Device& device) {
    // Returning before the distance check lets a circuit with nothing to place run without a
    // distance table.
    if (work_.empty()) return 0;
    require(device.has_distances(), "dists must hold num_qubits rows of num_qubits distances");
    std::size_t moved = 0;
    // Indexed because work_ grows inside the loop: an operation freed by this one is appended and
    // tried in the same pass.
    for (std::size_t head = 0; head < work_.size(); ++head) {
        const NodeId x = work_[head];
        const Operation& in_op = input.graph().op(x);
        const PhysicalQubit p0 = virtual_to_physical[VirtualQubit(static_cast<std::uint32_t>(in_op.q0))];
        const PhysicalQubit p1 = virtual_to_physical[VirtualQubit(static_cast<std::uint32_t>(paired_qubit(in_op)))];
        if (device.dist(p0, p1) > 1) continue;  // stays in the front for a later step
        Operation op = in_op;  // copied only when it moves
        // Has to precede the renaming below, because front slots are indexed by virtual qubit.
        left(op);
        // A one-qubit kind's ignored q1 is carried along, renamed like the others.
        op.q1 = virtual_to_physical[VirtualQubit(static_cast<std::uint32_t>(op.q1))].value;
        op.q0 = p0.value;
        output.push(op);
        successors_.clear();
        // Collected before remove_node, which takes the node's edges away.
        input.graph().for_each_successor(x, [&](NodeId s) { successors_.push_back(s); });
        input.remove_node(x);
        moved_.push_back(x);
        successors_of_moved_.insert(successors_of_moved_.end(), successors_.begin(), successors_.end());
        for (const NodeId s : successors_) {
            // With x removed, a count of zero means that no predecessor is left, so s has just
            // entered the front.
            if (input.graph().in_count(s) == 0) {
                work_.push_back(s);
                joined(s);
            }
        }
        ++moved;
    }
    return moved;
}

void Env::apply_swap(std::size_t slot, const Device& device) {
    // slot is a position in the candidate list, not a coupling index.
    require(slot < candidates.count, "apply_swap: slot beyond the candidate list");
    const Coupling k = device.coupling(candidates.items[slot]);
    output.push(Operation{OperationKind::Swap, 0, 0, 0, k.a.value, k.b.value});
    std::swap(physical_to_virtual[k.a], physical_to_virtual[k.b]);
    // If physical 0 and 1 held virtual 5 and 7, they now hold 7 and 5, so virtual 7 maps to 0 and
    // virtual 5 to 1.
    virtual_to_physical[physical_to_virtual[k.a]] = k.a;
    virtual_to_physical[physical_to_virtual[k.b]] = k.b;
}

CompactCircuit Env::routed_operations() const {
    CompactCircuit ops;
    // An unfinished run yields an empty circuit rather than a partial one.
    if (input.is_empty()) output.operations(ops);
    return ops;
}

Layout Env::layout() const {
    return Layout{output.initial_permutation(), physical_to_virtual.to_list(), virtual_to_physical.to_list()};
}

}  // namespace vestrel
