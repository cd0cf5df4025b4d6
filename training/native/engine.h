#pragma once
/// `Engine<S>`: one service model built from weight bytes, with a generator of its own, as
/// training drives it: a batched environment stepped by the caller (batch_env.h) and
/// `rollout`, the service's own best-of-runs over many instances at once.
///
/// A service `S` supplies
///   using Policy;                 // its rollout policy (src/*/policy.h)
///   using Instance;               // one input, as the policy takes it
///   Result<std::monostate> check(const Instance&) const;  // the service's own input check
///   Policy policy(const Instance&, std::optional<std::uint64_t> step_limit) const;
///   std::size_t features() const;                       // network inputs per observation
///   void features(std::span<const Policy::Obs>, std::span<float>) const;  // one observation
/// The instances of a reset live in the engine, so policies may hold views of them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/interrupt.h"
#include "common/result.h"
#include "common/rng.h"
#include "native/batch_env.h"
#include "native/for_each_instance.h"
#include "native/recording_policy.h"
#include "rollout/lockstep.h"

namespace vestrel::train {

template <class S>
class Engine {
   public:
    using Policy = typename S::Policy;
    using Instance = typename S::Instance;
    using Circuit = typename Policy::Circuit;

    /// What `rollout` gives: per instance the winning circuit (none when every run failed)
    /// and, when recorded, every observation of every run (network inputs, [rows, features])
    /// with the instance it came from.
    struct Outcome {
        std::vector<std::optional<Circuit>> circuits;
        std::vector<float> seen;
        std::vector<std::int64_t> owner;
    };

    Engine(S service, std::uint64_t seed, std::size_t threads)
        : service_(std::move(service)), rng_(seed), threads_(threads) {}

    const S& service() const { return service_; }

    /// The first instance the service refuses, with its text.
    Result<std::monostate> check(const std::vector<Instance>& instances) const {
        for (std::size_t i = 0; i < instances.size(); ++i) {
            if (auto ok = service_.check(instances[i]); !ok) return fail("instance " + std::to_string(i) + ": " + ok.error());
        }
        return std::monostate{};
    }

    /// New rollouts of the environment, one per instance, drawing from Rng(seed).
    /// Requires: check(instances) succeeded.
    void reset(std::vector<Instance> instances, std::uint64_t seed, std::optional<std::uint64_t> step_limit) {
        env_instances_ = std::move(instances);
        std::vector<Policy> policies;
        policies.reserve(env_instances_.size());
        for (const Instance& x : env_instances_) policies.push_back(service_.policy(x, step_limit));
        Rng rng(seed);
        env_.reset(std::move(policies), rng);
    }

    BatchEnv<Policy>& env() { return env_; }

    /// This step's network inputs, [env().size(), features()] (see BatchEnv::observe).
    std::vector<float> observe() {
        const auto obs = env_.observe();
        const std::size_t width = env_.observation_size(), f = service_.features();
        std::vector<float> out(env_.size() * f);
        for (std::size_t i = 0; i < env_.size(); ++i) {
            service_.features(obs.subspan(i * width, width), std::span<float>(out.data() + i * f, f));
        }
        return out;
    }

    /// The service's run(runs) on every instance, with the step limit given (or the
    /// service's own): instance i draws from the i-th `split_seed()` of the engine's
    /// generator, so results do not depend on the thread count. With `record`, no run is
    /// abandoned early, so that the recorded states are those of `runs` whole rollouts.
    /// Requires: check(instances) succeeded, runs > 0.
    Result<Outcome> rollout(const std::vector<Instance>& instances, std::uint64_t runs,
                            std::optional<std::uint64_t> step_limit, bool record, Interrupt& interrupt) {
        std::vector<std::uint64_t> seeds(instances.size());
        for (auto& s : seeds) s = rng_.split_seed();
        Outcome out;
        out.circuits.resize(instances.size());
        std::vector<std::vector<typename Policy::Obs>> seen(record ? instances.size() : 0);
        LockstepOptions options;
        options.prune = !record;
        auto done = for_each_instance(instances.size(), threads_, interrupt, [&](std::size_t i, Interrupt& stop) {
            Policy policy = service_.policy(instances[i], step_limit);
            Rng rng(seeds[i]);
            auto best = [&] {
                if (!record) return run_lockstep(policy, runs, rng, stop, options);
                RecordingPolicy<Policy> recording(policy, seen[i]);
                return run_lockstep(recording, runs, rng, stop, options);
            }();
            if (!best) return false;  // run_lockstep fails only when interrupted
            out.circuits[i] = std::move(best.value().circuit());
            return true;
        });
        if (!done) return done.failure();
        if (record && !instances.empty()) {
            const std::size_t f = service_.features();
            const std::size_t width = service_.policy(instances.front(), step_limit).observation_size();
            for (std::size_t i = 0; i < seen.size(); ++i) {
                const std::size_t rows = width == 0 ? 0 : seen[i].size() / width;
                const std::size_t at = out.seen.size();
                out.seen.resize(at + rows * f);
                for (std::size_t r = 0; r < rows; ++r) {
                    service_.features(std::span(seen[i]).subspan(r * width, width),
                                      std::span<float>(out.seen.data() + at + r * f, f));
                }
                out.owner.insert(out.owner.end(), rows, static_cast<std::int64_t>(i));
            }
        }
        return out;
    }

   private:
    S service_;
    Rng rng_;
    std::size_t threads_;
    std::vector<Instance> env_instances_;
    BatchEnv<Policy> env_;
};

}  // namespace vestrel::train
