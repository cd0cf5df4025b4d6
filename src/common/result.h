#pragma once
/// `Result<T>`: a value or a reported failure with its text, or the mark of a call that
/// stopped because its caller asked (interrupt.h).
#include <string>
#include <utility>
#include <variant>

#include "common/error.h"

namespace vestrel {

struct Failure {
    std::string text;
    /// The call stopped at its caller's request: not a failure to report, and no text.
    bool interrupted = false;
};

inline Failure fail(std::string text) { return Failure{std::move(text)}; }

/// What a call returns once `Interrupt::requested()` said stop.
inline Failure interrupted() { return Failure{{}, true}; }

template <class T>
class [[nodiscard]] Result {
   public:
    // Both constructors are implicit, so a function can return a plain value or fail(...)
    // directly.
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failure) : v_(std::in_place_index<1>, std::move(failure)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    /// Requires: ok().
    T& value() & { return std::get<0>(checked()); }
    const T& value() const& { return std::get<0>(checked()); }
    // The returned reference points into this Result, so it must be consumed before a temporary
    // Result is destroyed.
    T&& value() && { return std::get<0>(std::move(checked())); }

    /// Requires: !ok().
    const std::string& error() const { return std::get<1>(failed()).text; }
    /// Requires: !ok().
    bool interrupted() const { return std::get<1>(failed()).interrupted; }
    /// Requires: !ok().
    Failure failure() const { return std::get<1>(failed()); }

   private:
    const std::variant<T, Failure>& failed() const {
        require(!ok(), "Result: a failure asked of a success");
        return v_;
    }
    std::variant<T, Failure>& checked() {
        require(ok(), "Result::value() called on a failure");
        return v_;
    }
    const std::variant<T, Failure>& checked() const {
        require(ok(), "Result::value() called on a failure");
        return v_;
    }
    std::variant<T, Failure> v_;
};

}  // namespace vestrel
