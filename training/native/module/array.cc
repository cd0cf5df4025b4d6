/*
 * Moves blocks of numbers between C++ vectors and Python through the buffer protocol. Outward,
 * make_array passes a vector to make, which wraps it in an ArrayObject whose memory consumers read
 * in place. Inward, the readers hold a Buffer for the length of the call, check its shape and
 * element type, and copy the entries out, so nothing they return points into the caller's array.
 */
#include "native/module/array.h"

#include <cstring>
#include <string>
#include <utility>
#include <variant>

#include "module/convert.h"
#include "module/errors.h"

namespace vestrel::train::py {
namespace {

using vestrel::py::PythonError;
using vestrel::py::raise;

// Python allocates this object and runs no C++ constructor or destructor, so values is a plain
// pointer that make sets and array_dealloc deletes. shape and strides are stored here because
// exported views point at them.
struct ArrayObject {
    PyObject_HEAD
    std::variant<std::vector<float>, std::vector<std::int64_t>, std::vector<std::uint8_t>>* values;
    Py_ssize_t shape[2];
    Py_ssize_t strides[2];
    int ndim;
    Py_ssize_t itemsize;
    char* format;
};

int array_getbuffer(PyObject* self, Py_buffer* view, int flags) {
    auto* a = reinterpret_cast<ArrayObject*>(self);
    (void)flags;  // C-contiguous with shape and strides satisfies every request
    std::visit(
        [&](auto& v) {
            view->buf = v.data();
            view->len = static_cast<Py_ssize_t>(v.size() * sizeof(v[0]));
        },
        *a->values);
    // This reference keeps the vector, shape and strides that the view points at alive until the
    // consumer releases the view.
    view->obj = Py_NewRef(self);
    view->readonly = 0;
    view->itemsize = a->itemsize;
    view->format = (flags & PyBUF_FORMAT) != 0 ? a->format : nullptr;
    view->ndim = a->ndim;
    view->shape = a->shape;
    view->strides = a->strides;
    view->suboffsets = nullptr;
    view->internal = nullptr;
    return 0;
}

// Nothing to free: the view borrows the object's own fields, and PyBuffer_Release drops the
// reference in view->obj.
void array_releasebuffer(PyObject*, Py_buffer*) {}

void array_dealloc(PyObject* self) {
    delete reinterpret_cast<ArrayObject*>(self)->values;
    // The type is read before the object's memory goes and released last, because an instance of a
    // heap type holds a reference to its type.
    PyTypeObject* type = Py_TYPE(self);
    reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free))(self);
    Py_DECREF(type);
}

template <class T>
PyObject* make(std::vector<T> values, std::size_t rows, std::size_t cols, const char* format) {
    PyObject* type = array_type();
    if (type == nullptr) throw PythonError{};
    auto* t = reinterpret_cast<PyTypeObject*>(type);
    PyObject* self = reinterpret_cast<allocfunc>(PyType_GetSlot(t, Py_tp_alloc))(t, 0);
    if (self == nullptr) throw PythonError{};
    auto* a = reinterpret_cast<ArrayObject*>(self);
    a->values = new std::variant<std::vector<float>, std::vector<std::int64_t>, std::vector<std::uint8_t>>(
        std::move(values));
    a->itemsize = sizeof(T);
    a->format = const_cast<char*>(format);
    // For float, rows 3 and cols 4 give ndim 2 and strides 16 and 4; cols 0 gives ndim 1 and
    // stride 4, and the second entries then go unused.
    a->ndim = cols == 0 ? 1 : 2;
    a->shape[0] = static_cast<Py_ssize_t>(rows);
    a->shape[1] = static_cast<Py_ssize_t>(cols);
    a->strides[0] = static_cast<Py_ssize_t>(sizeof(T) * (cols == 0 ? 1 : cols));
    a->strides[1] = sizeof(T);
    return self;
}

// A held buffer, released on scope exit.
struct Buffer {
    Py_buffer view{};
    Buffer(PyObject* obj, const char* name) {
        // A failed request leaves the constructor through raise, so the destructor does not run
        // for it. The first error is cleared in favour of one that names the argument.
        if (PyObject_GetBuffer(obj, &view, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) != 0) {
            PyErr_Clear();
            raise(PyExc_TypeError, std::string(name) + " must be a C-contiguous array (numpy), got " +
                                       vestrel::py::type_name(obj));
        }
    }
    ~Buffer() { PyBuffer_Release(&view); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    // The element format without its byte-order mark ('<', '=', '@').
    char kind() const {
        // A null format means unsigned bytes in the buffer protocol. "<f" gives 'f'; big-endian
        // ">f" or a longer format gives '?', which no reader here accepts.
        const char* f = view.format == nullptr ? "B" : view.format;
        if (*f == '<' || *f == '=' || *f == '@') ++f;
        return f[0] != '\0' && f[1] == '\0' ? f[0] : '?';
    }
    // ndim is tested first because shape[1] exists only from two dimensions on. rows_of relies on
    // this check for its indexing.
    void shape_2d(std::size_t cols, const char* name) const {
        if (view.ndim != 2 || static_cast<std::size_t>(view.shape[1]) != cols) {
            raise(PyExc_ValueError, std::string(name) + " must have shape [rows, " + std::to_string(cols) + "]");
        }
    }
};

// The caller must have checked shape and element type: the memory is read as In without a test.
template <class In, class Out>
std::vector<std::vector<Out>> rows_of(const Buffer& b, std::size_t cols, const char* name) {
    const auto rows = static_cast<std::size_t>(b.view.shape[0]);
    const auto* p = static_cast<const In*>(b.view.buf);
    std::vector<std::vector<Out>> out(rows, std::vector<Out>(cols));
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < cols; ++c) {
            // Rows lie end to end: with cols 4, row 2 and column 1 is element 9.
            const In v = p[r * cols + c];
            // The sign is tested before the cast, which would turn -1 into 2^64 - 1.
            if constexpr (std::is_signed_v<In> && std::is_integral_v<In>) {
                if (v < 0) raise(PyExc_ValueError, std::string(name) + " holds a negative entry");
            }
            out[r][c] = static_cast<Out>(v);
        }
    }
    return out;
}

}  // namespace

PyObject* make_array(std::vector<float> values, std::size_t rows, std::size_t cols) {
    return make(std::move(values), rows, cols, "f");
}
PyObject* make_array(std::vector<std::int64_t> values, std::size_t rows, std::size_t cols) {
    return make(std::move(values), rows, cols, "q");
}
PyObject* make_array(std::vector<std::uint8_t> values, std::size_t rows, std::size_t cols) {
    return make(std::move(values), rows, cols, "B");
}

std::vector<std::vector<float>> float_rows(PyObject* obj, std::size_t cols, const char* name) {
    Buffer b(obj, name);
    b.shape_2d(cols, name);
    if (b.kind() != 'f' || b.view.itemsize != 4) raise(PyExc_TypeError, std::string(name) + " must be float32");
    return rows_of<float, float>(b, cols, name);
}

std::vector<std::vector<std::uint64_t>> index_rows(PyObject* obj, std::size_t cols, const char* name) {
    Buffer b(obj, name);
    b.shape_2d(cols, name);
    const char k = b.kind();
    // An 8-byte integer is 'l' or 'q' depending on the platform, and 'l' can also be 4 bytes wide,
    // so the size is checked too.
    if ((k != 'l' && k != 'q') || b.view.itemsize != 8) raise(PyExc_TypeError, std::string(name) + " must be int64");
    return rows_of<std::int64_t, std::uint64_t>(b, cols, name);
}

std::vector<std::vector<std::uint64_t>> code_rows(PyObject* obj, std::size_t cols, const char* name) {
    Buffer b(obj, name);
    b.shape_2d(cols, name);
    const char k = b.kind();
    if (k == 'B' && b.view.itemsize == 1) return rows_of<std::uint8_t, std::uint64_t>(b, cols, name);
    if ((k != 'l' && k != 'q') || b.view.itemsize != 8) {
        raise(PyExc_TypeError, std::string(name) + " must be uint8 or int64");
    }
    return rows_of<std::int64_t, std::uint64_t>(b, cols, name);
}

std::vector<std::int64_t> int64_values(PyObject* obj, const char* name) {
    Buffer b(obj, name);
    const char k = b.kind();
    if (b.view.ndim != 1 || (k != 'l' && k != 'q') || b.view.itemsize != 8) {
        raise(PyExc_TypeError, std::string(name) + " must be a 1-D int64 array");
    }
    const auto* p = static_cast<const std::int64_t*>(b.view.buf);
    return std::vector<std::int64_t>(p, p + b.view.shape[0]);
}

PyObject* array_type() {
    static PyObject* type = [] {
        PyType_Slot slots[] = {
            {Py_tp_doc, const_cast<char*>("A block of numbers for numpy.asarray (buffer protocol).")},
            {Py_tp_dealloc, reinterpret_cast<void*>(&array_dealloc)},
            {Py_bf_getbuffer, reinterpret_cast<void*>(&array_getbuffer)},
            {Py_bf_releasebuffer, reinterpret_cast<void*>(&array_releasebuffer)},
            {0, nullptr},
        };
        // Python code can neither instantiate nor alter this type, so its instances come from
        // make.
        PyType_Spec type_spec = {"vestrel_train_native.Array", static_cast<int>(sizeof(ArrayObject)), 0,
                            Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
        return PyType_FromSpec(&type_spec);
    }();
    return type;
}

}  // namespace vestrel::train::py
