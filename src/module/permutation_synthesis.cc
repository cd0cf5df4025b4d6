// PermutationSynthesis: SWAP circuits for qubit permutations on a coupling map.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/model_description.h"
#include "module/args.h"
#include "module/classes.h"
#include "module/convert.h"
#include "module/service_object.h"

namespace vestrel::py {
namespace {

struct PermutationSynthesisState {};
using Self = ServiceObject<PermutationSynthesisState>;

PyObject* permutation_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded([&] {
        static constexpr std::array kNames{"model_info", "cmap", "valid_perms", "models_path"};
        std::array<PyObject*, kNames.size()> a{};
        bind_tuple({"PermutationSynthesis.__new__", kNames}, args, kwargs, a);
        [[maybe_unused]] auto model_info = arg<ModelDescriptions>(a[0], "model_info");
        [[maybe_unused]] auto cmap = arg<ByModelName<std::vector<Edge>>>(a[1], "cmap");
        [[maybe_unused]] auto valid_perms = arg<ByModelName<std::vector<Permutation>>>(a[2], "valid_perms");
        [[maybe_unused]] auto models_path = arg<std::string>(a[3], "models_path");
        return Self::create(type, std::make_unique<PermutationSynthesisState>());
    });
}

PyObject* synthesize(PyObject* /*self*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        static constexpr std::array kNames{"model_id", "data"};
        std::array<PyObject*, kNames.size()> a{};
        bind_fastcall({"PermutationSynthesis.synthesize", kNames}, args, nargs, kwnames, a);
        [[maybe_unused]] auto model_id = arg<std::string>(a[0], "model_id");
        [[maybe_unused]] auto data = arg<std::vector<std::uint64_t>>(a[1], "data");
        not_implemented("PermutationSynthesis.synthesize");
    });
}

PyObject* run(PyObject* /*self*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        static constexpr std::array kNames{"model_id", "num_runs", "data"};
        std::array<PyObject*, kNames.size()> a{};
        bind_fastcall({"PermutationSynthesis.run", kNames}, args, nargs, kwnames, a);
        [[maybe_unused]] auto model_id = arg<std::string>(a[0], "model_id");
        [[maybe_unused]] auto num_runs = arg<std::uint64_t>(a[1], "num_runs");
        [[maybe_unused]] auto data = arg<std::vector<std::uint64_t>>(a[2], "data");
        not_implemented("PermutationSynthesis.run");
    });
}

PyMethodDef kMethods[] = {
    {"synthesize", as_cfunction(&synthesize), METH_FASTCALL | METH_KEYWORDS,
     "synthesize($self, model_id, data)\n--\n\n"},
    {"run", as_cfunction(&run), METH_FASTCALL | METH_KEYWORDS, "run($self, model_id, num_runs, data)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyObject* make_permutation_synthesis_type() {
    return make_service_type<PermutationSynthesisState>(
        "vestrel_native.PermutationSynthesis", "PermutationSynthesis(model_info, cmap, valid_perms, models_path)\n--\n\n",
        &permutation_new, kMethods);
}

}  // namespace vestrel::py
