/*
 * Sorts call arguments into one slot per parameter name. Both entry points clear the slots, check
 * the positional count, copy the positional arguments, match the keywords by name and finally look
 * for gaps. A null slot means "not given yet", which is how duplicates and missing arguments are
 * found. The slots hold borrowed references, so the call's arguments must stay alive while they
 * are used, and `out` needs at least one slot per name.
 */
#include "module/args.h"

#include <string>
#include <vector>

#include "module/convert.h"

namespace vestrel::py {
namespace {

std::string quoted_list(const std::vector<const char*>& names) {
    // 'a'; 'a' and 'b'; 'a', 'b', and 'c' -- as CPython lists missing arguments.
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // With three names, i = 1 puts ", " in front and i = 2 puts ", and "; exactly two names
        // are joined by " and " with no comma.
        if (i > 0) out += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
        out += "'";
        out += names[i];
        out += "'";
    }
    return out;
}

// Must run before the positional arguments are copied, since it keeps that loop from running past
// the named slots.
void check_positional(const Signature& sig, Py_ssize_t nargs) {
    const auto max = static_cast<Py_ssize_t>(sig.names.size());
    if (nargs <= max) return;
    raise(PyExc_TypeError, std::string(sig.qualname) + "() takes " + std::to_string(max) + " positional argument" +
                               (max == 1 ? "" : "s") + " but " + std::to_string(nargs) +
                               (nargs == 1 ? " was" : " were") + " given");
}

void bind_keyword(const Signature& sig, PyObject* key, PyObject* value, std::span<PyObject*> out) {
    if (!PyUnicode_Check(key)) raise(PyExc_TypeError, std::string(sig.qualname) + "() keywords must be strings");
    for (std::size_t i = 0; i < sig.names.size(); ++i) {
        if (PyUnicode_CompareWithASCIIString(key, sig.names[i]) != 0) continue;
        // Filled already, by position or by an earlier keyword: with a first parameter "a", the
        // call f(1, a=2) ends here.
        if (out[i] != nullptr) {
            raise(PyExc_TypeError,
                  std::string(sig.qualname) + "() got multiple values for argument '" + sig.names[i] + "'");
        }
        out[i] = value;
        return;
    }
    // No name matched. If the key has no UTF-8 form (a lone surrogate, say), Python's own error is
    // passed on instead.
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(key, &size);
    if (text == nullptr) throw PythonError{};
    raise(PyExc_TypeError, std::string(sig.qualname) + "() got an unexpected keyword argument '" +
                               std::string(text, static_cast<std::size_t>(size)) + "'");
}

void check_missing(const Signature& sig, std::span<PyObject*> out) {
    std::vector<const char*> missing;
    for (std::size_t i = 0; i < sig.names.size(); ++i) {
        if (out[i] == nullptr) missing.push_back(sig.names[i]);
    }
    if (missing.empty()) return;
    raise(PyExc_TypeError, std::string(sig.qualname) + "() missing " + std::to_string(missing.size()) +
                               " required positional argument" + (missing.size() == 1 ? "" : "s") + ": " +
                               quoted_list(missing));
}

}  // namespace

void bind_fastcall(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                   std::span<PyObject*> out) {
    for (auto& slot : out) slot = nullptr;
    check_positional(sig, nargs);
    for (Py_ssize_t i = 0; i < nargs; ++i) out[static_cast<std::size_t>(i)] = args[i];
    const Py_ssize_t nkw = kwnames == nullptr ? 0 : PyTuple_Size(kwnames);
    // Keyword values follow the positional ones in `args`: with nargs = 2, the value for
    // kwnames[0] is args[2].
    for (Py_ssize_t k = 0; k < nkw; ++k) bind_keyword(sig, PyTuple_GetItem(kwnames, k), args[nargs + k], out);
    check_missing(sig, out);
}

void bind_tuple(const Signature& sig, PyObject* args, PyObject* kwargs, std::span<PyObject*> out) {
    for (auto& slot : out) slot = nullptr;
    const Py_ssize_t nargs = PyTuple_Size(args);
    check_positional(sig, nargs);
    for (Py_ssize_t i = 0; i < nargs; ++i) out[static_cast<std::size_t>(i)] = PyTuple_GetItem(args, i);
    // Null when the call has no keywords.
    if (kwargs != nullptr) {
        Py_ssize_t pos = 0;
        PyObject *key = nullptr, *value = nullptr;
        while (PyDict_Next(kwargs, &pos, &key, &value)) bind_keyword(sig, key, value, out);
    }
    check_missing(sig, out);
}

}  // namespace vestrel::py
