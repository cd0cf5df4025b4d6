// vestrel_train_native: the services' rollout code on weight bytes, for training only (it is
// not part of the wheel, and the product never imports it).
#include "module/python.h"
#include "native/module/array.h"
#include "native/module/classes.h"

namespace {

// Defines the extension module and, on import, fills it with the array type and the four engine
// types by walking a table of names and maker functions. The first maker or registration that
// fails abandons the whole import.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "vestrel_train_native",
    "The synthesis services' rollouts on weight bytes: batched environments and best-of-runs, for training.", -1,
    nullptr, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_vestrel_train_native(void) {
    PyObject* module = PyModule_Create(&module_def);
    if (module == nullptr) return nullptr;
    const struct {
        const char* name;
        PyObject* (*make)();
    } classes[] = {
        {"Array", [] { return Py_XNewRef(vestrel::train::py::array_type()); }},
        {"LinearFunctionEngine", &vestrel::train::py::make_linear_function_engine_type},
        {"PermutationEngine", &vestrel::train::py::make_permutation_engine_type},
        {"CliffordEngine", &vestrel::train::py::make_clifford_engine_type},
        {"PauliEngine", &vestrel::train::py::make_pauli_engine_type},
    };
    for (const auto& c : classes) {
        PyObject* type = c.make();
        // PyModule_AddObjectRef takes a reference of its own and leaves the maker's with this
        // loop, so it is dropped on both paths. The maker may have returned null, hence Py_XDECREF
        // here.
        if (type == nullptr || PyModule_AddObjectRef(module, c.name, type) < 0) {
            Py_XDECREF(type);
            Py_DECREF(module);
            return nullptr;
        }
        Py_DECREF(type);
    }
    return module;
}
