/*
 * Runs parse_u64 over a table of texts and checks either the parsed value or the exact error text.
 * The accepted form is one optional plus sign followed by decimal digits, leading zeros included.
 * Empty text, a bad character and a value above 2^64 - 1 each have their own message.
 */
#include "common/parse_u64.h"

#include <gtest/gtest.h>

namespace vestrel {
namespace {

TEST(ParseU64, AcceptsOptionalPlusAndDigitsOnly) {
    const char* empty = "cannot parse integer from empty string";
    const char* digit = "invalid digit found in string";
    const char* large = "number too large to fit in target type";
    struct Case {
        const char* text;
        std::uint64_t value;
        // Null marks a text that must parse. When it is set, value is not looked at.
        const char* error;
    };
    const Case cases[] = {
        {"0", 0, nullptr},
        {"4", 4, nullptr},
        {"+4", 4, nullptr},
        {"007", 7, nullptr},
        {"18446744073709551615", 18446744073709551615ull, nullptr},
        {"+18446744073709551615", 18446744073709551615ull, nullptr},
        {"", 0, empty},
        {"+", 0, digit},
        {"-", 0, digit},
        {"-0", 0, digit},
        {"++4", 0, digit},
        {" 4", 0, digit},
        {"4 ", 0, digit},
        {"4.0", 0, digit},
        {"0x10", 0, digit},
        {"\xd9\xa4", 0, digit},  // an Arabic-Indic digit is not a decimal digit here
        {"18446744073709551616", 0, large},
        {"99999999999999999999999", 0, large},
        // Left to right, the first problem decides.
        {"18446744073709551616x", 0, large},
        {"1x8446744073709551616", 0, digit},
    };
    for (const Case& c : cases) {
        auto r = parse_u64(c.text);
        if (c.error == nullptr) {
            // ASSERT leaves the test at the first wrong outcome, so value() is reached only after
            // a successful parse.
            ASSERT_TRUE(r) << c.text << ": " << r.error();
            EXPECT_EQ(r.value(), c.value) << c.text;
        } else {
            ASSERT_FALSE(r) << c.text;
            EXPECT_EQ(r.error(), c.error) << c.text;
        }
    }
}

}  // namespace
}  // namespace vestrel
