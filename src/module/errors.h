#pragma once
/// The three ways a failure reaches Python, translated in one place.
///
/// - Argument conversion errors are raised by the converters (convert.h) and travel as
///   `PythonError` (the Python error indicator is already set).
/// - Reported failures of a service (a `Failure` text) become RuntimeError.
/// - Broken preconditions (`InternalError`, or anything else a C++ call throws) write
///   their text to standard error and raise PanicException, a BaseException.
#include <string>
#include <string_view>

#include "module/python.h"

namespace vestrel::py {

/// Thrown by boundary code after it set the Python error indicator.
struct PythonError {};

/// A service's reported failure, raised as RuntimeError with the service's own text.
struct ReportedFailure {
    std::string text;
};

/// A validation failure of caller input, raised as ValueError.
struct InvalidArgument {
    std::string text;
};

/// Sets the Python error `type` with `text`, whole (NULs included).
void set_error(PyObject* type, std::string_view text) noexcept;

/// The PanicException type, created on first use.
PyObject* panic_exception_type();

/// Runs `body` (which returns a new reference or throws) and translates every failure.
template <class F>
PyObject* guarded(F&& body) noexcept;

/// Sets the Python error for the exception currently being handled. Call only from a
/// catch block.
void set_error_from_current_exception() noexcept;

template <class F>
PyObject* guarded(F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        set_error_from_current_exception();
        return nullptr;
    }
}

/// Unwraps a core result or throws `ReportedFailure`; an interrupted call throws
/// `PythonError`, since the signal check that stopped it set the Python error
/// (KeyboardInterrupt for Ctrl-C).
template <class R>
decltype(auto) unwrap(R&& result) {
    if (!result.ok()) {
        if (result.interrupted()) throw PythonError{};
        throw ReportedFailure{result.error()};
    }
    return std::forward<R>(result).value();
}

}  // namespace vestrel::py
