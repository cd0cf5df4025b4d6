/*
 * Wraps a policy so that rollouts run as before while each observation is also appended to a
 * vector owned by the caller. Calls are forwarded to the inner policy, and observe() alone adds a
 * step of its own.
 */
#pragma once
/// `RecordingPolicy`: a service policy that also keeps every observation its rollouts make,
/// for labels of the states a policy visits (DAgger). Everything else is the inner policy's.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/rng.h"
#include "models/net_workspace.h"

namespace vestrel::train {

template <class P>
class RecordingPolicy {
   public:
    using Rollout = typename P::Rollout;
    using Key = typename P::Key;
    using Circuit = typename P::Circuit;
    using Obs = typename P::Obs;

    // Both arguments are kept as references, so the policy and the vector must outlive this
    // wrapper.
    RecordingPolicy(P& inner, std::vector<Obs>& seen) : inner_(inner), seen_(seen) {}

    Rollout start(std::uint64_t index, Rng rng) { return inner_.start(index, rng); }
    bool solved(const Rollout& ro) const { return inner_.solved(ro); }
    bool out_of_steps(const Rollout& ro) const { return inner_.out_of_steps(ro); }
    std::string out_of_steps_text() const { return inner_.out_of_steps_text(); }
    std::size_t observation_size() const { return inner_.observation_size(); }
    void observe(Rollout& ro, std::span<Obs> out) {
        inner_.observe(ro, out);
        // The copy comes after the inner call because that call fills out. Observations lie end to
        // end with no separators: with 9 values each, the third starts at index 18. Nothing here
        // clears or locks the vector, so concurrent rollouts need separate ones.
        seen_.insert(seen_.end(), out.begin(), out.end());
    }
    std::span<const float> evaluate(std::span<const Obs> obs, std::size_t count, NetWorkspace& ws) {
        return inner_.evaluate(obs, count, ws);
    }
    std::size_t outputs() const { return inner_.outputs(); }
    void act(Rollout& ro, std::span<const float> logits) { inner_.act(ro, logits); }
    Circuit take_circuit(Rollout& ro) { return inner_.take_circuit(ro); }
    std::optional<Key> key_of(const Circuit& c) const { return inner_.key_of(c); }
    Key lower_bound(const Rollout& ro, bool finished_one) const { return inner_.lower_bound(ro, finished_one); }
    Key no_solution_bound() const { return inner_.no_solution_bound(); }

   private:
    P& inner_;
    std::vector<Obs>& seen_;
};

}  // namespace vestrel::train
