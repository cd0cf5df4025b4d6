#include "module/errors.h"

#include <cstdio>
#include <exception>
#include <new>

#include "common/error.h"

namespace vestrel::py {
namespace {

constexpr const char* kGenericPanicText = "vestrel_native stopped on an internal error";

void raise_panic(const char* text) {
    if (text == nullptr || *text == '\0') text = kGenericPanicText;
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
    PyObject* type = panic_exception_type();
    if (type == nullptr) return;  // creating the type failed; its error is set
    PyErr_SetString(type, text);
}

}  // namespace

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
        PyErr_SetString(PyExc_RuntimeError, failure.text.c_str());
    } catch (const InvalidArgument& invalid) {
        PyErr_SetString(PyExc_ValueError, invalid.text.c_str());
    } catch (const InternalError& error) {
        raise_panic(error.what());
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& error) {
        raise_panic(error.what());
    } catch (...) {
        raise_panic(nullptr);
    }
}

}  // namespace vestrel::py
