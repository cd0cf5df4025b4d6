#pragma once
/// A Python object that owns one native service value, built by the constructor and
/// only read afterwards.
#include <memory>
#include <utility>

#include "module/errors.h"
#include "module/python.h"

namespace vestrel::py {

template <class Native>
struct ServiceObject {
    PyObject_HEAD
    Native* native;

    /// Allocates an instance of `type` that takes ownership of `value`.
    static PyObject* create(PyTypeObject* type, std::unique_ptr<Native> value) {
        auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
        PyObject* self = alloc(type, 0);
        if (self == nullptr) throw PythonError{};
        reinterpret_cast<ServiceObject*>(self)->native = value.release();
        return self;
    }

    static const Native& get(PyObject* self) { return *reinterpret_cast<ServiceObject*>(self)->native; }

    static void dealloc(PyObject* self) {
        delete reinterpret_cast<ServiceObject*>(self)->native;
        PyTypeObject* type = Py_TYPE(self);
        auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
        free_fn(self);
        Py_DECREF(type);  // instances of heap types own a reference to their type
    }
};

/// Creates a heap type named vestrel_native.<name> holding ServiceObject<Native>.
template <class Native>
PyObject* make_service_type(const char* qualified_name, const char* doc, newfunc tp_new, PyMethodDef* methods) {
    PyType_Slot slots[] = {
        {Py_tp_doc, const_cast<char*>(doc)},
        {Py_tp_new, reinterpret_cast<void*>(tp_new)},
        {Py_tp_dealloc, reinterpret_cast<void*>(&ServiceObject<Native>::dealloc)},
        {Py_tp_methods, methods},
        {0, nullptr},
    };
    PyType_Spec type_spec = {
        qualified_name,
        static_cast<int>(sizeof(ServiceObject<Native>)),
        0,
        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
        slots,
    };
    return PyType_FromSpec(&type_spec);
}

/// Casts a METH_FASTCALL | METH_KEYWORDS function for a PyMethodDef.
template <class F>
PyCFunction as_cfunction(F* function) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

/// Marks a service whose native code has not landed: raises NotImplementedError.
[[noreturn]] inline void not_implemented(const char* what) {
    PyErr_Format(PyExc_NotImplementedError, "%s is not implemented yet", what);
    throw PythonError{};
}

}  // namespace vestrel::py
