/*
 * Turns Python objects into C++ values and reports failures as a pending Python error plus a
 * thrown PythonError. The scalar and sequence readers check the type first, then the range, and
 * copy the data out, so results do not depend on the Python object's lifetime. Templates in the
 * header build nested containers from these pieces, and prefix_type_error adds the argument name
 * at the outermost level.
 */
#include "module/convert.h"

#include <cstring>

namespace vestrel::py {

// Used while another error text is being built, so its own failures are cleared and replaced by
// "object".
std::string type_name(PyObject* obj) {
    Ref name(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__name__"));
    if (!name || !PyUnicode_Check(name.get())) {
        PyErr_Clear();
        return "object";
    }
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(name.get(), &size);
    if (text == nullptr) {
        PyErr_Clear();
        return "object";
    }
    return std::string(text, static_cast<std::size_t>(size));
}

void raise(PyObject* type, const std::string& text) {
    set_error(type, text);
    throw PythonError{};
}

// Does nothing for other error types. Otherwise an error is still pending on every return, which
// arg relies on when it rethrows.
void prefix_type_error(const char* name) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    // Fetching clears the pending error and passes its three references to this function;
    // normalizing makes value a real exception instance that can serve as a cause.
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    if (traceback != nullptr && value != nullptr) PyException_SetTraceback(value, traceback);
    Ref cause(value);
    Py_XDECREF(type);
    Py_XDECREF(traceback);

    Ref message(cause ? PyObject_Str(cause.get()) : nullptr);
    // If str() of the original fails, the prefix is kept with an empty message.
    if (!message) {
        PyErr_Clear();
        message = Ref(PyUnicode_FromString(""));
    }
    Ref text(PyUnicode_FromFormat("argument '%s': %U", name, message.get()));
    if (!text) return;  // MemoryError is set
    Ref wrapped(PyObject_CallFunctionObjArgs(PyExc_TypeError, text.get(), nullptr));
    if (!wrapped) return;
    PyException_SetCause(wrapped.get(), cause.release());  // steals the cause
    // Takes its own reference, so wrapped may release its one.
    PyErr_SetObject(PyExc_TypeError, wrapped.get());
}

namespace {

std::uint64_t unsigned_value(PyObject* integer) {
    const unsigned long long value = PyLong_AsUnsignedLongLong(integer);
    // The all-ones result is also the valid value 2^64 - 1, so only a pending error tells failure
    // apart.
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw PythonError{};
    return value;
}

}  // namespace

// An exact int is its own index: skipping PyNumber_Index saves a call and a reference.
std::uint64_t Converter<std::uint64_t>::from(PyObject* obj) {
    // A bool is not an exact int and takes the path below, where True becomes 1.
    if (PyLong_CheckExact(obj)) return unsigned_value(obj);
    Ref index(check(PyNumber_Index(obj)));
    return unsigned_value(index.get());
}

void raise_out_of_range() { raise(PyExc_OverflowError, "out of range integral type conversion attempted"); }

std::int64_t index_in_range(PyObject* obj, std::int64_t low, std::int64_t high) {
    Ref index(check(PyNumber_Index(obj)));
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    // For 2^70 the call returns -1 with overflow set and no error pending, so it passes this test
    // and is refused by the next one.
    if (value == -1 && PyErr_Occurred()) throw PythonError{};
    if (overflow != 0 || value < low || value > high) raise_out_of_range();
    return value;
}

std::string Converter<std::string>::from(PyObject* obj) {
    if (!PyUnicode_Check(obj)) raise(PyExc_TypeError, "'" + type_name(obj) + "' object cannot be converted to 'str'");
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(obj, &size);
    // Reached for text that has no UTF-8 form, such as a lone surrogate; the encoding error stays
    // set.
    if (text == nullptr) throw PythonError{};
    return std::string(text, static_cast<std::size_t>(size));
}

Py_ssize_t sequence_size(PyObject* obj) {
    // A str is itself a sequence and would otherwise be split into characters.
    if (PyUnicode_Check(obj)) raise(PyExc_TypeError, "a str is not accepted where a list is expected");
    if (!PySequence_Check(obj)) raise(PyExc_TypeError, "'" + type_name(obj) + "' object is not a sequence");
    const Py_ssize_t n = PySequence_Size(obj);
    if (n < 0) throw PythonError{};
    return n;
}

// The first two branches copy the bytes in one go. Other sequences are checked per element, so [1,
// 256] raises OverflowError.
std::vector<std::uint8_t> Converter<std::vector<std::uint8_t>>::from(PyObject* obj) {
    if (PyBytes_Check(obj)) {
        char* data = nullptr;
        Py_ssize_t size = 0;
        if (PyBytes_AsStringAndSize(obj, &data, &size) < 0) throw PythonError{};
        return std::vector<std::uint8_t>(data, data + size);
    }
    if (PyByteArray_Check(obj)) {
        const char* data = PyByteArray_AsString(obj);
        const Py_ssize_t size = PyByteArray_Size(obj);
        return std::vector<std::uint8_t>(data, data + size);
    }
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(sequence_size(obj)));
    for_each_item(obj, [&](PyObject* item) { out.push_back(Converter<std::uint8_t>::from(item)); });
    return out;
}

void check_tuple(PyObject* obj, Py_ssize_t size) {
    if (!PyTuple_Check(obj)) raise(PyExc_TypeError, "'" + type_name(obj) + "' object cannot be converted to 'tuple'");
    const Py_ssize_t actual = PyTuple_Size(obj);
    if (actual != size) {
        raise(PyExc_ValueError, "expected tuple of length " + std::to_string(size) + ", but got tuple of length " +
                                    std::to_string(actual));
    }
}

Ref dict_items(PyObject* obj) {
    if (!PyDict_Check(obj)) raise(PyExc_TypeError, "'" + type_name(obj) + "' object cannot be converted to 'dict'");
    // A snapshot, so converting keys and values cannot disturb the iteration.
    return Ref(check(PyDict_Items(obj)));
}

}  // namespace vestrel::py
