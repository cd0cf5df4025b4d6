#pragma once
/// `Interrupt`: how a long call learns that its caller wants it to stop (Ctrl-C).
///
/// A loop that can run long at the caller's request polls `requested()` once per unit of
/// work (a rollout step, a routing wait). The caller's check runs at most once per
/// `interval` of work and only on the polling thread; the clock is read only every few
/// polls, so a poll in a hot loop costs a test and a decrement. Once the check said
/// stop, every later poll says so too, and the call returns `interrupted()` (result.h).
#include <chrono>
#include <cstdint>
#include <functional>

namespace vestrel {

class Interrupt {
   public:
    using Clock = std::chrono::steady_clock;
    /// True when the call should stop.
    using Check = std::function<bool()>;

    /// Never stops, and never writes: one object serves every caller and thread that
    /// cannot be interrupted (tools, tests).
    static Interrupt& none();

    Interrupt(Check check, Clock::duration interval);

    /// Whether the caller asked to stop. Polled from one thread only, the one `check` may
    /// run on.
    bool requested() {
        if (!check_) return false;
        if (stopped_) return true;
        if (--countdown_ != 0) return false;
        return tick();
    }

   private:
    Interrupt() = default;
    /// Reads the clock, runs the check when `interval` has passed, and sets how many polls
    /// go by before the next read.
    bool tick();

    Check check_;
    Clock::duration interval_{};
    Clock::time_point last_read_{};
    Clock::time_point next_check_{};
    std::uint32_t stride_ = 1;
    std::uint32_t countdown_ = 1;
    bool stopped_ = false;
};

}  // namespace vestrel
