// CircuitRouting: route and transpile a circuit onto a coupling map.
#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/rng.h"
#include "embedded/routing_policy.h"
#include "module/args.h"
#include "module/classes.h"
#include "module/convert.h"
#include "module/service_object.h"
#include "module/signals.h"
#include "routing/routing.h"

namespace vestrel::py {

/// One operation (code, (q0, q1)).
template <>
struct Converter<PyOperation> {
    // Built on the nested pair converter, so both levels must be real tuples of exactly two
    // elements: a list raises TypeError, a wrong length ValueError, a negative number
    // OverflowError. For example (3, (0, 5)) gives code 3, q0 0, q1 5.
    static PyOperation from(PyObject* obj) {
        const auto [code, qubits] = Converter<std::pair<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>>>::from(obj);
        return {code, qubits.first, qubits.second};
    }
};

namespace {

using Circuit = std::vector<PyOperation>;
using CouplingMap = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
using Dists = std::vector<std::vector<std::int32_t>>;
using ErrMap = std::map<std::pair<std::uint64_t, std::uint64_t>, double>;
using Names = std::vector<std::string>;
using LayoutLists = std::vector<std::vector<std::uint64_t>>;
using Qubits = std::pair<std::uint64_t, std::uint64_t>;

// What each Python object carries. The router takes its policy from the linked-in table, which is
// why the Python constructor has no parameters.
struct CircuitRoutingState {
    vestrel::CircuitRouting router{routing_policy_table()};
};
using Self = ServiceObject<CircuitRoutingState>;
using Result3 = std::tuple<std::vector<std::uint64_t>, std::vector<std::uint64_t>, std::vector<std::uint64_t>>;

/// The routed operations as a list of (code, (q0, q1)) tuples. Equal qubit pairs share one
/// tuple (they are immutable), which halves the objects made when the pairs are few.
PyObject* operations_to_python(const std::vector<PyOperation>& ops) {
    // Starting from 0 keeps an empty circuit valid: side becomes 1 and the table gets one unused
    // slot.
    std::uint64_t max_qubit = 0;
    for (const PyOperation& op : ops) max_qubit = std::max({max_qubit, op.q0, op.q1});
    // A table of every pair, when it is small next to the circuit.
    const std::uint64_t side = max_qubit + 1;
    // The limit on max_qubit is tested first, so side is at most 65536 and side * side cannot
    // overflow 64 bits. With 100 operations the limit is 464: qubits up to 20 share (21 * 21 =
    // 441), while qubit 21 already turns sharing off (22 * 22 = 484).
    const bool share = max_qubit < (1U << 16) && side * side <= 4 * ops.size() + 64;
    // Slots start null and are filled on first use; without sharing the table stays empty and is
    // never indexed.
    std::vector<Ref> pairs(share ? side * side : 0);
    // The Ref owns the list while it is being filled, so a throw halfway drops it together with
    // the tuples already stored.
    Ref list(check(PyList_New(static_cast<Py_ssize_t>(ops.size()))));
    for (std::size_t i = 0; i < ops.size(); ++i) {
        const PyOperation& op = ops[i];
        Ref own;
        // Row-major index that keeps direction: with side 5, (2, 3) is slot 13 and (3, 2) is slot
        // 17. Without sharing, own is null on each pass, so a new tuple is made each time.
        Ref& pair = share ? pairs[op.q0 * side + op.q1] : own;
        if (!pair) pair = Ref(to_python(Qubits{op.q0, op.q1}));
        Ref code(to_python(op.code));
        // PyTuple_Pack takes its own references, so code and the pair slot may drop theirs later;
        // PyList_SetItem steals the new tuple.
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), check(PyTuple_Pack(2, code.get(), pair.get())));
    }
    return list.release();
}

/// (routed circuit, (initial_permutation, physical_to_virtual, virtual_to_physical)).
PyObject* to_python_result(RoutedCircuit&& routed) {
    // Declared first and so destroyed last: collection stays off for both conversions and is
    // restored on a throw as well.
    const GcPause pause;
    Ref circuit(operations_to_python(routed.circuit));
    // The three layout vectors are moved out below, so routed.layout must not be read after that.
    Layout& l = routed.layout;
    Ref layout(to_python(Result3{std::move(l.initial_permutation), std::move(l.physical_to_virtual),
                                 std::move(l.virtual_to_physical)}));
    return check(PyTuple_Pack(2, circuit.get(), layout.get()));
}

// Binding against an empty name list makes any argument, positional or keyword, a TypeError. The
// state is built only after that check.
PyObject* routing_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded([&] {
        static constexpr std::array<const char*, 0> kNames{};
        std::array<PyObject*, 0> bound{};
        bind_tuple({"CircuitRouting.__new__", kNames}, args, kwargs, bound);
        return Self::create(type, std::make_unique<CircuitRoutingState>());
    });
}

// Copies the arguments into C++ values in parameter order, so the first bad one is reported, then
// runs the router and converts its result. The indexes into a must follow the order of kNames.
PyObject* route(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        static constexpr std::array kNames{"circuit", "runs", "coupling_map", "dists",
                                           "err_map", "metrics_names", "num_qubits"};
        // Holds borrowed references; the caller keeps the arguments alive for the length of the
        // call.
        std::array<PyObject*, kNames.size()> a{};
        bind_fastcall({"CircuitRouting.route", kNames}, args, nargs, kwnames, a);
        const auto circuit = arg<Circuit>(a[0], "circuit");
        const auto runs = arg<std::uint64_t>(a[1], "runs");
        const auto coupling_map = arg<CouplingMap>(a[2], "coupling_map");
        // Entries must fit in 32 signed bits. A larger one raises OverflowError, which does not
        // get the argument name that a TypeError gets.
        const auto dists = arg<Dists>(a[3], "dists");
        // Needs a dict keyed by two-element tuples; if two keys convert to the same pair, the
        // later entry wins.
        const auto err_map = arg<ErrMap>(a[4], "err_map");
        const auto metrics_names = arg<Names>(a[5], "metrics_names");
        const auto num_qubits = arg<std::uint64_t>(a[6], "num_qubits");
        // Internal failures (a failed run, a bad code) propagate: PanicException.
        Interrupt interrupt = signal_interrupt();
        return to_python_result(unwrap(Self::get(self).router.route(
            circuit, runs, coupling_map, dists, err_map, metrics_names, num_qubits, thread_rng(), interrupt)));
    });
}

// Follows the same path as route, with more search parameters. Positions differ between the two:
// coupling_map is a[6] here but a[2] in route, so index and name have to be changed together.
PyObject* transpile(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        static constexpr std::array kNames{"circuit", "runs",         "inner_its", "its",
                                           "shots",   "layout",       "coupling_map", "dists",
                                           "err_map", "metrics_names", "num_qubits", "max_seconds"};
        std::array<PyObject*, kNames.size()> a{};
        bind_fastcall({"CircuitRouting.transpile", kNames}, args, nargs, kwnames, a);
        const auto circuit = arg<Circuit>(a[0], "circuit");
        const auto runs = arg<std::uint64_t>(a[1], "runs");
        const auto inner_its = arg<std::uint64_t>(a[2], "inner_its");
        const auto its = arg<std::uint64_t>(a[3], "its");
        const auto shots = arg<std::uint64_t>(a[4], "shots");
        // Inner lists may differ in length; no shape is checked at this point.
        const auto layout = arg<LayoutLists>(a[5], "layout");
        const auto coupling_map = arg<CouplingMap>(a[6], "coupling_map");
        const auto dists = arg<Dists>(a[7], "dists");
        const auto err_map = arg<ErrMap>(a[8], "err_map");
        const auto metrics_names = arg<Names>(a[9], "metrics_names");
        const auto num_qubits = arg<std::uint64_t>(a[10], "num_qubits");
        // Read as an integer, so 1.5 is refused with a TypeError that names max_seconds.
        const auto max_seconds = arg<std::uint64_t>(a[11], "max_seconds");
        // Every internal failure comes back as the reported failure "Panic error".
        Interrupt interrupt = signal_interrupt();
        return to_python_result(unwrap(Self::get(self).router.transpile(
            circuit, runs, inner_its, its, shots, layout, coupling_map, dists, err_map, metrics_names,
            num_qubits, max_seconds, thread_rng(), interrupt)));
    });
}

// Returns 2147483647, the largest entry that the dists conversion accepts. As a static method it
// uses neither parameter.
PyObject* get_dists_max_value(PyObject* /*cls*/, PyObject* /*unused*/) {
    return PyLong_FromLong(INT32_MAX);
}

// The flags must match the C signature of each function. CPython takes the text before the "--"
// marker as the signature shown to Python, so parameter names here have to be kept in step with
// kNames. The null row ends the table.
PyMethodDef kMethods[] = {
    {"route", as_cfunction(&route), METH_FASTCALL | METH_KEYWORDS,
     "route($self, circuit, runs, coupling_map, dists, err_map, metrics_names, num_qubits)\n--\n\n"},
    {"transpile", as_cfunction(&transpile), METH_FASTCALL | METH_KEYWORDS,
     "transpile($self, circuit, runs, inner_its, its, shots, layout, coupling_map, dists, err_map, "
     "metrics_names, num_qubits, max_seconds)\n--\n\n"},
    {"get_dists_max_value", as_cfunction(&get_dists_max_value), METH_NOARGS | METH_STATIC,
     "get_dists_max_value()\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// The method table has static storage because the type's method descriptors keep pointing into it.
PyObject* make_circuit_routing_type() {
    return make_service_type<CircuitRoutingState>("vestrel_native.CircuitRouting", "CircuitRouting()\n--\n\n",
                                                  &routing_new, kMethods);
}

}  // namespace vestrel::py
