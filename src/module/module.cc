// Module initialisation: one module object per process, refused in sub-interpreters.
#include <atomic>
#include <cstdint>

#include "module/classes.h"
#include "module/errors.h"
#include "module/python.h"

namespace {

struct ClassEntry {
    const char* name;
    PyObject* (*make)();
};

// The order of this table is the order of the module's attributes and of __all__.
constexpr ClassEntry kClasses[] = {
    {"CircuitRouting", &vestrel::py::make_circuit_routing_type},
    {"CliffordSynthesis", &vestrel::py::make_clifford_synthesis_type},
    {"PermutationSynthesis", &vestrel::py::make_permutation_synthesis_type},
    {"LinearFunctionSynthesis", &vestrel::py::make_linear_function_synthesis_type},
    {"PauliSynthesis", &vestrel::py::make_pauli_synthesis_type},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "vestrel_native",
    "Native engine of the transpiler: policy-network routing and synthesis.",
    // 0, not -1: CPython then calls the init function again for every interpreter that
    // imports the module (instead of copying the first module's dict), so the
    // interpreter check below sees each one.
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// The interpreter that imported the module first; every other one is refused, because
// the module's state (its types, PanicException) is process-wide.
std::atomic<std::int64_t> owner_interpreter{-1};
PyObject* the_module = nullptr;

PyObject* create_module() {
    PyObject* module = PyModule_Create(&module_def);
    if (module == nullptr) return nullptr;
    PyObject* all = PyList_New(0);
    if (all == nullptr) {
        Py_DECREF(module);
        return nullptr;
    }
    for (const ClassEntry& entry : kClasses) {
        PyObject* type = entry.make();
        PyObject* name = type == nullptr ? nullptr : PyUnicode_FromString(entry.name);
        const bool ok = name != nullptr && PyModule_AddObjectRef(module, entry.name, type) == 0 &&
                        PyList_Append(all, name) == 0;
        Py_XDECREF(name);
        Py_XDECREF(type);
        if (!ok) {
            Py_DECREF(all);
            Py_DECREF(module);
            return nullptr;
        }
    }
    if (PyModule_AddObjectRef(module, "__all__", all) < 0) {
        Py_DECREF(all);
        Py_DECREF(module);
        return nullptr;
    }
    Py_DECREF(all);
    return module;
}

}  // namespace

PyMODINIT_FUNC PyInit_vestrel_native(void) {
    const std::int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (id == -1) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
        return nullptr;
    }
    std::int64_t expected = -1;
    if (!owner_interpreter.compare_exchange_strong(expected, id) && expected != id) {
        PyErr_SetString(PyExc_ImportError,
                        "vestrel_native does not support sub-interpreters: import it from the main interpreter only");
        return nullptr;
    }
    if (the_module == nullptr) {
        the_module = create_module();
        if (the_module == nullptr) return nullptr;
    }
    Py_INCREF(the_module);
    return the_module;
}
