// PermutationEngine(weights, model_info, cmap, valid_perms, seed, threads): one permutation
// model from its catalogue entry and weight bytes, for training.
#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "native/module/classes.h"
#include "native/module/engine_object.h"
#include "native/permutation_engine.h"

namespace vestrel::train::py {

// Connects permutation rollouts to Python: index rows come in, and the held permutations, their
// frames, gate counts and edge circuits go out. A rollout grows its circuit in two lists, front
// and back, which circuit() joins into one sequence. permutation_new builds the service from the
// catalogue entry and weights, then moves it into the Engine owned by the Python object. State
// rows are to be read together with frame(), since a rollout may hold the inverse of its
// permutation.
template <>
struct Face<PermutationService> {
    using Env = BatchEnv<PermutationPolicy>;
    // int64 [B, n].
    static std::vector<Permutation> instances(PyObject* obj, const PermutationService& s) {
        // The model's qubit count is passed as the row width, so the instances of one engine all
        // share a single n.
        return index_rows(obj, s.model().qubits, "instances");
    }
    // The permutation as the rollout holds it (inverted when frame() says so), int64 [B, n].
    static PyObject* state(Engine<PermutationService>& engine) {
        auto& env = engine.env();
        const std::size_t n = env.observation_size();
        std::vector<std::int64_t> out;
        out.reserve(env.size() * n);
        for (std::size_t i = 0; i < env.size(); ++i) {
            // Entries are converted one at a time because the rollout stores unsigned values while
            // the array is int64. Each rollout has to add exactly n of them for the [B, n] shape
            // to hold.
            for (const std::uint64_t v : env.rollout(i).data) out.push_back(static_cast<std::int64_t>(v));
        }
        return make_array(std::move(out), env.size(), n);
    }
    static std::pair<std::vector<std::int64_t>, std::vector<std::uint8_t>> frame(Env& env) {
        return drawn_frames(env);
    }
    // back + reversed(front), as the rollout's circuit will be.
    static std::vector<Edge> circuit(Env& env, std::size_t i) {
        const auto& ro = env.rollout(i);
        // Back is copied in its stored order and front is then appended from its end: back [a, b]
        // with front [c, d] gives [a, b, d, c]. The rollout's own lists stay unchanged, so this
        // can be called while it is still running.
        std::vector<Edge> out(ro.back);
        out.insert(out.end(), ro.front.rbegin(), ro.front.rend());
        return out;
    }
    template <class C>
    static PyObject* to_python(const C& circuit) { return vestrel::py::to_python(circuit); }
    // The sum equals the length of circuit() without building the joined list.
    static std::size_t gates(Env& env, std::size_t i) { return env.rollout(i).front.size() + env.rollout(i).back.size(); }
};

namespace {

using Object = EngineObject<PermutationService>;

PyObject* permutation_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded([&] {
        // Keep this order in step with the a[...] indices below and with the signature text in
        // make_permutation_engine_type.
        static constexpr std::array kNames{"weights", "model_info", "cmap", "valid_perms", "seed", "threads"};
        std::array<PyObject*, kNames.size()> a{};
        vestrel::py::bind_tuple({"PermutationEngine.__new__", kNames}, args, kwargs, a);
        const auto weights = arg<std::vector<std::uint8_t>>(a[0], "weights");
        const auto info = arg<ModelDescription>(a[1], "model_info");
        const auto cmap = arg<std::vector<Edge>>(a[2], "cmap");
        const auto valid = arg<std::vector<Permutation>>(a[3], "valid_perms");
        const auto seed = arg<std::uint64_t>(a[4], "seed");
        const auto threads = arg<std::uint64_t>(a[5], "threads");
        auto service = PermutationService::from_entry(info, cmap, valid, Bytes(weights.data(), weights.size()));
        // A rejected entry leaves through this throw with the service's own text, so value() is
        // reached only on success.
        if (!service) throw InvalidArgument{service.error()};
        return Object::create(type,
                              std::make_unique<Engine<PermutationService>>(std::move(service).value(), seed, threads));
    });
}

}  // namespace

PyObject* make_permutation_engine_type() {
    return Object::make_type("vestrel_train_native.PermutationEngine",
                             "PermutationEngine(weights, model_info, cmap, valid_perms, seed, threads)\n--\n\n",
                             &permutation_new);
}

}  // namespace vestrel::train::py
