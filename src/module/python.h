#pragma once
// The one include of the Python C API. The extension targets the stable ABI of
// CPython 3.10 (Py_LIMITED_API is defined by the build).
#define PY_SSIZE_T_CLEAN
#include <Python.h>
