// PauliEngine(weights, model_info, act_gates, valid_perms, act_perms, seed, threads): one
// Pauli-network model from its catalogue entry and weight bytes, for training.
#include <array>
#include <cstdint>
#include <memory>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "module/gate_tuples.h"
#include "native/module/classes.h"
#include "native/module/engine_object.h"
#include "native/pauli_engine.h"

namespace vestrel::train::py {

// Connects Pauli-network rollouts to Python. Each incoming pair of tableau bytes and labels
// becomes a PauliNetwork through the service, and rollouts go back as padded observation rows,
// frames, gate counts and gate lists. pauli_new reads the catalogue entry and weights, has
// PauliService::from_entry validate them, and moves the service into the Engine that the Python
// object holds. state() needs both halves of that engine: the environment for the rollouts and the
// service for the model's horizon.
template <>
struct Face<PauliService> {
    using Env = BatchEnv<PauliNetworkPolicy>;
    // A list of (tableau bits as bytes, rotation labels) pairs, as PauliSynthesis takes them.
    static std::vector<PauliNetwork> instances(PyObject* obj, const PauliService& s) {
        using Pair = std::pair<std::vector<std::uint8_t>, std::vector<std::string>>;
        const auto pairs = arg<std::vector<Pair>>(obj, "instances");
        std::vector<PauliNetwork> out;
        out.reserve(pairs.size());
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            auto network = s.network(pairs[i].first, pairs[i].second);
            // One bad pair rejects the whole list, and the zero-based index tells the caller
            // which: a failure in the third pair reads "instance 2: ...".
            if (!network) throw InvalidArgument{"instance " + std::to_string(i) + ": " + network.error()};
            out.push_back(std::move(network).value());
        }
        return out;
    }
    // Each network's observation in the model's own qubit order, uint8 [B, inputs].
    static PyObject* state(Engine<PauliService>& engine) {
        auto& env = engine.env();
        const std::size_t width = env.observation_size();
        // The scratch row is declared outside the loop so that its storage can be reused from one
        // rollout to the next.
        std::vector<std::uint8_t> out, one;
        for (std::size_t i = 0; i < env.size(); ++i) {
            const auto& ro = env.rollout(i);
            // The identity is sized by this network, not by the model, because a network may have
            // fewer qubits than the model: three qubits give {0, 1, 2} even for a five-qubit
            // model.
            std::vector<std::uint64_t> identity(static_cast<std::size_t>(ro.network.num_qubits()));
            std::iota(identity.begin(), identity.end(), std::uint64_t{0});
            ro.network.observation_into(identity, engine.service().model().horizon, width, one);
            // Every row must have the same width for the [B, width] array. A row of 5 bytes with
            // width 8 gains three zeros; without this, later rows would shift out of place.
            one.resize(width, 0);
            out.insert(out.end(), one.begin(), one.end());
        }
        return make_array(std::move(out), env.size(), width);
    }
    static std::pair<std::vector<std::int64_t>, std::vector<std::uint8_t>> frame(Env& env) {
        std::pair<std::vector<std::int64_t>, std::vector<std::uint8_t>> out;
        for (std::size_t i = 0; i < env.size(); ++i) {
            // This is the rollout's own i, not the loop index. Both vectors grow by one per pass,
            // so the same position in each belongs to the same rollout.
            out.first.push_back(static_cast<std::int64_t>(env.rollout(i).i));
            out.second.push_back(0);  // no inverse view
        }
        return out;
    }
    // The gates are returned by value, so changes to the result do not reach the rollout; gates()
    // reads just the length and avoids building that list.
    static std::vector<Gate> circuit(Env& env, std::size_t i) { return env.rollout(i).circuit; }
    static PyObject* to_python(const std::vector<Gate>& circuit) { return vestrel::py::gates_to_python(circuit); }
    static std::size_t gates(Env& env, std::size_t i) { return env.rollout(i).circuit.size(); }
};

namespace {

using Object = EngineObject<PauliService>;

PyObject* pauli_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded([&] {
        // The array size follows from this list, and bind_tuple fills a in the same order, so the
        // indices below must match it.
        static constexpr std::array kNames{"weights", "model_info", "act_gates", "valid_perms", "act_perms", "seed",
                                           "threads"};
        std::array<PyObject*, kNames.size()> a{};
        vestrel::py::bind_tuple({"PauliEngine.__new__", kNames}, args, kwargs, a);
        const auto weights = arg<std::vector<std::uint8_t>>(a[0], "weights");
        const auto info = arg<ModelDescription>(a[1], "model_info");
        const auto gates = arg<std::vector<ActionGateEntry>>(a[2], "act_gates");
        const auto valid = arg<std::vector<Permutation>>(a[3], "valid_perms");
        const auto acts = arg<std::vector<Permutation>>(a[4], "act_perms");
        const auto seed = arg<std::uint64_t>(a[5], "seed");
        const auto threads = arg<std::uint64_t>(a[6], "threads");
        auto service = PauliService::from_entry(info, gates, valid, acts, Bytes(weights.data(), weights.size()));
        // Entry errors surface here, before an Engine is made, so no engine exists for a rejected
        // model.
        if (!service) throw InvalidArgument{service.error()};
        return Object::create(type, std::make_unique<Engine<PauliService>>(std::move(service).value(), seed, threads));
    });
}

}  // namespace

PyObject* make_pauli_engine_type() {
    return Object::make_type("vestrel_train_native.PauliEngine",
                             "PauliEngine(weights, model_info, act_gates, valid_perms, act_perms, seed, threads)\n--\n\n",
                             &pauli_new);
}

}  // namespace vestrel::train::py
