#pragma once
/// `BatchEnv`: a batch of rollouts, one per instance, stepped from outside with actions
/// chosen by the caller (a teacher, a sampler with a temperature, a policy under training).
///
/// Every rollout observes, acts and ends by its service policy's own code (the policies of
/// src/*/policy.h): `observe` draws this step's frame and writes what the network would see;
/// `step` applies the caller's network-output index in that frame. A service supplies
/// `P` as for run_lockstep, plus `apply(Rollout&, std::size_t output)`.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "common/rng.h"

namespace vestrel::train {

template <class P>
class BatchEnv {
   public:
    using Rollout = typename P::Rollout;
    using Obs = typename P::Obs;

    /// Starts one rollout per policy; rollout i draws from Rng(rng.split_seed()), the i-th.
    void reset(std::vector<P> policies, Rng& rng) {
        policies_ = std::move(policies);
        rollouts_.clear();
        for (std::size_t i = 0; i < policies_.size(); ++i) {
            rollouts_.push_back(policies_[i].start(i, Rng(rng.split_seed())));
        }
        observed_ = false;
        width_ = policies_.empty() ? 0 : policies_.front().observation_size();
        observations_.assign(policies_.size() * width_, Obs{});
    }

    std::size_t size() const { return policies_.size(); }
    std::size_t observation_size() const { return width_; }
    std::size_t outputs() const { return policies_.empty() ? 0 : policies_.front().outputs(); }
    bool solved(std::size_t i) const { return policies_[i].solved(rollouts_[i]); }
    bool done(std::size_t i) const { return solved(i) || policies_[i].out_of_steps(rollouts_[i]); }
    const Rollout& rollout(std::size_t i) const { return rollouts_[i]; }
    const P& policy(std::size_t i) const { return policies_[i]; }

    /// This step's observations, [size(), observation_size()]: drawn once per step (a second
    /// call before `step` returns the same); a finished rollout keeps its last one.
    std::span<const Obs> observe() {
        if (!observed_) {
            for (std::size_t i = 0; i < policies_.size(); ++i) {
                if (done(i)) continue;
                policies_[i].observe(rollouts_[i], std::span<Obs>(observations_.data() + i * width_, width_));
            }
            observed_ = true;
        }
        return observations_;
    }

    /// Applies actions[i] to every unfinished rollout i (finished ones ignore theirs).
    /// Fails, changing nothing, when `observe` was not called for this step, the count is not
    /// size(), or an action of an unfinished rollout is not a network output.
    Result<std::monostate> step(std::span<const std::int64_t> actions) {
        if (!observed_) return fail("observe() must come before each step()");
        if (actions.size() != policies_.size()) {
            return fail("step() needs " + std::to_string(policies_.size()) + " actions, got " +
                        std::to_string(actions.size()));
        }
        const auto width = static_cast<std::int64_t>(outputs());
        for (std::size_t i = 0; i < actions.size(); ++i) {
            if (!done(i) && (actions[i] < 0 || actions[i] >= width)) {
                return fail("action " + std::to_string(actions[i]) + " of instance " + std::to_string(i) +
                            " is not a network output (0.." + std::to_string(width - 1) + ")");
            }
        }
        for (std::size_t i = 0; i < actions.size(); ++i) {
            if (!done(i)) policies_[i].apply(rollouts_[i], static_cast<std::size_t>(actions[i]));
        }
        observed_ = false;
        return std::monostate{};
    }

   private:
    std::vector<P> policies_;
    std::vector<Rollout> rollouts_;
    std::vector<Obs> observations_;
    std::size_t width_ = 0;
    bool observed_ = false;
};

}  // namespace vestrel::train
