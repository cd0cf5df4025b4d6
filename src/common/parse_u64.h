#pragma once
/// Reading the unsigned integers of model descriptions ("qubits", "default_n_steps",
/// "horizon"), which arrive from Python as text.
#include <cstdint>
#include <string_view>

#include "common/result.h"

namespace vestrel {

/// An optional "+" then one or more decimal digits, nothing else. Characters are read left
/// to right and the first problem decides the text: "cannot parse integer from empty
/// string" for "", "invalid digit found in string" for any other character (a lone sign
/// included), "number too large to fit in target type" above 18446744073709551615.
Result<std::uint64_t> parse_u64(std::string_view text);

}  // namespace vestrel
