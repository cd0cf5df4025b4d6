#pragma once
/// Binding of call arguments to parameter names, with CPython's wording for missing,
/// surplus, unknown and duplicated arguments. Every parameter is required and may be
/// given by position or by keyword.
#include <array>
#include <cstddef>
#include <span>

#include "module/python.h"

namespace vestrel::py {

struct Signature {
    const char* qualname;             // "Class.method", as error texts name it
    std::span<const char* const> names;  // parameter names, in order
};

/// Fills out[i] with a borrowed reference to the argument of names[i], from a
/// vectorcall-style argument array; throws PythonError (TypeError) otherwise.
void bind_fastcall(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                   std::span<PyObject*> out);

/// The same for a positional tuple and an optional keyword dict (constructors).
void bind_tuple(const Signature& sig, PyObject* args, PyObject* kwargs, std::span<PyObject*> out);

}  // namespace vestrel::py
