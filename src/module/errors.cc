#include "module/errors.h"

#include <cstdio>
#include <exception>
#include <new>
#include <string_view>

#include "common/error.h"

namespace vestrel::py {
namespace {

constexpr std::string_view kGenericPanicText = "vestrel_native stopped on an internal error";

void raise_panic(std::string_view text) {
    if (text.empty()) text = kGenericPanicText;
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    PyObject* type = panic_exception_type();
    if (type == nullptr) return;  // creating the type failed; its error is set
    set_error(type, text);
}

}  // namespace

void set_error(PyObject* type, std::string_view text) noexcept {
    // With its length, so a NUL in a caller's text does not cut the message; bytes that
    // are not UTF-8 (from a model file, say) are replaced rather than lost.
    PyObject* message = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
    if (message == nullptr) return;  // MemoryError is set
    PyErr_SetObject(type, message);
    Py_DECREF(message);
}

PyObject* panic_exception_type() {
    // Created once and kept for the life of the process, like the module object.
    static PyObject* type = PyErr_NewExceptionWithDoc(
        "vestrel_native.PanicException",
        "Raised when a call stops on a broken internal precondition. It derives from "
        "BaseException, so `except Exception` does not catch it.",
        PyExc_BaseException, nullptr);
    return type;
}

void set_error_from_current_exception() noexcept {
    try {
        throw;
    } catch (const PythonError&) {
        // The converter already set the error.
    } catch (const ReportedFailure& failure) {
        set_error(PyExc_RuntimeError, failure.text);
    } catch (const InvalidArgument& invalid) {
        set_error(PyExc_ValueError, invalid.text);
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& error) {
        raise_panic(error_text(error));
    } catch (...) {
        raise_panic({});
    }
}

}  // namespace vestrel::py
