// PauliSynthesis: Pauli networks (a Clifford and rotations) into gates and single-qubit rotations.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pauli/synthesis.h"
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

// Holds the service by value, so deleting the state in ServiceObject::dealloc destroys the service
// with it. The methods below reach it through Self::get(self).service.
struct PauliSynthesisState {
    PauliSynthesis service;
};
using Self = ServiceObject<PauliSynthesisState>;

// Converts all five arguments before building anything, so a bad argument leaves no partly built
// service behind.
PyObject* pauli_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded([&] {
        static constexpr std::array kNames{"model_info", "act_gates", "valid_perms", "act_perms", "models_path"};
        std::array<PyObject*, kNames.size()> a{};
        bind_tuple({"PauliSynthesis.__new__", kNames}, args, kwargs, a);
        // The indexes into a follow the order of kNames, so a new or moved parameter must change
        // in both places. Conversion stops at the first failure: if model_info and cmap-like later
        // arguments are both wrong, only model_info is reported.
        auto model_info = arg<ModelDescriptions>(a[0], "model_info");
        auto act_gates = arg<ByModelName<std::vector<ActionGateEntry>>>(a[1], "act_gates");
        auto valid_perms = arg<ByModelName<std::vector<Permutation>>>(a[2], "valid_perms");
        auto act_perms = arg<ByModelName<std::vector<Permutation>>>(a[3], "act_perms");
        auto models_path = arg<std::string>(a[4], "models_path");
        // The models come from the tables linked into the module; bad descriptions are
        // reported on standard output.
        auto state = std::make_unique<PauliSynthesisState>(PauliSynthesisState{PauliSynthesis(
            model_info, act_gates, valid_perms, act_perms, models_path, pauli_model_files(), stdout_line_sink())});
        // Release only once the service exists, since its constructor takes the models from these
        // same tables.
        release_model_pages(pauli_model_files());  // the networks hold their own copy
        return Self::create(type, std::move(state));
    });
}

// Has no separate input check before the service call. A failure the service reports becomes
// RuntimeError, while a broken precondition thrown as InternalError becomes PanicException.
PyObject* synthesize(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        static constexpr std::array kNames{"model_id", "clifford_tableau", "rotations"};
        std::array<PyObject*, kNames.size()> a{};
        bind_fastcall({"PauliSynthesis.synthesize", kNames}, args, nargs, kwnames, a);
        auto model_id = arg<std::string>(a[0], "model_id");
        // In the layout PauliNetwork::build reads, 16 bytes mean two qubits: the root of 16 is 4,
        // and half of that is 2. Each rotation label then needs two Pauli letters, as in "-XZ".
        auto tableau = arg<std::vector<std::uint8_t>>(a[1], "clifford_tableau");
        auto rotations = arg<std::vector<std::string>>(a[2], "rotations");
        const auto& service = Self::get(self).service;
        Interrupt interrupt = signal_interrupt();
        // unwrap passes on whatever value() returns, which may be a reference into the temporary
        // result. Consuming it within this one expression keeps that result alive until the Python
        // list is built.
        return gates_to_python(unwrap(service.synthesize(model_id, tableau, rotations, thread_rng(), interrupt)));
    });
}

// The matrix argument is called tableau here but clifford_tableau in synthesize, so keyword
// callers depend on both spellings.
PyObject* run(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        static constexpr std::array kNames{"model_id", "num_runs", "tableau", "rotations"};
        std::array<PyObject*, kNames.size()> a{};
        bind_fastcall({"PauliSynthesis.run", kNames}, args, nargs, kwnames, a);
        auto model_id = arg<std::string>(a[0], "model_id");
        auto num_runs = arg<std::uint64_t>(a[1], "num_runs");
        auto tableau = arg<std::vector<std::uint8_t>>(a[2], "tableau");
        auto rotations = arg<std::vector<std::string>>(a[3], "rotations");
        const auto& service = Self::get(self).service;
        // Made afresh for this call on the calling thread, and kept as a local so that it outlives
        // the service call that uses it.
        Interrupt interrupt = signal_interrupt();
        return gates_to_python(unwrap(service.run(model_id, num_runs, tableau, rotations, thread_rng(), interrupt)));
    });
}

// Both functions take keywords through the fast calling convention, so the flags must stay in step
// with their four-parameter form; as_cfunction hides the real signature from the compiler, which
// cannot catch a mismatch.
PyMethodDef kMethods[] = {
    {"synthesize", as_cfunction(&synthesize), METH_FASTCALL | METH_KEYWORDS,
     "synthesize($self, model_id, clifford_tableau, rotations)\n--\n\n"},
    {"run", as_cfunction(&run), METH_FASTCALL | METH_KEYWORDS, "run($self, model_id, num_runs, tableau, rotations)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Instantiated with the state struct, not the bare service, to match Self; otherwise dealloc would
// delete the pointer as the wrong type.
PyObject* make_pauli_synthesis_type() {
    return make_service_type<PauliSynthesisState>(
        "vestrel_native.PauliSynthesis",
        "PauliSynthesis(model_info, act_gates, valid_perms, act_perms, models_path)\n--\n\n", &pauli_new,
        kMethods);
}

}  // namespace vestrel::py
