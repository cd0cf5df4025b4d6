#pragma once
/// Text quoting for printed diagnostics.
#include <string>
#include <string_view>

namespace vestrel {

/// `text` in double quotes: a double quote or backslash inside gets a backslash in front,
/// tab, line feed, carriage return and NUL become \t \n \r \0, and other control
/// characters (below 0x20, and 0x7F) become \u{hex}. Other bytes pass unchanged.
std::string quoted(std::string_view text);

}  // namespace vestrel
