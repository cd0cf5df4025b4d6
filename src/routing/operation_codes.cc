/*
 * Packs an operation's kind and numbers into 32 bits, appending number pairs the flag cannot
 * express to a table that decode indexes.
 */
#include "routing/operation_codes.h"

#include <limits>

#include "common/error.h"

namespace vestrel {

std::uint32_t OperationCodes::encode(const Operation& op) {
    const auto kind = static_cast<std::uint32_t>(op.kind);
    if (op.gate_code == 0 && (op.cnot_count == 0 || op.cnot_count == 3)) {
        return kind | (op.cnot_count == 3 ? kCnotCount3 : 0u);
    }
    const std::pair<std::uint64_t, std::uint64_t> numbers{op.gate_code, op.cnot_count};
    std::size_t at = 0;
    while (at < table_.size() && at < kLookupLimit && table_[at] != numbers) ++at;
    // Only the first 64 pairs are searched, so later duplicates are appended again and equal
    // operations can get different codes.
    if (at == table_.size() || at == kLookupLimit) {
        at = table_.size();
        constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
        // Keeps the code computed below from wrapping.
        require(at < (kMax - kTableBase) / kOperationKindCount, "too many distinct opaque operations");
        table_.push_back(numbers);
    }
    // Entry 2 with kind Opaque (5) gives 16 + 2 * 8 + 5 = 37.
    return kTableBase + static_cast<std::uint32_t>(at) * kOperationKindCount + kind;
}

}  // namespace vestrel
