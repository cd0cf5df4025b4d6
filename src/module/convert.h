#pragma once
/// Conversion between Python values and the plain C++ values the core takes.
///
/// `Converter<T>::from(obj)` returns a T or sets a Python error and throws PythonError;
/// `Converter<T>::to(value)` returns a new reference or throws PythonError.
/// `arg<T>(obj, name)` converts one argument and, when the conversion fails with
/// TypeError, replaces it by "argument '<name>': <message>" with the first error as its
/// cause. Other error types pass unchanged.
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "module/errors.h"
#include "module/python.h"

namespace vestrel::py {

/// Owns one reference; releases it on scope exit.
class Ref {
   public:
    explicit Ref(PyObject* obj = nullptr) : obj_(obj) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : obj_(other.release()) {}
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            Py_XDECREF(obj_);
            obj_ = other.release();
        }
        return *this;
    }
    ~Ref() { Py_XDECREF(obj_); }
    PyObject* get() const { return obj_; }
    PyObject* release() {
        PyObject* obj = obj_;
        obj_ = nullptr;
        return obj;
    }
    explicit operator bool() const { return obj_ != nullptr; }

   private:
    PyObject* obj_;
};

/// Throws PythonError when obj is null (the error is set); otherwise returns it.
inline PyObject* check(PyObject* obj) {
    if (obj == nullptr) throw PythonError{};
    return obj;
}

/// "type name" of obj for error texts.
std::string type_name(PyObject* obj);

/// Sets `type` with `text` and throws PythonError.
[[noreturn]] void raise(PyObject* type, const std::string& text);

/// Rewrites a pending TypeError as "argument '<name>': ..." with the original as cause.
void prefix_type_error(const char* name);

template <class T, class Enable = void>
struct Converter;

template <class T>
T from_python(PyObject* obj) {
    return Converter<T>::from(obj);
}

template <class T>
PyObject* to_python(const T& value) {
    return Converter<T>::to(value);
}

template <class T>
T arg(PyObject* obj, const char* name) {
    try {
        return Converter<T>::from(obj);
    } catch (const PythonError&) {
        prefix_type_error(name);
        throw;
    }
}

// ---- scalars -------------------------------------------------------------------

/// Any int, or an object with __index__; CPython's own OverflowError when negative or
/// too large.
template <>
struct Converter<std::uint64_t> {
    static std::uint64_t from(PyObject* obj);
    static PyObject* to(std::uint64_t value) { return check(PyLong_FromUnsignedLongLong(value)); }
};

/// Any int other than an exact one, or an object with __index__, for integer_in_range.
std::int64_t index_in_range(PyObject* obj, std::int64_t low, std::int64_t high);

/// OverflowError "out of range integral type conversion attempted".
[[noreturn]] void raise_out_of_range();

/// Fixed-width integers inside lists: out of range gives OverflowError
/// "out of range integral type conversion attempted".
inline std::int64_t integer_in_range(PyObject* obj, std::int64_t low, std::int64_t high) {
    // Inline for the exact int, the element of every large argument; it cannot fail
    // other than by overflow.
    if (!PyLong_CheckExact(obj)) return index_in_range(obj, low, high);
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(obj, &overflow);
    if (overflow != 0 || value < low || value > high) raise_out_of_range();
    return value;
}

template <>
struct Converter<std::int32_t> {
    static std::int32_t from(PyObject* obj) {
        return static_cast<std::int32_t>(integer_in_range(obj, INT32_MIN, INT32_MAX));
    }
    static PyObject* to(std::int32_t value) { return check(PyLong_FromLong(value)); }
};

template <>
struct Converter<std::uint8_t> {
    static std::uint8_t from(PyObject* obj) { return static_cast<std::uint8_t>(integer_in_range(obj, 0, 255)); }
    static PyObject* to(std::uint8_t value) { return check(PyLong_FromLong(value)); }
};

template <>
struct Converter<std::int8_t> {
    static std::int8_t from(PyObject* obj) { return static_cast<std::int8_t>(integer_in_range(obj, -128, 127)); }
    static PyObject* to(std::int8_t value) { return check(PyLong_FromLong(value)); }
};

template <>
struct Converter<double> {
    static double from(PyObject* obj) {
        const double value = PyFloat_AsDouble(obj);
        if (value == -1.0 && PyErr_Occurred()) throw PythonError{};
        return value;
    }
    static PyObject* to(double value) { return check(PyFloat_FromDouble(value)); }
};

/// Converted as a double, then rounded to single precision.
template <>
struct Converter<float> {
    static float from(PyObject* obj) { return static_cast<float>(Converter<double>::from(obj)); }
    static PyObject* to(float value) { return check(PyFloat_FromDouble(value)); }
};

template <>
struct Converter<std::string> {
    static std::string from(PyObject* obj);
    static PyObject* to(const std::string& value) {
        return check(PyUnicode_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size())));
    }
};

// ---- containers ----------------------------------------------------------------

/// Calls visit(item) for each element of a sequence other than str, holding a strong
/// reference to the item while it is visited.
template <class Visit>
void for_each_item(PyObject* obj, Visit&& visit);

/// Size of a sequence other than str, or TypeError.
Py_ssize_t sequence_size(PyObject* obj);

template <class T>
struct Converter<std::vector<T>, std::enable_if_t<!std::is_same_v<T, std::uint8_t>>> {
    static std::vector<T> from(PyObject* obj) {
        std::vector<T> out;
        out.reserve(static_cast<std::size_t>(sequence_size(obj)));
        for_each_item(obj, [&](PyObject* item) { out.push_back(Converter<T>::from(item)); });
        return out;
    }
    static PyObject* to(const std::vector<T>& values) {
        Ref list(check(PyList_New(static_cast<Py_ssize_t>(values.size()))));
        for (std::size_t i = 0; i < values.size(); ++i) {
            PyObject* item = Converter<T>::to(values[i]);
            PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);  // steals item
        }
        return list.release();
    }
};

/// Bytes-like input: bytes and bytearray are copied as they are; any other sequence
/// (not str) is read element by element as integers 0..255.
template <>
struct Converter<std::vector<std::uint8_t>> {
    static std::vector<std::uint8_t> from(PyObject* obj);
    static PyObject* to(const std::vector<std::uint8_t>& values) {
        return check(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(values.data()),
                                               static_cast<Py_ssize_t>(values.size())));
    }
};

/// The tuple of `size` elements that obj must be: TypeError if not a tuple, ValueError
/// "expected tuple of length N, but got tuple of length M" otherwise.
void check_tuple(PyObject* obj, Py_ssize_t size);

template <class A, class B>
struct Converter<std::pair<A, B>> {
    static std::pair<A, B> from(PyObject* obj) {
        check_tuple(obj, 2);
        A first = Converter<A>::from(PyTuple_GetItem(obj, 0));
        B second = Converter<B>::from(PyTuple_GetItem(obj, 1));
        return {std::move(first), std::move(second)};
    }
    static PyObject* to(const std::pair<A, B>& value) {
        Ref first(Converter<A>::to(value.first));
        Ref second(Converter<B>::to(value.second));
        return check(PyTuple_Pack(2, first.get(), second.get()));
    }
};

template <class... T>
struct Converter<std::tuple<T...>> {
    static PyObject* to(const std::tuple<T...>& value) {
        Ref tuple(check(PyTuple_New(sizeof...(T))));
        fill(tuple.get(), value, std::index_sequence_for<T...>{});
        return tuple.release();
    }

   private:
    template <std::size_t... I>
    static void fill(PyObject* tuple, const std::tuple<T...>& value, std::index_sequence<I...>) {
        (PyTuple_SetItem(tuple, I, Converter<std::tuple_element_t<I, std::tuple<T...>>>::to(std::get<I>(value))),
         ...);
    }
};

/// Holds the cyclic garbage collector off while a result of ints, tuples and lists is
/// built: no Python code runs meanwhile, and the collections the new tuples would start
/// could only traverse them. Restores the previous state.
class GcPause {
   public:
    GcPause() : was_enabled_(PyGC_Disable() != 0) {}
    GcPause(const GcPause&) = delete;
    GcPause& operator=(const GcPause&) = delete;
    ~GcPause() {
        if (was_enabled_) PyGC_Enable();
    }

   private:
    bool was_enabled_;
};

/// The (key, value) pairs of a dict (or subclass), as a new list, or TypeError.
Ref dict_items(PyObject* obj);

template <class Map>
Map dict_from_python(PyObject* obj) {
    using K = typename Map::key_type;
    using V = typename Map::mapped_type;
    Ref items = dict_items(obj);
    Map out;
    const Py_ssize_t n = PyList_Size(items.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* pair = PyList_GetItem(items.get(), i);  // a 2-tuple made by the dict
        K key = Converter<K>::from(PyTuple_GetItem(pair, 0));
        V value = Converter<V>::from(PyTuple_GetItem(pair, 1));
        out.insert_or_assign(std::move(key), std::move(value));
    }
    return out;
}

template <class K, class V, class C, class A>
struct Converter<std::map<K, V, C, A>> {
    static std::map<K, V, C, A> from(PyObject* obj) { return dict_from_python<std::map<K, V, C, A>>(obj); }
};

template <class K, class V, class H, class E, class A>
struct Converter<std::unordered_map<K, V, H, E, A>> {
    static std::unordered_map<K, V, H, E, A> from(PyObject* obj) {
        return dict_from_python<std::unordered_map<K, V, H, E, A>>(obj);
    }
};

template <class Visit>
void for_each_item(PyObject* obj, Visit&& visit) {
    const Py_ssize_t n = sequence_size(obj);
    const bool is_list = PyList_Check(obj);
    const bool is_tuple = PyTuple_Check(obj);
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (is_tuple) {
            // A tuple cannot drop its items while we hold it: borrowing is safe.
            visit(check(PyTuple_GetItem(obj, i)));
        } else if (is_list) {
            // Converting an element may run Python code that shrinks the list: hold a
            // strong reference and let GetItem report an index that went away. Converting
            // an exact int runs no Python code, so it is visited borrowed.
            PyObject* borrowed = check(PyList_GetItem(obj, i));
            if (PyLong_CheckExact(borrowed)) {
                visit(borrowed);
                continue;
            }
            Py_INCREF(borrowed);
            Ref item(borrowed);
            visit(item.get());
        } else {
            Ref item(check(PySequence_GetItem(obj, i)));
            visit(item.get());
        }
    }
}

}  // namespace vestrel::py
