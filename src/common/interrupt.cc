#include "common/interrupt.h"

#include <algorithm>
#include <utility>

namespace vestrel {

namespace {

// About one clock read per this much work, whatever a unit of work costs: polls that come
// fast are counted off between reads, slow ones read it every time.
constexpr Interrupt::Clock::duration kReadPeriod = std::chrono::microseconds(500);
// Few enough that units turning slow are noticed soon: the stride drops to 1 at the next read.
constexpr std::uint32_t kMaxStride = 64;

}  // namespace

Interrupt& Interrupt::none() {
    static Interrupt never;
    return never;
}

Interrupt::Interrupt(Check check, Clock::duration interval)
    : check_(std::move(check)), interval_(interval), last_read_(Clock::now()), next_check_(last_read_ + interval) {}

bool Interrupt::tick() {
    const Clock::time_point now = Clock::now();
    const Clock::duration since = now - last_read_;
    last_read_ = now;
    if (since < kReadPeriod / 2) {
        stride_ = std::min(stride_ * 2, kMaxStride);
    } else if (since > kReadPeriod * 2) {
        stride_ = 1;
    }
    countdown_ = stride_;
    if (now >= next_check_) {
        stopped_ = check_();
        next_check_ = Clock::now() + interval_;
    }
    return stopped_;
}

}  // namespace vestrel
