#pragma once
/// `OperationCodes`: an Operation's kind, cnot_count and gate_code in one 32-bit code,
/// for the compact forms of routed circuits (CompactCircuit, ChainGraph).
///
/// Every kind but Opaque carries no gate code and a CNOT count of 0 (made by a merge) or
/// 3 (as it came in): such a code is the kind plus a flag. Other numbers go into a small
/// table of distinct (gate_code, cnot_count) pairs that the code points into.
#include <cstdint>
#include <utility>
#include <vector>

#include "routing/ops.h"

namespace vestrel {

class OperationCodes {
   public:
    /// The code of op's kind and numbers (qubits and index are not kept).
    std::uint32_t encode(const Operation& op);
    /// An Operation with the kind and numbers of `code`; qubits and index 0.
    /// Requires: `code` came from encode() of this table.
    Operation decode(std::uint32_t code) const {
        Operation op;
        if (code < kTableBase) {
            op.kind = static_cast<OperationKind>(code & (kCnotCount3 - 1));
            op.cnot_count = (code & kCnotCount3) != 0 ? 3 : 0;
        } else {
            const std::uint32_t rest = code - kTableBase;
            op.kind = static_cast<OperationKind>(rest % kOperationKindCount);
            op.gate_code = table_[rest / kOperationKindCount].first;
            op.cnot_count = table_[rest / kOperationKindCount].second;
        }
        return op;
    }
    void clear() { table_.clear(); }
    std::size_t bytes() const { return table_.capacity() * sizeof(table_[0]); }

   private:
    static constexpr std::uint32_t kCnotCount3 = kOperationKindCount;  // 8
    static constexpr std::uint32_t kTableBase = 2 * kOperationKindCount;
    static constexpr std::size_t kLookupLimit = 64;  // pairs searched before appending
    std::vector<std::pair<std::uint64_t, std::uint64_t>> table_;
};

}  // namespace vestrel
