#pragma once
/// `LogitCache`: the logits of the observations already evaluated in one run, by content.
///
/// A network's logits are a function of its observation alone (the batched and the single
/// evaluation give the same bits), and the rollouts of one run meet the same observation
/// often: they start from one state, the symmetries of a model are few, and the policy's
/// choice often maps to the same gate under each. Reusing what was evaluated changes no
/// result, only the work.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace vestrel {

template <class Obs>
class LogitCache {
    static_assert(std::is_trivially_copyable_v<Obs>, "observations are compared by their bytes");

   public:
    /// Holds observations of `obs_size` values with `width` logits each, at most about
    /// `max_bytes` of them: past that it keeps what it has and stores nothing more.
    LogitCache(std::size_t obs_size, std::size_t width, std::size_t max_bytes)
        : m_(obs_size), width_(width),
          max_entries_(max_bytes / std::max<std::size_t>(1, obs_size * sizeof(Obs) + width * sizeof(float))) {}

    static std::size_t hash(std::span<const Obs> obs) {
        return std::hash<std::string_view>{}(
            std::string_view(reinterpret_cast<const char*>(obs.data()), obs.size_bytes()));
    }

    /// The entry holding exactly `obs` (whose hash is `h`), or -1.
    std::ptrdiff_t find(std::span<const Obs> obs, std::size_t h) const {
        const auto [first, last] = index_.equal_range(h);
        for (auto it = first; it != last; ++it) {
            if (std::memcmp(keys_.data() + it->second * m_, obs.data(), obs.size_bytes()) == 0) {
                return static_cast<std::ptrdiff_t>(it->second);
            }
        }
        return -1;
    }

    /// Stores `logits` (width values) for `obs`, unless full. Requires: `obs` is not held.
    void insert(std::span<const Obs> obs, std::size_t h, std::span<const float> logits) {
        if (size_ >= max_entries_) return;
        keys_.insert(keys_.end(), obs.begin(), obs.end());
        values_.insert(values_.end(), logits.begin(), logits.end());
        index_.emplace(h, size_++);
    }

    std::span<const float> logits(std::ptrdiff_t entry) const {
        return std::span<const float>(values_.data() + static_cast<std::size_t>(entry) * width_, width_);
    }

   private:
    std::size_t m_, width_, max_entries_;
    std::size_t size_ = 0;
    std::vector<Obs> keys_;
    std::vector<float> values_;
    std::unordered_multimap<std::size_t, std::size_t> index_;
};

}  // namespace vestrel
