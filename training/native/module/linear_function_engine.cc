// LinearFunctionEngine(weights, model_id, seed, threads): the linear-function service on
// weight bytes, for training.
#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "native/linear_function_engine.h"
#include "native/module/classes.h"
#include "native/module/engine_object.h"

namespace vestrel::train::py {

// Connects linear-function rollouts to Python: matrices come in as float rows of width features(),
// and matrices, frames, gate counts and circuits go out, indexed by rollout. linear_new unpacks
// the constructor arguments, builds the service from the weight bytes and moves it into a new
// Engine, which Object::create takes over. make_linear_function_engine_type ties that constructor
// to the type's name and signature text.
template <>
struct Face<LinearFunctionService> {
    using Env = BatchEnv<LinearFunctionPolicy>;
    // float32 [B, n*n], the matrices row-major.
    static std::vector<std::vector<float>> instances(PyObject* obj, const LinearFunctionService& s) {
        return float_rows(obj, s.features(), "instances");
    }
    static PyObject* state(Engine<LinearFunctionService>& engine) {
        auto& env = engine.env();
        const std::size_t f = env.observation_size();
        std::vector<float> out;
        // Rows are appended in rollout order, so row i of the array is rollout i. The shape given
        // to make_array holds only while each matrix has exactly f entries: with f = 16, three
        // rollouts give 48 floats for a [3, 16] array.
        out.reserve(env.size() * f);
        for (std::size_t i = 0; i < env.size(); ++i) {
            const auto& m = env.rollout(i).matrix;
            out.insert(out.end(), m.begin(), m.end());
        }
        return make_array(std::move(out), env.size(), f);
    }
    // No symmetry: the matrix is seen as it is.
    static std::pair<std::vector<std::int64_t>, std::vector<std::uint8_t>> frame(Env& env) {
        // Parentheses pick the count-and-value constructor, one zero per rollout; braces would be
        // read as a list of elements.
        return {std::vector<std::int64_t>(env.size(), 0), std::vector<std::uint8_t>(env.size(), 0)};
    }
    static std::vector<LinearAction> circuit(Env& env, std::size_t i) { return env.rollout(i).actions; }
    template <class C>
    static PyObject* to_python(const C& circuit) { return vestrel::py::to_python(circuit); }
    static std::size_t gates(Env& env, std::size_t i) { return env.rollout(i).actions.size(); }
};

namespace {

using Object = EngineObject<LinearFunctionService>;

PyObject* linear_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded([&] {
        // A name's position here is its index in a below, so moving or inserting a name means
        // renumbering the arg calls.
        static constexpr std::array kNames{"weights", "model_id", "seed", "threads"};
        std::array<PyObject*, kNames.size()> a{};
        vestrel::py::bind_tuple({"LinearFunctionEngine.__new__", kNames}, args, kwargs, a);
        const auto weights = arg<std::vector<std::uint8_t>>(a[0], "weights");
        const auto model_id = arg<std::uint64_t>(a[1], "model_id");
        const auto seed = arg<std::uint64_t>(a[2], "seed");
        const auto threads = arg<std::uint64_t>(a[3], "threads");
        auto service = LinearFunctionService::from_bytes(Bytes(weights.data(), weights.size()), model_id);
        // The failure text has to be turned into an exception before value() is moved out on the
        // next line.
        if (!service) throw InvalidArgument{service.error()};
        return Object::create(type, std::make_unique<Engine<LinearFunctionService>>(std::move(service).value(), seed,
                                                                                     threads));
    });
}

}  // namespace

PyObject* make_linear_function_engine_type() {
    return Object::make_type("vestrel_train_native.LinearFunctionEngine",
                             "LinearFunctionEngine(weights, model_id, seed, threads)\n--\n\n", &linear_new);
}

}  // namespace vestrel::train::py
