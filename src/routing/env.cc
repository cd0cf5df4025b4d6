#include "routing/env.h"

#include <utility>

namespace vestrel {

Env::Env(TwoQubitDAG in, TwoQubitDAG out, std::uint32_t num_qubits)
    : input(std::move(in)),
      output(std::move(out)),
      physical_to_virtual(QubitMap<PhysicalQubit, VirtualQubit>::identity(num_qubits)),
      virtual_to_physical(QubitMap<VirtualQubit, PhysicalQubit>::identity(num_qubits)) {
    for (std::uint32_t k = 0; k < kMaxCandidates; ++k) candidates.items[k] = CouplingIndex(k);
    candidates.count = kMaxCandidates;
}

std::size_t Env::execute_operations(const Device& device) {
    const auto& front = input.generations().front;
    work_.assign(front.begin(), front.end());
    return drain(device);
}

std::size_t Env::execute_after_swap(const Device& device, PhysicalQubit a, PhysicalQubit b) {
    const auto va = static_cast<std::uint64_t>(physical_to_virtual[a].value);
    const auto vb = static_cast<std::uint64_t>(physical_to_virtual[b].value);
    work_.clear();
    for (const NodeId x : input.generations().front) {
        const Operation& op = input.graph().op(x);
        if (op.q0 == va || op.q1 == va || op.q0 == vb || op.q1 == vb) work_.push_back(x);
    }
    return drain(device);
}

std::size_t Env::drain(const Device& device) {
    if (work_.empty()) return 0;
    require(device.has_distances(), "dists must hold num_qubits rows of num_qubits distances");
    std::size_t moved = 0;
    for (std::size_t head = 0; head < work_.size(); ++head) {
        const NodeId x = work_[head];
        Operation op = input.graph().op(x);
        const PhysicalQubit p0 = virtual_to_physical[VirtualQubit(static_cast<std::uint32_t>(op.q0))];
        const PhysicalQubit p1 = virtual_to_physical[VirtualQubit(static_cast<std::uint32_t>(op.q1))];
        if (device.dist(p0, p1) > 1) continue;  // stays in the front for a later step
        op.q0 = p0.value;
        op.q1 = p1.value;
        output.push(op);
        successors_.clear();
        input.graph().for_each_successor(x, [&](NodeId s) { successors_.push_back(s); });
        input.remove_node(x);
        for (const NodeId s : successors_) {
            if (input.graph().in_count(s) == 0) work_.push_back(s);
        }
        ++moved;
    }
    return moved;
}

void Env::apply_swap(std::size_t slot, const Device& device) {
    require(slot < candidates.count, "apply_swap: slot beyond the candidate list");
    const Coupling k = device.coupling(candidates.items[slot]);
    output.push(Operation{OperationKind::Swap, 0, 0, 0, k.a.value, k.b.value});
    std::swap(physical_to_virtual[k.a], physical_to_virtual[k.b]);
    virtual_to_physical[physical_to_virtual[k.a]] = k.a;
    virtual_to_physical[physical_to_virtual[k.b]] = k.b;
}

std::vector<Operation> Env::routed_operations() const {
    std::vector<Operation> ops;
    if (input.is_empty()) output.operations(ops);
    return ops;
}

Layout Env::layout() const {
    return Layout{output.initial_permutation(), physical_to_virtual.to_list(), virtual_to_physical.to_list()};
}

}  // namespace vestrel
