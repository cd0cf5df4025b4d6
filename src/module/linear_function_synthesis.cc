// LinearFunctionSynthesis: CNOT circuits for invertible binary matrices on 29 fixed trees.
#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "module/args.h"
#include "module/classes.h"
#include "module/convert.h"
#include "module/service_object.h"

namespace vestrel::py {
namespace {

struct LinearFunctionSynthesisState {};
using Self = ServiceObject<LinearFunctionSynthesisState>;

PyObject* linear_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded([&] {
        static constexpr std::array<const char*, 0> kNames{};
        std::array<PyObject*, 0> a{};
        bind_tuple({"LinearFunctionSynthesis.__new__", kNames}, args, kwargs, a);
        return Self::create(type, std::make_unique<LinearFunctionSynthesisState>());
    });
}

PyObject* synthesize(PyObject* /*self*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        static constexpr std::array kNames{"model_id", "data"};
        std::array<PyObject*, kNames.size()> a{};
        bind_fastcall({"LinearFunctionSynthesis.synthesize", kNames}, args, nargs, kwnames, a);
        [[maybe_unused]] auto model_id = arg<std::uint64_t>(a[0], "model_id");
        [[maybe_unused]] auto data = arg<std::vector<float>>(a[1], "data");
        not_implemented("LinearFunctionSynthesis.synthesize");
    });
}

PyObject* run(PyObject* /*self*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        static constexpr std::array kNames{"model_id", "num_runs", "data"};
        std::array<PyObject*, kNames.size()> a{};
        bind_fastcall({"LinearFunctionSynthesis.run", kNames}, args, nargs, kwnames, a);
        [[maybe_unused]] auto model_id = arg<std::uint64_t>(a[0], "model_id");
        [[maybe_unused]] auto num_runs = arg<std::uint64_t>(a[1], "num_runs");
        [[maybe_unused]] auto data = arg<std::vector<float>>(a[2], "data");
        not_implemented("LinearFunctionSynthesis.run");
    });
}

PyMethodDef kMethods[] = {
    {"synthesize", as_cfunction(&synthesize), METH_FASTCALL | METH_KEYWORDS,
     "synthesize($self, model_id, data)\n--\n\n"},
    {"run", as_cfunction(&run), METH_FASTCALL | METH_KEYWORDS, "run($self, model_id, num_runs, data)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyObject* make_linear_function_synthesis_type() {
    return make_service_type<LinearFunctionSynthesisState>(
        "vestrel_native.LinearFunctionSynthesis", "LinearFunctionSynthesis()\n--\n\n", &linear_new, kMethods);
}

}  // namespace vestrel::py
