// Interrupt: how often it asks the caller's check, and that a stop stays a stop.
#include "common/interrupt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/result.h"

namespace vestrel {
namespace {

TEST(Interrupt, NoneNeverStops) {
    for (int i = 0; i < 1000; ++i) ASSERT_FALSE(Interrupt::none().requested());
}

TEST(Interrupt, AsksAfterTheIntervalAndKeepsTheAnswer) {
    int asked = 0;
    bool answer = false;
    Interrupt interrupt([&] { return ++asked, answer; }, std::chrono::milliseconds(5));
    // Polls that come fast are counted off between clock reads, but within the interval
    // nothing asks the check.
    for (int i = 0; i < 100; ++i) ASSERT_FALSE(interrupt.requested());
    EXPECT_EQ(asked, 0);
    // Polled once per slow unit of work, it asks, but never more than once per interval.
    const auto from = Interrupt::Clock::now();
    while (Interrupt::Clock::now() - from < std::chrono::milliseconds(200)) {
        ASSERT_FALSE(interrupt.requested());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto elapsed = Interrupt::Clock::now() - from;
    EXPECT_GE(asked, 1);
    EXPECT_LE(asked, elapsed / std::chrono::milliseconds(5) + 1);
    answer = true;
    const int before = asked;
    while (!interrupt.requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(asked, before + 1);
    // Once stopped, every poll says so without asking again.
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(interrupt.requested());
    EXPECT_EQ(asked, before + 1);
}

TEST(Interrupt, InterruptedIsAFailureWithoutText) {
    const Result<int> r = interrupted();
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.interrupted());
    EXPECT_EQ(r.error(), "");
    // It survives being passed on as a failure.
    const Result<double> passed = r.failure();
    EXPECT_TRUE(passed.interrupted());
    EXPECT_FALSE(Result<int>(fail("Model x not found")).interrupted());
}

}  // namespace
}  // namespace vestrel
