#pragma once
/// `run_lockstep`: the rollout loop shared by the four synthesis services.
///
/// A run of k rollouts gives rollout i a generator of its own, seeded by the i-th
/// `split_seed()` of the caller's generator (one draw per rollout, nothing else), so its
/// result does not depend on the others: the run returns exactly the best, by the service's
/// key and `BestOfRuns`, of k rollouts made alone one after another with those generators.
/// The live rollouts are stepped together: each step gathers their observations, evaluates
/// the network once for all of them (each weight is read once per step) and lets each act
/// on its own logits. An observation met before in the run (by any rollout) reuses its
/// logits, which are a function of the observation alone. A rollout whose lower bound shows
/// that it can no longer be kept is abandoned. Neither changes a result, only the work.
/// The interrupt is polled once per step (of the batch, or of a rollout alone): an
/// interrupted call returns `interrupted()`.
///
/// A service supplies a policy `P` with
///   using Rollout, Key, Circuit, Obs;   // Rollout has a member `Rng rng`
///   Rollout start(std::uint64_t index, Rng rng);
///   bool solved(const Rollout&);           // nothing more to do: take_circuit
///   bool out_of_steps(const Rollout&);     // failed: no solution within the step limit
///   std::string out_of_steps_text();       // that failure of a rollout alone
///   std::size_t observation_size();        // Obs values per observation
///   void observe(Rollout&, std::span<Obs>);            // draws, writes what the network sees
///   std::span<const float> evaluate(std::span<const Obs>, std::size_t count, NetWorkspace&);
///   std::size_t outputs();                 // logits per observation
///   void act(Rollout&, std::span<const float> logits); // one step
///   Circuit take_circuit(Rollout&);
///   std::optional<Key> key_of(const Circuit&);          // nullopt: the circuit is dropped
///   Key lower_bound(const Rollout&, bool finished_one); // at most the key it can still reach
///   Key no_solution_bound();               // the best-of-runs starting bound
/// `finished_one` says whether some rollout has finished: a policy may skip a costly bound
/// until it can prune anything.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/interrupt.h"
#include "common/result.h"
#include "common/rng.h"
#include "models/net_workspace.h"
#include "rollout/best_of_runs.h"
#include "rollout/logit_cache.h"

namespace vestrel {

/// What a run evaluated: the network's batches and the observations in them. The time of a
/// call is about proportional to `rows`, so tools compare models by it where timing them
/// side by side would be too noisy.
struct RolloutWork {
    std::uint64_t batches = 0;
    std::uint64_t rows = 0;
};

/// What a run keeps at most of the logits it evaluated, for observations met again.
inline constexpr std::size_t kLogitCacheBytes = std::size_t{4} << 20;

struct LockstepOptions {
    /// At most this many rollouts are live at once; the next starts when one ends. 1 gives
    /// the rollouts one after another, each evaluated alone.
    std::size_t max_live = 32;
    /// Abandon rollouts that can no longer win (off only to check that it changes nothing).
    bool prune = true;
    RolloutWork* work = nullptr;  // when given, gets what the network evaluated added to it
    /// Reuse the logits of observations met before in the run (off only to check that it
    /// changes nothing).
    bool reuse = true;
};

template <class P>
Result<BestOfRuns<typename P::Key, typename P::Circuit>> run_lockstep(P& policy, std::uint64_t num_runs, Rng& rng,
                                                                      Interrupt& interrupt = Interrupt::none(),
                                                                      const LockstepOptions& options = {}) {
    using Rollout = typename P::Rollout;
    BestOfRuns<typename P::Key, typename P::Circuit> best(policy.no_solution_bound());
    const std::size_t max_live = std::max<std::size_t>(options.max_live, 1);
    const std::size_t m = policy.observation_size();
    const std::size_t width = policy.outputs();
    std::vector<Rollout> live;
    std::vector<typename P::Obs> observations;
    NetWorkspace ws;
    LogitCache<typename P::Obs> cache(m, width, kLogitCacheBytes);
    std::vector<std::ptrdiff_t> source;  // per live rollout: a cache entry, or -1 - its row in the batch
    std::vector<std::size_t> hashes;     // of the batch's rows
    std::uint64_t started = 0;
    bool finished_one = false;
    for (;;) {
        // Once per step, and once per group of rollouts that a finished one prunes at once.
        if (interrupt.requested()) return interrupted();
        for (; live.size() < max_live && started < num_runs; ++started) {
            live.push_back(policy.start(started, Rng(rng.split_seed())));
        }
        std::size_t kept = 0;
        for (std::size_t i = 0; i < live.size(); ++i) {
            Rollout& ro = live[i];
            if (policy.solved(ro)) {
                auto circuit = policy.take_circuit(ro);
                if (const auto key = policy.key_of(circuit)) best.offer(std::move(circuit), *key, ro.index);
                finished_one = true;
                continue;
            }
            if (policy.out_of_steps(ro)) continue;
            if (options.prune && !best.beaten_by(policy.lower_bound(ro, finished_one), ro.index)) continue;
            if (kept != i) live[kept] = std::move(ro);
            ++kept;
        }
        live.erase(live.begin() + static_cast<std::ptrdiff_t>(kept), live.end());
        if (live.empty()) {
            if (started == num_runs) break;
            continue;
        }
        observations.resize(live.size() * m);
        for (std::size_t b = 0; b < live.size(); ++b) {
            policy.observe(live[b], std::span<typename P::Obs>(observations.data() + b * m, m));
        }
        // Observations met before in this run take their logits from the cache; the others
        // are packed at the front, each once, and evaluated together.
        source.resize(live.size());
        hashes.resize(live.size());
        std::size_t rows = 0;
        const auto row_at = [&](std::size_t i) { return observations.begin() + static_cast<std::ptrdiff_t>(i * m); };
        for (std::size_t b = 0; b < live.size(); ++b) {
            const std::span<const typename P::Obs> obs(observations.data() + b * m, m);
            std::size_t h = 0;
            if (options.reuse) {
                h = cache.hash(obs);
                if (const std::ptrdiff_t entry = cache.find(obs, h); entry >= 0) {
                    source[b] = entry;
                    continue;
                }
                // Or met by another rollout in this step.
                std::size_t u = 0;
                while (u < rows && !(hashes[u] == h && std::equal(obs.begin(), obs.end(), row_at(u)))) ++u;
                if (u < rows) {
                    source[b] = -static_cast<std::ptrdiff_t>(u) - 1;
                    continue;
                }
            }
            // Row `rows` is at or before row b, so the copy never overwrites a row still to come.
            if (rows != b) {
                std::copy(obs.begin(), obs.end(), row_at(rows));
            }
            hashes[rows] = h;
            source[b] = -static_cast<std::ptrdiff_t>(rows) - 1;
            ++rows;
        }
        std::span<const float> logits;
        if (rows != 0) {
            const std::span<const typename P::Obs> packed(observations.data(), rows * m);
            logits = policy.evaluate(packed, rows, ws);
            require(logits.size() == rows * width, "rollout loop: ", logits.size(), " logits for ", rows,
                    " observations of ", width);
            if (options.work != nullptr) {
                ++options.work->batches;
                options.work->rows += rows;
            }
            if (options.reuse) {
                for (std::size_t u = 0; u < rows; ++u) {
                    cache.insert(std::span<const typename P::Obs>(observations.data() + u * m, m), hashes[u],
                                 logits.subspan(u * width, width));
                }
            }
        }
        for (std::size_t b = 0; b < live.size(); ++b) {
            const std::ptrdiff_t s = source[b];
            const auto own = [&] { return logits.subspan(static_cast<std::size_t>(-s - 1) * width, width); };
            policy.act(live[b], s >= 0 ? cache.logits(s) : own());
        }
    }
    return best;
}

/// One rollout on the caller's generator itself (what `synthesize` makes): its circuit, or
/// the policy's failure when it runs out of steps.
template <class P>
Result<typename P::Circuit> rollout_alone(P& policy, Rng& rng, Interrupt& interrupt = Interrupt::none()) {
    typename P::Rollout ro = policy.start(0, rng);
    std::vector<typename P::Obs> observation(policy.observation_size());
    NetWorkspace ws;
    std::optional<Result<typename P::Circuit>> outcome;
    while (!outcome) {
        if (policy.solved(ro)) {
            outcome.emplace(policy.take_circuit(ro));
        } else if (policy.out_of_steps(ro)) {
            outcome.emplace(fail(policy.out_of_steps_text()));
        } else if (interrupt.requested()) {
            outcome.emplace(interrupted());
        } else {
            policy.observe(ro, observation);
            const std::span<const float> logits = policy.evaluate(observation, 1, ws);
            require(logits.size() == policy.outputs(), "rollout loop: ", logits.size(), " logits for one observation of ",
                    policy.outputs());
            policy.act(ro, logits);
        }
    }
    rng = ro.rng;  // the caller's stream goes on after what this rollout drew
    return std::move(*outcome);
}

}  // namespace vestrel
