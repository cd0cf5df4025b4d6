/*
 * Wraps an engine in a Python object and translates each method call into engine or batch calls
 * and back into arrays, tuples and lists. reset loads a batch into the engine; observe, frame,
 * state, solved, step and circuits then work on that shared batch, and step moves it on. rollout
 * instead takes its instances with the call and returns the finished result at once. What differs
 * between services goes through Face<S>, and method bodies run inside guarded, where trouble is
 * signalled by throwing.
 */
#pragma once
/// The Python face of `Engine<S>`, shared by the services: a heap type whose instances own
/// one engine, with the methods
///   reset(instances, seed, step_limit)   step_limit None: the service's own
///   observe() -> Array float32 [B, features]     this step's network inputs
///   frame() -> (Array int64 [B], Array uint8 [B])  this step's symmetry index and inversion
///   state() -> Array                              the raw state (for a teacher)
///   step(actions) -> (Array uint8 [B] done, Array int64 [B] gates so far)
///   solved() -> Array uint8 [B];  circuits() -> list of gate lists so far (circuit order)
///   rollout(instances, runs, step_limit, record) -> (list of gate list or None,
///                                                   Array float32 [S, features] or None,
///                                                   Array int64 [S] or None)
/// A service file supplies `Face<S>` with: `instances(obj, service)`, `state(engine)`,
/// `frame(env)`, `circuit(env, i)`, `gates(env, i)`, `to_python(circuit)`.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "module/args.h"
#include "module/convert.h"
#include "module/errors.h"
#include "module/service_object.h"
#include "module/signals.h"
#include "native/engine.h"
#include "native/module/array.h"

namespace vestrel::train::py {

using vestrel::py::arg;
using vestrel::py::check;
using vestrel::py::guarded;
using vestrel::py::InvalidArgument;
using vestrel::py::Ref;
using vestrel::py::to_python;

// Declared without a body, so a service lacking its specialization fails to compile once a method
// here needs it.
template <class S>
struct Face;

/// `frame(env)` for services whose rollouts draw a symmetry `r` and an inversion coin.
template <class Env>
std::pair<std::vector<std::int64_t>, std::vector<std::uint8_t>> drawn_frames(Env& env) {
    // Both vectors get one entry per instance in batch order, so equal positions belong to the
    // same rollout.
    std::pair<std::vector<std::int64_t>, std::vector<std::uint8_t>> out;
    for (std::size_t i = 0; i < env.size(); ++i) {
        out.first.push_back(static_cast<std::int64_t>(env.rollout(i).r));
        out.second.push_back(env.rollout(i).inverted);
    }
    return out;
}

// Python's allocator runs no C++ constructor, so the engine is a plain pointer that create sets
// and dealloc deletes. The functions are static because their addresses go into C tables and self
// arrives as an argument.
template <class S>
struct EngineObject {
    PyObject_HEAD
    Engine<S>* engine;

    static Engine<S>& get(PyObject* self) { return *reinterpret_cast<EngineObject*>(self)->engine; }

    // Takes over the engine. value is released only once the object exists, so when allocation
    // fails the unique_ptr still frees the engine.
    static PyObject* create(PyTypeObject* type, std::unique_ptr<Engine<S>> value) {
        PyObject* self = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc))(type, 0);
        if (self == nullptr) throw vestrel::py::PythonError{};
        reinterpret_cast<EngineObject*>(self)->engine = value.release();
        return self;
    }
    static void dealloc(PyObject* self) {
        delete reinterpret_cast<EngineObject*>(self)->engine;
        // The type must be read while the object still exists; its reference, held by each
        // instance of a heap type, is dropped last.
        PyTypeObject* type = Py_TYPE(self);
        reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free))(self);
        Py_DECREF(type);
    }

    // None becomes an empty optional, which is not the same as 0: a 0 is passed on as a limit of
    // 0.
    static std::optional<std::uint64_t> limit(PyObject* obj) {
        if (obj == Py_None) return std::nullopt;
        return arg<std::uint64_t>(obj, "step_limit");
    }
    // Shared by reset and rollout, so both apply the same two stages: Face converts the Python
    // object, throwing on a wrong array, then the engine checks the converted instances.
    static std::vector<typename S::Instance> checked_instances(Engine<S>& e, PyObject* obj) {
        auto instances = Face<S>::instances(obj, e.service());
        if (auto ok = e.check(instances); !ok) throw InvalidArgument{ok.error()};
        return instances;
    }

    static PyObject* reset(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        return guarded([&]() -> PyObject* {
            static constexpr std::array kNames{"instances", "seed", "step_limit"};
            std::array<PyObject*, kNames.size()> a{};
            vestrel::py::bind_fastcall({"reset", kNames}, args, nargs, kwnames, a);
            Engine<S>& e = get(self);
            auto instances = checked_instances(e, a[0]);
            // All three arguments are converted before the engine's reset is entered, so a bad
            // seed or step_limit throws without starting it.
            e.reset(std::move(instances), arg<std::uint64_t>(a[1], "seed"), limit(a[2]));
            Py_RETURN_NONE;
        });
    }

    static PyObject* observe(PyObject* self, PyObject*) {
        return guarded([&] {
            Engine<S>& e = get(self);
            return make_array(e.observe(), e.env().size(), e.service().features());
        });
    }

    static PyObject* frame(PyObject* self, PyObject*) {
        return guarded([&] {
            auto [symmetry, inverted] = Face<S>::frame(get(self).env());
            // The length is taken before the moves below, which hand the vectors' contents to the
            // arrays.
            const std::size_t b = symmetry.size();
            Ref s(make_array(std::move(symmetry), b, 0));
            Ref i(make_array(std::move(inverted), b, 0));
            // PyTuple_Pack takes its own references, so s and i drop theirs on scope exit and the
            // tuple alone keeps the arrays.
            return check(PyTuple_Pack(2, s.get(), i.get()));
        });
    }

    static PyObject* state(PyObject* self, PyObject*) {
        return guarded([&] { return Face<S>::state(get(self)); });
    }

    static PyObject* solved(PyObject* self, PyObject*) {
        return guarded([&] {
            auto& env = get(self).env();
            // One byte per instance, since the arrays have no bool element type.
            std::vector<std::uint8_t> out(env.size());
            for (std::size_t i = 0; i < env.size(); ++i) out[i] = env.solved(i);
            return make_array(std::move(out), env.size(), 0);
        });
    }

    static PyObject* step(PyObject* self, PyObject* actions) {
        return guarded([&] {
            auto& env = get(self).env();
            const auto a = int64_values(actions, "actions");
            // A refused step throws, so the flags and gate counts below are gathered only after an
            // accepted one.
            if (auto ok = env.step(a); !ok) throw InvalidArgument{ok.error()};
            std::vector<std::uint8_t> done(env.size());
            std::vector<std::int64_t> gates(env.size());
            for (std::size_t i = 0; i < env.size(); ++i) {
                done[i] = env.done(i);
                gates[i] = static_cast<std::int64_t>(Face<S>::gates(env, i));
            }
            Ref d(make_array(std::move(done), env.size(), 0));
            Ref g(make_array(std::move(gates), env.size(), 0));
            return check(PyTuple_Pack(2, d.get(), g.get()));
        });
    }

    static PyObject* circuits(PyObject* self, PyObject*) {
        return guarded([&] {
            auto& env = get(self).env();
            Ref list(check(PyList_New(static_cast<Py_ssize_t>(env.size()))));
            for (std::size_t i = 0; i < env.size(); ++i) {
                // PyList_SetItem takes over the new reference, so the item is not released here;
                // the list stays owned by its Ref until it is returned.
                PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), Face<S>::to_python(Face<S>::circuit(env, i)));
            }
            return list.release();
        });
    }

    static PyObject* rollout(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        return guarded([&]() -> PyObject* {
            static constexpr std::array kNames{"instances", "runs", "step_limit", "record"};
            std::array<PyObject*, kNames.size()> a{};
            vestrel::py::bind_fastcall({"rollout", kNames}, args, nargs, kwnames, a);
            Engine<S>& e = get(self);
            auto instances = checked_instances(e, a[0]);
            const auto runs = arg<std::uint64_t>(a[1], "runs");
            // Refused here, before the engine starts any work.
            if (runs == 0) throw InvalidArgument{"runs must be at least 1"};
            // Any Python object with a truth value will do for record; -1 means that evaluating it
            // raised, and the Python error is already set.
            const int truth = PyObject_IsTrue(a[3]);
            if (truth < 0) throw vestrel::py::PythonError{};
            const bool record = truth == 1;
            Interrupt interrupt = vestrel::py::signal_interrupt();
            auto outcome = vestrel::py::unwrap(e.rollout(instances, runs, limit(a[2]), record, interrupt));
            Ref list(check(PyList_New(static_cast<Py_ssize_t>(instances.size()))));
            for (std::size_t i = 0; i < instances.size(); ++i) {
                auto& c = outcome.circuits[i];
                // An instance without a circuit gets None, so list positions still match the input
                // instances.
                PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), c ? Face<S>::to_python(*c) : Py_NewRef(Py_None));
            }
            // Must come before owner is moved from, because owner.size() is the row count: 3
            // owners and 16 features give shape [3, 16]. Without record, both results are None.
            Ref seen(record ? make_array(std::move(outcome.seen), outcome.owner.size(), e.service().features())
                            : Py_NewRef(Py_None));
            // Read ahead of the call that moves owner, since argument evaluation order would not
            // guarantee the size is taken first.
            const std::size_t rows = outcome.owner.size();
            Ref owner(record ? make_array(std::move(outcome.owner), rows, 0) : Py_NewRef(Py_None));
            return check(PyTuple_Pack(3, list.get(), seen.get(), owner.get()));
        });
    }

    // Builds a separate type for each service; tp_new comes from the service file because the
    // constructor arguments differ.
    static PyObject* make_type(const char* name, const char* doc, newfunc tp_new) {
        using vestrel::py::as_cfunction;
        // static because the finished type keeps pointing into this table. slots and type_spec are
        // needed only during PyType_FromSpec, so they can be locals.
        static PyMethodDef methods[] = {
            {"reset", as_cfunction(&reset), METH_FASTCALL | METH_KEYWORDS, "reset($self, instances, seed, step_limit)\n--\n\n"},
            {"observe", reinterpret_cast<PyCFunction>(&observe), METH_NOARGS, "observe($self)\n--\n\n"},
            {"frame", reinterpret_cast<PyCFunction>(&frame), METH_NOARGS, "frame($self)\n--\n\n"},
            {"state", reinterpret_cast<PyCFunction>(&state), METH_NOARGS, "state($self)\n--\n\n"},
            {"solved", reinterpret_cast<PyCFunction>(&solved), METH_NOARGS, "solved($self)\n--\n\n"},
            {"step", reinterpret_cast<PyCFunction>(&step), METH_O, "step($self, actions)\n--\n\n"},
            {"circuits", reinterpret_cast<PyCFunction>(&circuits), METH_NOARGS, "circuits($self)\n--\n\n"},
            {"rollout", as_cfunction(&rollout), METH_FASTCALL | METH_KEYWORDS,
             "rollout($self, instances, runs, step_limit, record)\n--\n\n"},
            {nullptr, nullptr, 0, nullptr},
        };
        PyType_Slot slots[] = {
            {Py_tp_doc, const_cast<char*>(doc)},
            {Py_tp_new, reinterpret_cast<void*>(tp_new)},
            {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc)},
            {Py_tp_methods, methods},
            {0, nullptr},
        };
        // Without Py_TPFLAGS_BASETYPE Python code cannot subclass the type, so instances have
        // exactly the size of EngineObject.
        PyType_Spec type_spec = {name, static_cast<int>(sizeof(EngineObject)), 0,
                            Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, slots};
        return PyType_FromSpec(&type_spec);
    }
};

}  // namespace vestrel::train::py
