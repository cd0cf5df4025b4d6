/*
 * Builds the quoted text in one pass over the bytes, so a multi-byte character is copied through
 * byte by byte.
 */
#include "permutation/quoted.h"

#include <cstdio>

namespace vestrel {

std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (const char ch : text) {
        switch (ch) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\0': out += "\\0"; break;
            default: {
                // Where char is signed, bytes from 0x80 up are negative and would pass the test
                // for < 0x20; the cast keeps them out of the escape branch.
                const auto byte = static_cast<unsigned char>(ch);
                if (byte < 0x20 || byte == 0x7F) {
                    char buffer[16];
                    std::snprintf(buffer, sizeof buffer, "\\u{%x}", byte);
                    out += buffer;
                } else {
                    out += ch;
                }
            }
        }
    }
    out += '"';
    return out;
}

}  // namespace vestrel
