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
#include <span>
#include <type_traits>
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
          max_entries_(max_bytes / std::max<std::size_t>(1, obs_size * sizeof(Obs) + width * sizeof(float))) {
    }

    /// A hash of the observation's bytes (8 at a time).
    static std::size_t hash(std::span<const Obs> obs) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(obs.data());
        const std::size_t n = obs.size_bytes();
        std::uint64_t h = 0x243f6a8885a308d3u ^ n;
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            std::uint64_t w;
            std::memcpy(&w, bytes + i, 8);
            h = (h ^ w) * 0x9e3779b97f4a7c15u;
            h ^= h >> 29;
        }
        for (; i < n; ++i) h = (h ^ bytes[i]) * 0x100000001b3u;
        return static_cast<std::size_t>(h ^ (h >> 32));
    }

    /// The entry holding exactly `obs` (whose hash is `h`), or -1.
    std::ptrdiff_t find(std::span<const Obs> obs, std::size_t h) const {
        if (slots_.empty()) return -1;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            const std::size_t e = slots_[i];
            if (e == 0) return -1;
            const std::size_t entry = e - 1;
            if (hashes_[entry] == h && std::memcmp(keys_.data() + entry * m_, obs.data(), obs.size_bytes()) == 0) {
                return static_cast<std::ptrdiff_t>(entry);
            }
        }
    }

    /// Stores `logits` (width values) for `obs`, unless full. Requires: `obs` is not held.
    void insert(std::span<const Obs> obs, std::size_t h, std::span<const float> logits) {
        if (hashes_.size() >= max_entries_) return;
        // At most half the slots in use, so that a probe ends soon.
        if (2 * (hashes_.size() + 1) > slots_.size()) {
            slots_.assign(std::max<std::size_t>(64, 2 * slots_.size()), 0);
            for (std::size_t e = 0; e < hashes_.size(); ++e) place(hashes_[e], e);
        }
        keys_.insert(keys_.end(), obs.begin(), obs.end());
        values_.insert(values_.end(), logits.begin(), logits.end());
        hashes_.push_back(h);
        place(h, hashes_.size() - 1);
    }

    std::span<const float> logits(std::ptrdiff_t entry) const {
        return std::span<const float>(values_.data() + static_cast<std::size_t>(entry) * width_, width_);
    }

   private:
    void place(std::size_t h, std::size_t entry) {
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = h & mask;
        while (slots_[i] != 0) i = (i + 1) & mask;
        slots_[i] = entry + 1;
    }

    std::size_t m_, width_, max_entries_;
    std::vector<Obs> keys_;         // entry e's observation at e * m_
    std::vector<float> values_;     // its logits at e * width_
    std::vector<std::size_t> hashes_;
    std::vector<std::size_t> slots_;  // open addressing, a power of two long: entry + 1, or 0 when free
};

}  // namespace vestrel
