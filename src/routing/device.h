#pragma once
/// `Device`: the caller's coupling map, the couplings that touch each physical qubit,
/// and the distance table, checked once per call and shared read-only by every run.
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "routing/qubits.h"

namespace vestrel {

/// The distance the caller uses for unreachable pairs (the largest 32-bit signed value).
inline constexpr std::int32_t kUnreachable = std::numeric_limits<std::int32_t>::max();

/// Largest qubit count the router accepts; far above any device, and small enough that
/// per-qubit tables can never overflow.
inline constexpr std::uint64_t kMaxQubits = std::uint64_t{1} << 24;

struct Coupling {
    PhysicalQubit a, b;
};

class Device {
   public:
    /// Builds the device. Throws InternalError when num_qubits exceeds kMaxQubits or a
    /// coupling names a qubit at or beyond num_qubits. A distance table that is not at
    /// least num_qubits x num_qubits is accepted here but makes has_distances() false:
    /// only a run that has operations to place needs it.
    Device(std::span<const std::pair<std::uint64_t, std::uint64_t>> coupling_map,
           std::span<const std::vector<std::int32_t>> dists, std::uint64_t num_qubits);

    std::uint32_t num_qubits() const { return n_; }
    std::span<const Coupling> couplings() const { return couplings_; }
    Coupling coupling(CouplingIndex k) const { return couplings_[k.value]; }
    /// Couplings touching p, in coupling-map order.
    std::span<const CouplingIndex> qubit_edges(PhysicalQubit p) const {
        return {edge_list_.data() + edge_start_[p.value], edge_list_.data() + edge_start_[p.value + 1]};
    }
    /// The most couplings touching one qubit.
    std::uint32_t max_degree() const { return max_degree_; }
    /// Words of a coupling bit set (bit k for coupling k) when there are at most
    /// kMaxMaskWords * 64 couplings, else 0.
    static constexpr std::uint32_t kMaxMaskWords = 4;
    std::uint32_t mask_words() const { return mask_words_; }
    /// The couplings touching p as a bit set of mask_words() words. Requires: mask_words() > 0.
    const std::uint64_t* qubit_mask(PhysicalQubit p) const { return masks_.data() + std::size_t{p.value} * mask_words_; }
    bool has_distances() const { return has_dists_; }
    /// Requires: has_distances().
    std::int32_t dist(PhysicalQubit a, PhysicalQubit b) const {
        return dists_[static_cast<std::size_t>(a.value) * n_ + b.value];
    }
    /// The distances from a, indexed by qubit. Requires: has_distances().
    const std::int32_t* dist_row(PhysicalQubit a) const { return dists_.data() + static_cast<std::size_t>(a.value) * n_; }
    /// True when has_distances() and every distance lies within +-kSmallDistance: then
    /// sums of up to 16 differences of distances are exact as floats and fit in 32 bits.
    bool small_distances() const { return small_dists_; }
    static constexpr std::int32_t kSmallDistance = 1 << 19;

    /// What moving a qubit across coupling k gains an operation whose other qubit sits on
    /// x, as one byte per x: row[x] = dist(from, x) - dist(to, x), except row[to] = 0 (an
    /// operation on both ends gains nothing) and row[num_qubits()] = 0 (the place of an
    /// empty look-ahead slot); from = a and to = b when `forward`, else the reverse. Rows
    /// are padded to gain_row_stride() bytes so that 4-byte reads at any x are in bounds.
    /// Present when small_distances(), every such gain fits in a signed byte, and all rows
    /// together take at most kGainRowsBudget bytes (true distances on a device of up to
    /// some thousands of qubits).
    bool has_gain_rows() const { return !gain_rows_.empty(); }
    /// Requires: has_gain_rows(), k below couplings().size().
    const std::int8_t* gain_row(CouplingIndex k, bool forward) const {
        return gain_rows_.data() + (std::size_t{k.value} * 2 + (forward ? 0 : 1)) * gain_stride_;
    }
    std::size_t gain_row_stride() const { return gain_stride_; }
    static constexpr std::size_t kGainRowsBudget = std::size_t{16} << 20;

   private:
    void build_gain_rows();

    std::uint32_t n_ = 0;
    std::vector<Coupling> couplings_;
    std::vector<std::uint32_t> edge_start_;   // n_ + 1 offsets into edge_list_
    std::vector<CouplingIndex> edge_list_;
    std::vector<std::int32_t> dists_;         // row-major n_ x n_
    std::uint32_t max_degree_ = 0;
    std::uint32_t mask_words_ = 0;
    std::vector<std::uint64_t> masks_;  // n_ x mask_words_
    bool has_dists_ = false;
    bool small_dists_ = false;
    std::vector<std::int8_t> gain_rows_;  // 2 rows per coupling, gain_stride_ bytes each
    std::size_t gain_stride_ = 0;
};

}  // namespace vestrel
