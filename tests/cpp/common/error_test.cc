// The checks of error.h: the joined text of a failed check, and nothing thrown when it holds.
#include "common/error.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace vestrel {
namespace {

std::string message_of(auto&& f) {
    try {
        f();
    } catch (const InternalError& e) {
        return e.what();
    }
    return "<no InternalError>";
}

TEST(Require, JoinsTextsAndNumbersOnlyOnFailure) {
    const std::size_t got = 7;
    const std::int64_t signed_value = -3;
    EXPECT_EQ(message_of([&] { require(false, "layer: input of length ", got, " for ", std::uint64_t{9}, " inputs"); }),
              "layer: input of length 7 for 9 inputs");
    EXPECT_EQ(message_of([&] { require(false, std::string("a"), std::string_view("b"), signed_value); }), "ab-3");
    EXPECT_EQ(message_of([&] { require(false, "plain text"); }), "plain text");
    EXPECT_EQ(message_of([&] { require(true, "never ", got); }), "<no InternalError>");
    EXPECT_EQ(message_of([&] { require(true, "never"); }), "<no InternalError>");
}

}  // namespace
}  // namespace vestrel
