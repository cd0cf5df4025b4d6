/*
 * Packs operations into 32-bit qubit numbers plus a code from the circuit's own code table, and
 * rebuilds full Operations by value on reading. Iteration, to_vector and comparison all go through
 * operator[], so two circuits compare by decoded operations and not by raw codes, which belong to
 * each circuit's table.
 */
#include "routing/compact_circuit.h"

#include <algorithm>
#include <limits>

namespace vestrel {

void CompactCircuit::push_back(const Operation& op) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
    require(op.q0 <= kMax && op.q1 <= kMax, "compact circuit: qubit beyond 32 bits");
    ops_.push_back(Entry{static_cast<std::uint32_t>(op.q0), static_cast<std::uint32_t>(op.q1), codes_.encode(op)});
}

Operation CompactCircuit::operator[](std::size_t i) const {
    const Entry& e = ops_[i];
    Operation op = codes_.decode(e.code);
    op.q0 = e.q0;
    op.q1 = e.q1;
    // The index is not stored but taken from the position, so after reverse() the operations read
    // as numbered from 0 again.
    op.index = i;
    return op;
}

void CompactCircuit::reverse() { std::reverse(ops_.begin(), ops_.end()); }

std::size_t CompactCircuit::bytes() const {
    return ops_.capacity() * sizeof(Entry) + codes_.bytes();
}

std::vector<Operation> CompactCircuit::to_vector() const {
    std::vector<Operation> out;
    out.reserve(size());
    for (const Operation op : *this) out.push_back(op);
    return out;
}

bool operator==(const CompactCircuit& a, const CompactCircuit& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

}  // namespace vestrel
