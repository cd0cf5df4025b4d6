// LinearFunctionSynthesis: CNOT circuits for invertible binary matrices on 29 fixed trees.
#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "common/rng.h"
#include "embedded/model_files.h"
#include "embedded/release_pages.h"
#include "linear_function/synthesis.h"
#include "module/args.h"
#include "module/classes.h"
#include "module/convert.h"
#include "module/service_object.h"
#include "module/signals.h"

namespace vestrel::py {
namespace {

using Self = ServiceObject<LinearFunctionSynthesis>;

// A model_id outside the catalogue or a matrix that is not an invertible 0/1 matrix of
// the model's size is the caller's mistake: ValueError, before any rollout (a singular
// matrix could never be reduced to the identity).
void check_input(const LinearFunctionSynthesis& service, std::uint64_t model_id, const std::vector<float>& data) {
    // The service words the complaint itself. InvalidArgument carries that text to guarded, which
    // raises ValueError; the same text sent through unwrap would surface as RuntimeError instead.
    if (auto fits = service.check_input(model_id, data); !fits) throw InvalidArgument{fits.error()};
}

// Serves as the type's tp_new slot. The whole body runs inside guarded, because a C++ exception
// must not unwind into the interpreter's C code.
PyObject* linear_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded([&] {
        static constexpr std::array<const char*, 0> kNames{};
        std::array<PyObject*, 0> a{};
        bind_tuple({"LinearFunctionSynthesis.__new__", kNames}, args, kwargs, a);
        auto service = std::make_unique<LinearFunctionSynthesis>(linear_model_files());
        // Has to follow the constructor, which still reads the model files from these pages.
        release_model_pages(linear_model_files());  // the networks hold their own copy
        // The unique_ptr owns the service until create has allocated the Python object, so a
        // failed allocation frees the service and raises the error Python already set.
        return Self::create(type, std::move(service));
    });
}

PyObject* synthesize(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        static constexpr std::array kNames{"model_id", "data"};
        std::array<PyObject*, kNames.size()> a{};
        bind_fastcall({"LinearFunctionSynthesis.synthesize", kNames}, args, nargs, kwnames, a);
        auto model_id = arg<std::uint64_t>(a[0], "model_id");
        auto data = arg<std::vector<float>>(a[1], "data");
        const auto& service = Self::get(self);
        // Runs after both conversions, since it needs their C++ values, and before the interrupt
        // and the random generator are touched, so rejected input costs no search.
        check_input(service, model_id, data);
        Interrupt interrupt = signal_interrupt();
        // An interrupted search leaves through unwrap as PythonError, which keeps the
        // KeyboardInterrupt already set; a reported failure becomes RuntimeError, and only a
        // success reaches to_python.
        return to_python(unwrap(service.synthesize(model_id, data, thread_rng(), interrupt)));
    });
}

// Follows the same path as synthesize with a run count added. The check covers model_id and data
// only, so num_runs, zero included, reaches the service as given.
PyObject* run(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        static constexpr std::array kNames{"model_id", "num_runs", "data"};
        std::array<PyObject*, kNames.size()> a{};
        bind_fastcall({"LinearFunctionSynthesis.run", kNames}, args, nargs, kwnames, a);
        auto model_id = arg<std::uint64_t>(a[0], "model_id");
        auto num_runs = arg<std::uint64_t>(a[1], "num_runs");
        auto data = arg<std::vector<float>>(a[2], "data");
        const auto& service = Self::get(self);
        check_input(service, model_id, data);
        Interrupt interrupt = signal_interrupt();
        return to_python(unwrap(service.run(model_id, num_runs, data, thread_rng(), interrupt)));
    });
}

// The type keeps pointers into this table, so it needs static storage, and the null entry marks
// its end. The text before the double dash is the signature Python shows; keep its names equal to
// kNames.
PyMethodDef kMethods[] = {
    {"synthesize", as_cfunction(&synthesize), METH_FASTCALL | METH_KEYWORDS,
     "synthesize($self, model_id, data)\n--\n\n"},
    {"run", as_cfunction(&run), METH_FASTCALL | METH_KEYWORDS, "run($self, model_id, num_runs, data)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyObject* make_linear_function_synthesis_type() {
    return make_service_type<LinearFunctionSynthesis>(
        "vestrel_native.LinearFunctionSynthesis", "LinearFunctionSynthesis()\n--\n\n", &linear_new, kMethods);
}

}  // namespace vestrel::py
