// CircuitRouting: route and transpile a circuit onto a coupling map.
#include <array>
#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "module/args.h"
#include "module/classes.h"
#include "module/convert.h"
#include "module/service_object.h"

namespace vestrel::py {
namespace {

using Circuit = std::vector<std::pair<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>>>;
using CouplingMap = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
using Dists = std::vector<std::vector<std::int32_t>>;
using ErrMap = std::map<std::pair<std::uint64_t, std::uint64_t>, double>;
using Names = std::vector<std::string>;
using LayoutLists = std::vector<std::vector<std::uint64_t>>;

struct CircuitRoutingState {};
using Self = ServiceObject<CircuitRoutingState>;

PyObject* routing_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded([&] {
        static constexpr std::array<const char*, 0> kNames{};
        std::array<PyObject*, 0> bound{};
        bind_tuple({"CircuitRouting.__new__", kNames}, args, kwargs, bound);
        return Self::create(type, std::make_unique<CircuitRoutingState>());
    });
}

PyObject* route(PyObject* /*self*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        static constexpr std::array kNames{"circuit", "runs", "coupling_map", "dists",
                                           "err_map", "metrics_names", "num_qubits"};
        std::array<PyObject*, kNames.size()> a{};
        bind_fastcall({"CircuitRouting.route", kNames}, args, nargs, kwnames, a);
        [[maybe_unused]] auto circuit = arg<Circuit>(a[0], "circuit");
        [[maybe_unused]] auto runs = arg<std::uint64_t>(a[1], "runs");
        [[maybe_unused]] auto coupling_map = arg<CouplingMap>(a[2], "coupling_map");
        [[maybe_unused]] auto dists = arg<Dists>(a[3], "dists");
        [[maybe_unused]] auto err_map = arg<ErrMap>(a[4], "err_map");
        [[maybe_unused]] auto metrics_names = arg<Names>(a[5], "metrics_names");
        [[maybe_unused]] auto num_qubits = arg<std::uint64_t>(a[6], "num_qubits");
        not_implemented("CircuitRouting.route");
    });
}

PyObject* transpile(PyObject* /*self*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        static constexpr std::array kNames{"circuit", "runs",         "inner_its", "its",
                                           "shots",   "layout",       "coupling_map", "dists",
                                           "err_map", "metrics_names", "num_qubits", "max_seconds"};
        std::array<PyObject*, kNames.size()> a{};
        bind_fastcall({"CircuitRouting.transpile", kNames}, args, nargs, kwnames, a);
        [[maybe_unused]] auto circuit = arg<Circuit>(a[0], "circuit");
        [[maybe_unused]] auto runs = arg<std::uint64_t>(a[1], "runs");
        [[maybe_unused]] auto inner_its = arg<std::uint64_t>(a[2], "inner_its");
        [[maybe_unused]] auto its = arg<std::uint64_t>(a[3], "its");
        [[maybe_unused]] auto shots = arg<std::uint64_t>(a[4], "shots");
        [[maybe_unused]] auto layout = arg<LayoutLists>(a[5], "layout");
        [[maybe_unused]] auto coupling_map = arg<CouplingMap>(a[6], "coupling_map");
        [[maybe_unused]] auto dists = arg<Dists>(a[7], "dists");
        [[maybe_unused]] auto err_map = arg<ErrMap>(a[8], "err_map");
        [[maybe_unused]] auto metrics_names = arg<Names>(a[9], "metrics_names");
        [[maybe_unused]] auto num_qubits = arg<std::uint64_t>(a[10], "num_qubits");
        [[maybe_unused]] auto max_seconds = arg<std::uint64_t>(a[11], "max_seconds");
        not_implemented("CircuitRouting.transpile");
    });
}

PyObject* get_dists_max_value(PyObject* /*cls*/, PyObject* /*unused*/) {
    return PyLong_FromLong(INT32_MAX);
}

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

PyObject* make_circuit_routing_type() {
    return make_service_type<CircuitRoutingState>("vestrel_native.CircuitRouting", "CircuitRouting()\n--\n\n",
                                                  &routing_new, kMethods);
}

}  // namespace vestrel::py
