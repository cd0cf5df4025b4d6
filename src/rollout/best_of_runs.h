#pragma once
/// `BestOfRuns`: the best-of-runs rule of every synthesis service, for rollouts that may
/// finish in any order.
///
/// Run one after another, rollout i replaces the best only with a key strictly below it, so
/// the winner is the smallest key and, among equal keys, the earliest rollout. Ordering
/// finished rollouts by (key, index) gives that winner whatever order they finish in.
#include <cstdint>
#include <optional>
#include <tuple>
#include <utility>

namespace vestrel {

template <class Key, class Circuit>
class BestOfRuns {
   public:
    /// Nothing at or above `bound` is ever kept, whatever its index.
    explicit BestOfRuns(Key bound) : key_(std::move(bound)) {}

    /// Whether a rollout with this key (or lower bound on its key) and index would be kept.
    bool beaten_by(const Key& key, std::uint64_t index) const {
        return std::tie(key, index) < std::tie(key_, index_);
    }

    /// Keeps `circuit` when (key, index) is below the best so far.
    void offer(Circuit&& circuit, const Key& key, std::uint64_t index) {
        if (!beaten_by(key, index)) return;
        key_ = key;
        index_ = index;
        circuit_ = std::move(circuit);
    }

    const Key& key() const { return key_; }
    std::optional<Circuit>& circuit() { return circuit_; }
    const std::optional<Circuit>& circuit() const { return circuit_; }

   private:
    Key key_;
    std::uint64_t index_ = 0;
    std::optional<Circuit> circuit_;
};

}  // namespace vestrel
