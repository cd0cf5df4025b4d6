// CliffordSynthesis: "h", "s", "cx" circuits for Clifford operators on a device topology.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "clifford/synthesis.h"
#include "common/line_sink.h"
#include "common/model_description.h"
#include "common/rng.h"
#include "embedded/model_files.h"
#include "embedded/release_pages.h"
#include "module/args.h"
#include "module/classes.h"
#include "module/convert.h"
#include "module/gate_tuples.h"
#include "module/service_object.h"
#include "module/signals.h"

namespace vestrel::py {
namespace {

// What each Python object carries: one service, with its own models, built once in clifford_new
// and then only read by the methods.
struct CliffordSynthesisState {
    CliffordSynthesis service;
};
using Self = ServiceObject<CliffordSynthesisState>;

// Converts all five arguments before building anything, so a bad argument fails before any model
// is loaded. The service is then built, the model pages released, and the state handed to the new
// Python object.
PyObject* clifford_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded([&] {
        static constexpr std::array kNames{"model_info", "act_gates", "valid_perms", "act_perms", "models_path"};
        std::array<PyObject*, kNames.size()> a{};
        bind_tuple({"CliffordSynthesis.__new__", kNames}, args, kwargs, a);
        auto model_info = arg<ModelDescriptions>(a[0], "model_info");
        auto act_gates = arg<ByModelName<std::vector<ActionGateEntry>>>(a[1], "act_gates");
        auto valid_perms = arg<ByModelName<std::vector<Permutation>>>(a[2], "valid_perms");
        auto act_perms = arg<ByModelName<std::vector<Permutation>>>(a[3], "act_perms");
        auto models_path = arg<std::string>(a[4], "models_path");
        // The models come from the tables linked into the module; bad descriptions are
        // reported on standard output.
        auto state = std::make_unique<CliffordSynthesisState>(CliffordSynthesisState{CliffordSynthesis(
            model_info, act_gates, valid_perms, act_perms, models_path, clifford_model_files(), stdout_line_sink())});
        // Must stay after the construction above, which is given these same files to read. If the
        // constructor throws, this step is skipped.
        release_model_pages(clifford_model_files());  // the networks hold their own copy
        // Ownership of the state passes on here; until this point the unique_ptr frees it on any
        // throw.
        return Self::create(type, std::move(state));
    });
}

// Looks the model up by its id and turns the gates found into Python objects. The circuit is a
// flat sequence of unsigned integers, not the nested operation tuples that CircuitRouting takes.
PyObject* synthesize(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        static constexpr std::array kNames{"model_id", "circuit"};
        std::array<PyObject*, kNames.size()> a{};
        bind_fastcall({"CliffordSynthesis.synthesize", kNames}, args, nargs, kwnames, a);
        auto model_id = arg<std::string>(a[0], "model_id");
        auto circuit = arg<std::vector<std::uint64_t>>(a[1], "circuit");
        // A reference into the state of self, not a copy; the caller holds self for the whole
        // call, which keeps it valid.
        const auto& service = Self::get(self).service;
        Interrupt interrupt = signal_interrupt();
        // The circuit is moved because nothing here needs it afterwards.
        return gates_to_python(unwrap(service.synthesize(model_id, std::move(circuit), thread_rng(), interrupt)));
    });
}

// Differs from synthesize by a run count, which stands between the id and the circuit, so
// positional calls to the two are not interchangeable. A count of 0 passes the conversion and
// reaches the service as it is.
PyObject* run(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        static constexpr std::array kNames{"model_id", "num_runs", "circuit"};
        std::array<PyObject*, kNames.size()> a{};
        bind_fastcall({"CliffordSynthesis.run", kNames}, args, nargs, kwnames, a);
        auto model_id = arg<std::string>(a[0], "model_id");
        auto num_runs = arg<std::uint64_t>(a[1], "num_runs");
        auto circuit = arg<std::vector<std::uint64_t>>(a[2], "circuit");
        const auto& service = Self::get(self).service;
        Interrupt interrupt = signal_interrupt();
        return gates_to_python(unwrap(service.run(model_id, num_runs, circuit, thread_rng(), interrupt)));
    });
}

// Both entries use the four-parameter fastcall form, which as_cfunction casts to the type the
// table wants; flags and signature must therefore change together. The null row marks the end.
PyMethodDef kMethods[] = {
    {"synthesize", as_cfunction(&synthesize), METH_FASTCALL | METH_KEYWORDS,
     "synthesize($self, model_id, circuit)\n--\n\n"},
    {"run", as_cfunction(&run), METH_FASTCALL | METH_KEYWORDS, "run($self, model_id, num_runs, circuit)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// The signature in the doc string repeats the names bound in clifford_new and has to change with
// them.
PyObject* make_clifford_synthesis_type() {
    return make_service_type<CliffordSynthesisState>(
        "vestrel_native.CliffordSynthesis",
        "CliffordSynthesis(model_info, act_gates, valid_perms, act_perms, models_path)\n--\n\n", &clifford_new,
        kMethods);
}

}  // namespace vestrel::py
