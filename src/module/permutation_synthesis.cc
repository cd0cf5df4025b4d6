// PermutationSynthesis: SWAP circuits for qubit permutations on a coupling map.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/line_sink.h"
#include "common/model_description.h"
#include "common/rng.h"
#include "embedded/model_files.h"
#include "embedded/release_pages.h"
#include "module/args.h"
#include "module/classes.h"
#include "module/convert.h"
#include "module/service_object.h"
#include "module/signals.h"
#include "permutation/synthesis.h"

namespace vestrel::py {
namespace {

using Self = ServiceObject<PermutationSynthesis>;

// A `data` that is not a permutation of the model's qubits is the caller's mistake:
// ValueError, before any rollout (an unknown model is left to the service's own text).
void check_data(const PermutationSynthesis& service, const std::string& model_id,
                const std::vector<std::uint64_t>& data) {
    // For a model of three qubits, [2, 0, 1] uses each index once and passes, while [0, 0, 1]
    // repeats 0 and lacks 2, so it ends as ValueError.
    if (auto fits = service.check_data(model_id, data); !fits) throw InvalidArgument{fits.error()};
}

// Runs when Python calls the class. Failures in binding, conversion or construction all return
// null through guarded with a Python error set, and no object is handed out.
PyObject* permutation_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded([&] {
        static constexpr std::array kNames{"model_info", "cmap", "valid_perms", "models_path"};
        std::array<PyObject*, kNames.size()> a{};
        bind_tuple({"PermutationSynthesis.__new__", kNames}, args, kwargs, a);
        auto model_info = arg<ModelDescriptions>(a[0], "model_info");
        auto cmap = arg<ByModelName<std::vector<Edge>>>(a[1], "cmap");
        auto valid_perms = arg<ByModelName<std::vector<Permutation>>>(a[2], "valid_perms");
        auto models_path = arg<std::string>(a[3], "models_path");
        // The service is held directly, with no state struct around it, so Self::get returns the
        // service itself.
        auto service = std::make_unique<PermutationSynthesis>(model_info, cmap, valid_perms, models_path,
                                                              perm_model_files(), stdout_line_sink());
        // Moving this above the construction would give the pages up before the networks have
        // copied their weights.
        release_model_pages(perm_model_files());  // the networks hold their own copy
        // create takes over the pointer, and from then on dealloc frees the service when the last
        // Python reference goes.
        return Self::create(type, std::move(service));
    });
}

// Binding fills a in the order of kNames whether the caller used positions or keywords, so the
// rest of the body need not tell them apart.
PyObject* synthesize(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        static constexpr std::array kNames{"model_id", "data"};
        std::array<PyObject*, kNames.size()> a{};
        bind_fastcall({"PermutationSynthesis.synthesize", kNames}, args, nargs, kwnames, a);
        auto model_id = arg<std::string>(a[0], "model_id");
        // The vector is a C++ copy of the caller's sequence. A Python signal handler that runs
        // during the search can therefore change the original without affecting this call.
        auto data = arg<std::vector<std::uint64_t>>(a[1], "data");
        // The reference borrows from self, which the caller keeps alive for the length of the
        // call, and it is const because methods only read the service.
        const auto& service = Self::get(self);
        check_data(service, model_id, data);
        Interrupt interrupt = signal_interrupt();
        return to_python(unwrap(service.synthesize(model_id, data, thread_rng(), interrupt)));
    });
}

// num_runs sits between model_id and data, so positional calls to synthesize and run are not
// interchangeable.
PyObject* run(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        static constexpr std::array kNames{"model_id", "num_runs", "data"};
        std::array<PyObject*, kNames.size()> a{};
        bind_fastcall({"PermutationSynthesis.run", kNames}, args, nargs, kwnames, a);
        auto model_id = arg<std::string>(a[0], "model_id");
        auto num_runs = arg<std::uint64_t>(a[1], "num_runs");
        auto data = arg<std::vector<std::uint64_t>>(a[2], "data");
        const auto& service = Self::get(self);
        // Done once for the whole call, before the service starts on any of the requested runs.
        check_data(service, model_id, data);
        Interrupt interrupt = signal_interrupt();
        // The interrupt covers the entire call, not one run: when a signal handler raises, unwrap
        // discards the result and the handler's exception reaches the caller.
        return to_python(unwrap(service.run(model_id, num_runs, data, thread_rng(), interrupt)));
    });
}

// This table and kNames each spell out the parameters, but only kNames governs binding; the string
// here just feeds help and introspection.
PyMethodDef kMethods[] = {
    {"synthesize", as_cfunction(&synthesize), METH_FASTCALL | METH_KEYWORDS,
     "synthesize($self, model_id, data)\n--\n\n"},
    {"run", as_cfunction(&run), METH_FASTCALL | METH_KEYWORDS, "run($self, model_id, num_runs, data)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Returns a new reference, or null with a Python error set, which create_module checks. The type
// flags do not allow subclassing, so permutation_new is not reached through a derived class.
PyObject* make_permutation_synthesis_type() {
    return make_service_type<PermutationSynthesis>(
        "vestrel_native.PermutationSynthesis", "PermutationSynthesis(model_info, cmap, valid_perms, models_path)\n--\n\n",
        &permutation_new, kMethods);
}

}  // namespace vestrel::py
