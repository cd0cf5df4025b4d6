// CliffordEngine(weights, model_info, act_gates, valid_perms, act_perms, seed, threads): one
// Clifford model from its catalogue entry and weight bytes, for training.
#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "module/gate_tuples.h"
#include "native/clifford_engine.h"
#include "native/module/classes.h"
#include "native/module/engine_object.h"

namespace vestrel::train::py {

// The hooks EngineObject calls for Clifford models. Those that read rollouts look at their present
// state, so the answers change as gates are added.
template <>
struct Face<CliffordService> {
    using Env = BatchEnv<CliffordPolicy>;
    // uint8 (or int64) [B, n*n] cell codes.
    static std::vector<std::vector<std::uint64_t>> instances(PyObject* obj, const CliffordService& s) {
        // Only shape, element type and sign are settled here; EngineObject runs the engine's own
        // check on the rows afterwards.
        return code_rows(obj, s.cells(), "instances");
    }
    // The tableau's cells as the rollout holds them, uint8 [B, n*n].
    static PyObject* state(Engine<CliffordService>& engine) {
        auto& env = engine.env();
        const std::size_t cells = env.observation_size();
        std::vector<std::uint8_t> out;
        out.reserve(env.size() * cells);
        // Cells are appended instance by instance, which gives the row-major block of size() *
        // cells entries that make_array requires.
        for (std::size_t i = 0; i < env.size(); ++i) {
            for (const std::uint64_t c : env.rollout(i).tableau.cells()) out.push_back(static_cast<std::uint8_t>(c));
        }
        return make_array(std::move(out), env.size(), cells);
    }
    static std::pair<std::vector<std::int64_t>, std::vector<std::uint8_t>> frame(Env& env) {
        return drawn_frames(env);
    }
    // front + reversed(back), as the rollout's circuit will be.
    static std::vector<Gate> circuit(Env& env, std::size_t i) {
        // back is held in reverse circuit order: front [a, b] and back [c, d] give a, b, d, c.
        const auto& ro = env.rollout(i);
        std::vector<Gate> out(ro.front);
        out.insert(out.end(), ro.back.rbegin(), ro.back.rend());
        return out;
    }
    static PyObject* to_python(const std::vector<Gate>& circuit) { return vestrel::py::gates_to_python(circuit); }
    // The length of what circuit returns, found without building it.
    static std::size_t gates(Env& env, std::size_t i) { return env.rollout(i).front.size() + env.rollout(i).back.size(); }
};

namespace {

using Object = EngineObject<CliffordService>;

PyObject* clifford_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded([&] {
        static constexpr std::array kNames{"weights", "model_info", "act_gates", "valid_perms", "act_perms", "seed",
                                           "threads"};
        std::array<PyObject*, kNames.size()> a{};
        // a is filled in the order of kNames, so a change to that list must be matched in the
        // indices below.
        vestrel::py::bind_tuple({"CliffordEngine.__new__", kNames}, args, kwargs, a);
        // This vector owns the bytes; the Bytes passed to from_entry is made from its pointer and
        // size, so it must live through that call.
        const auto weights = arg<std::vector<std::uint8_t>>(a[0], "weights");
        const auto info = arg<ModelDescription>(a[1], "model_info");
        const auto gates = arg<std::vector<ActionGateEntry>>(a[2], "act_gates");
        const auto valid = arg<std::vector<Permutation>>(a[3], "valid_perms");
        const auto acts = arg<std::vector<Permutation>>(a[4], "act_perms");
        const auto seed = arg<std::uint64_t>(a[5], "seed");
        const auto threads = arg<std::uint64_t>(a[6], "threads");
        auto service = CliffordService::from_entry(info, gates, valid, acts, Bytes(weights.data(), weights.size()));
        // A refused entry or network throws here, before an engine or a Python object exists.
        if (!service) throw InvalidArgument{service.error()};
        return Object::create(type,
                              std::make_unique<Engine<CliffordService>>(std::move(service).value(), seed, threads));
    });
}

}  // namespace

// The doc text opens with the signature and a "--" line, the form from which CPython derives
// __text_signature__.
PyObject* make_clifford_engine_type() {
    return Object::make_type("vestrel_train_native.CliffordEngine",
                             "CliffordEngine(weights, model_info, act_gates, valid_perms, act_perms, seed, threads)\n--\n\n",
                             &clifford_new);
}

}  // namespace vestrel::train::py
