#pragma once
/// Failure kinds of the core.
///
/// Expected failures travel as values (`Result<T>` in result.h) carrying the system's
/// own text; the boundary turns them into RuntimeError. A broken precondition (an index
/// out of range, malformed data that callers promise never to send) throws
/// `InternalError`; the boundary turns it into PanicException. Nothing else is thrown
/// on purpose.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace vestrel {

class InternalError : public std::runtime_error {
   public:
    explicit InternalError(std::string text) : std::runtime_error(text), text_(std::move(text)) {}

    /// The whole text: what() ends at the first NUL, and texts can hold the caller's own.
    const std::string& text() const noexcept { return text_; }

   private:
    std::string text_;
};

/// The text of any exception, whole for an InternalError.
inline std::string error_text(const std::exception& e) {
    if (const auto* internal = dynamic_cast<const InternalError*>(&e)) return internal->text();
    return e.what();
}

/// Throws InternalError(text) unless cond holds.
inline void require(bool cond, std::string_view text) {
    if (!cond) throw InternalError(std::string(text));
}

namespace detail {

inline void append_part(std::string& text, std::string_view part) { text += part; }

template <class Number>
    requires std::is_arithmetic_v<Number>
void append_part(std::string& text, Number part) {
    text += std::to_string(part);
}

// Kept out of line and cold: the callers' fast path is one test and a branch.
template <class... Parts>
[[noreturn, gnu::cold, gnu::noinline]] void throw_joined(const Parts&... parts) {
    std::string text;
    (append_part(text, parts), ...);
    throw InternalError(text);
}

}  // namespace detail

/// Throws InternalError with the concatenation of `parts` (texts and numbers, numbers in
/// decimal) unless cond holds. The text is built only on failure, so a check that runs on
/// every network step costs one comparison.
template <class First, class Second, class... Rest>
inline void require(bool cond, const First& first, const Second& second, const Rest&... rest) {
    if (!cond) [[unlikely]] detail::throw_joined(first, second, rest...);
}

namespace detail {
[[noreturn, gnu::cold, gnu::noinline]] inline void throw_index_error(std::uint64_t index, std::size_t size,
                                                                     std::string_view what) {
    throw InternalError("index out of range: " + std::string(what) + " has length " + std::to_string(size) +
                        " but the index is " + std::to_string(index));
}
}  // namespace detail

/// Returns index when it is below size; otherwise throws an InternalError naming what
/// was indexed, so an index from outside never reaches memory unchecked.
/// The check inlines to a compare; the text is built out of line, only when it fails.
inline std::size_t checked_index(std::uint64_t index, std::size_t size, std::string_view what) {
    if (index >= size) [[unlikely]] detail::throw_index_error(index, size, what);
    return static_cast<std::size_t>(index);
}

/// Bounds-checked element access for containers indexed by values from outside.
template <class Container>
decltype(auto) at(Container& c, std::uint64_t index, std::string_view what) {
    return c[checked_index(index, c.size(), what)];
}

}  // namespace vestrel
