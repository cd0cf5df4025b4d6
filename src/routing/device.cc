/*
 * Validates the coupling map and precomputes the lookup tables that routing reads. The constructor
 * builds the adjacency lists and, for few enough couplings, bit masks; it then copies the distance
 * table if it is large enough. Gain rows come last because they need both the couplings and small
 * distances. Optional tables that do not apply stay empty, and the flags and sizes in Device say
 * so.
 */
#include "routing/device.h"

#include <algorithm>
#include <string>

namespace vestrel {

Device::Device(std::span<const std::pair<std::uint64_t, std::uint64_t>> coupling_map,
               std::span<const std::vector<std::int32_t>> dists, std::uint64_t num_qubits) {
    require(num_qubits <= kMaxQubits, "num_qubits " + std::to_string(num_qubits) + " is too large");
    n_ = static_cast<std::uint32_t>(num_qubits);
    require(coupling_map.size() < std::numeric_limits<std::uint32_t>::max(), "coupling map is too large");
    couplings_.reserve(coupling_map.size());
    // The extra entry keeps the vector non-empty for a device of zero qubits, so max_element below
    // has something to point at.
    std::vector<std::uint32_t> degree(n_ + 1, 0);
    for (const auto& [a, b] : coupling_map) {
        const auto pa = static_cast<std::uint32_t>(checked_index(a, n_, "coupling map qubit (num_qubits)"));
        const auto pb = static_cast<std::uint32_t>(checked_index(b, n_, "coupling map qubit (num_qubits)"));
        couplings_.push_back({PhysicalQubit(pa), PhysicalQubit(pb)});
        ++degree[pa];
        ++degree[pb];
    }
    // Compressed adjacency: coupling (a, b) at index k is listed under a, then under b.
    edge_start_.assign(n_ + 1, 0);
    // Running sums of the degrees: couplings (0, 1) and (1, 2) give degrees 1, 2, 1 and starts 0,
    // 1, 3, 4, so qubit 1 owns entries 1 and 2.
    for (std::uint32_t p = 0; p < n_; ++p) edge_start_[p + 1] = edge_start_[p] + degree[p];
    edge_list_.resize(edge_start_[n_]);
    max_degree_ = *std::max_element(degree.begin(), degree.end());
    // Rounds up, so 65 couplings take 2 words. Beyond 256 couplings mask_words_ stays 0 and no
    // masks exist.
    const std::size_t words = (couplings_.size() + 63) / 64;
    if (words <= kMaxMaskWords) {
        mask_words_ = static_cast<std::uint32_t>(words);
        masks_.assign(static_cast<std::size_t>(n_) * words, 0);
        for (std::uint32_t k = 0; k < couplings_.size(); ++k) {
            for (const PhysicalQubit p : {couplings_[k].a, couplings_[k].b}) {
                masks_[std::size_t{p.value} * words + k / 64] |= std::uint64_t{1} << (k % 64);
            }
        }
    }
    // The next free entry for each qubit. Filling in order of k keeps each qubit's list in
    // coupling-map order.
    std::vector<std::uint32_t> fill(edge_start_.begin(), edge_start_.end() - 1);
    for (std::uint32_t k = 0; k < couplings_.size(); ++k) {
        edge_list_[fill[couplings_[k].a.value]++] = CouplingIndex(k);
        edge_list_[fill[couplings_[k].b.value]++] = CouplingIndex(k);
    }

    has_dists_ = dists.size() >= n_;
    for (std::uint32_t r = 0; r < n_ && has_dists_; ++r) has_dists_ = dists[r].size() >= n_;
    if (has_dists_) {
        dists_.resize(static_cast<std::size_t>(n_) * n_);
        for (std::uint32_t r = 0; r < n_; ++r) {
            std::copy(dists[r].begin(), dists[r].begin() + n_, dists_.begin() + static_cast<std::size_t>(r) * n_);
        }
        // A single kUnreachable entry is far above the limit, so it turns this off and the gain
        // rows with it.
        small_dists_ = std::all_of(dists_.begin(), dists_.end(),
                                   [](std::int32_t d) { return d >= -kSmallDistance && d <= kSmallDistance; });
    }
    if (small_dists_) build_gain_rows();
}

void Device::build_gain_rows() {
    const std::size_t stride = std::size_t{n_} + 4;  // the empty slot's place, and room for a 4-byte read
    // Dividing the budget avoids an overflowing product. With 1020 qubits the stride is 1024,
    // which leaves room for 16384 rows, that is 8192 couplings.
    if (couplings_.empty() || couplings_.size() * 2 > kGainRowsBudget / stride) return;
    std::vector<std::int8_t> rows(couplings_.size() * 2 * stride, 0);
    for (std::size_t k = 0; k < couplings_.size(); ++k) {
        for (const bool forward : {true, false}) {
            const PhysicalQubit from = forward ? couplings_[k].a : couplings_[k].b;
            const PhysicalQubit to = forward ? couplings_[k].b : couplings_[k].a;
            std::int8_t* row = rows.data() + (k * 2 + (forward ? 0 : 1)) * stride;
            for (std::uint32_t x = 0; x < n_; ++x) {
                if (x == to.value) continue;
                // Small distances: the difference cannot overflow.
                const std::int32_t gain = dist(from, PhysicalQubit(x)) - dist(to, PhysicalQubit(x));
                // One gain outside a signed byte drops the whole table: rows is local, so
                // gain_rows_ stays empty and has_gain_rows() is false.
                if (gain < -128 || gain > 127) return;
                row[x] = static_cast<std::int8_t>(gain);
            }
        }
    }
    gain_rows_ = std::move(rows);
    gain_stride_ = stride;
}

}  // namespace vestrel
