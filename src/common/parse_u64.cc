/*
 * Builds the value one decimal digit at a time and returns a Failure at the first problem met.
 */
#include "common/parse_u64.h"

namespace vestrel {

Result<std::uint64_t> parse_u64(std::string_view text) {
    if (text.empty()) return fail("cannot parse integer from empty string");
    std::string_view digits = text;
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return fail("invalid digit found in string");
    std::uint64_t value = 0;
    for (const char ch : digits) {
        if (ch < '0' || ch > '9') return fail("invalid digit found in string");
        const auto digit = static_cast<std::uint64_t>(ch - '0');
        // Tested before the multiplication, which would wrap: with value 1844674407370955161,
        // digit 5 passes and digit 6 fails.
        if (value > (UINT64_MAX - digit) / 10) return fail("number too large to fit in target type");
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace vestrel
