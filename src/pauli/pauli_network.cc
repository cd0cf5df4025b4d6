/*
 * Keeps each rotation's X and Z bits in two places, as a matrix column beside the Clifford tableau
 * and as a `PauliString` that also tracks the phase. Building fills both and records in a DAG
 * which rotations must wait for earlier ones. Each gate then updates matrix and strings together,
 * and a CX goes on to emit the rotations that are ready and confined to one qubit, taking them out
 * of the DAG and zeroing their columns. Observations and the finished test read only the matrix
 * and the DAG, while the string of an emitted rotation lives on so that its sign can still be
 * read.
 */
#include "pauli/pauli_network.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "common/error.h"

namespace vestrel {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Tests b against the room left above a, since computing a + b first could wrap and look small.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > kMax - a ? kMax : a + b; }
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) { return a != 0 && b > kMax / a ? kMax : a * b; }

}  // namespace

Result<PauliNetwork> PauliNetwork::build(std::span<const std::uint8_t> tableau, std::span<const std::string> labels) {
    PauliNetwork net;
    net.rotations_.reserve(labels.size());
    for (std::size_t k = 0; k < labels.size(); ++k) {
        auto parsed = PauliString::parse(labels[k]);
        if (!parsed) throw InternalError(parsed.error() + " (rotation " + std::to_string(k) + ")");
        net.rotations_.push_back(std::move(parsed).value());
    }

    // The root is truncated and halved, so n is only a candidate until the product test below. 16
    // bytes give side 4 and n = 2, which passes; 9 bytes give side 3, n = 1 and 2n = 2, and 4
    // differs from 9.
    const auto side = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(tableau.size())));
    const std::uint64_t n = side / 2;
    const std::uint64_t two_n = 2 * n;
    if (two_n * two_n != tableau.size()) {
        throw InternalError("Clifford tableau of " + std::to_string(tableau.size()) +
                            " bytes is not the (2n)x(2n) matrix of any number of qubits n");
    }
    const std::uint64_t m = net.rotations_.size();
    net.n_ = n;
    net.width_ = two_n + m;
    net.matrix_.assign(two_n * net.width_, 0);
    for (std::uint64_t r = 0; r < two_n; ++r) {
        // Fills only the first 2n entries of the row; the rotation columns stay zero until the
        // labels are copied in.
        std::copy_n(tableau.begin() + static_cast<std::ptrdiff_t>(r * two_n), two_n, net.row(r));
    }

    for (std::uint64_t k = 0; k < m; ++k) {
        const PauliString& p = net.rotations_[k];
        if (p.num_qubits() != n) {
            throw InternalError("Number of qubits differ for Clifford (" + std::to_string(n) + " qubits) and Paulis (" +
                                std::to_string(p.num_qubits()) + " qubits)");
        }
        for (std::uint64_t q = 0; q < n; ++q) {
            net.row(q)[two_n + k] = p.x()[q];
            net.row(n + q)[two_n + k] = p.z()[q];
        }
    }
    // A rotation with no non-identity factor has no qubit to be emitted on; it would stay
    // in the network forever and every rollout would run into its step limit.
    for (std::uint64_t k = 0; k < m; ++k) {
        if (net.rotations_[k].is_identity()) {
            return fail("Rotation " + std::to_string(k) + " (\"" + labels[k] +
                        "\") is the identity on every qubit and cannot be synthesized");
        }
    }

    // Adding in index order makes node k carry rotation k at first; the numbers drift apart once
    // nodes are removed.
    for (std::uint64_t k = 0; k < m; ++k) net.dag_.add_node(k);
    for (std::uint64_t i = 0; i < m; ++i) {
        for (std::uint64_t j = 0; j < i; ++j) {
            // Edges run only from a later rotation to an earlier one, so the graph has no cycle
            // and some remaining rotation is always ready.
            if (anticommutes(net.rotations_[i], net.rotations_[j])) net.dag_.add_edge(i, j);
        }
    }
    // Nothing is emitted here: a rotation that already acts on a single qubit stays in the DAG
    // until the first CX.
    return net;
}

void PauliNetwork::xor_row(std::uint64_t target, std::uint64_t source) {
    std::uint8_t* t = row(target);
    const std::uint8_t* s = row(source);
    for (std::uint64_t c = 0; c < width_; ++c) t[c] ^= s[c];
}

// H, S and SX mix only the two rows of one qubit and never change which qubits a rotation touches,
// so they need no emission pass. Qubit indices are checked before any row changes.
void PauliNetwork::apply_gate(const Op& op, std::vector<RotationEmission>& emissions) {
    emissions.clear();
    const std::uint64_t a = checked_index(op.q0, n_, "Pauli network qubits");
    switch (op.kind) {
        case Op::Kind::H:
            std::swap_ranges(row(a), row(a) + width_, row(n_ + a));
            for (auto& p : rotations_) p.h(a);
            return;
        case Op::Kind::S:
            xor_row(n_ + a, a);
            for (auto& p : rotations_) p.s(a);
            return;
        case Op::Kind::SX:
            xor_row(a, n_ + a);
            for (auto& p : rotations_) p.sx(a);
            return;
        case Op::Kind::CX: {
            const std::uint64_t b = checked_index(op.q1, n_, "Pauli network qubits");
            // With X on both a and b, the first XOR clears X on a and the rotation shrinks from
            // two qubits to one. The strings must follow before the emission pass, because the
            // caller reads an emitted rotation's sign from them.
            xor_row(a, b);
            xor_row(n_ + b, n_ + a);
            for (auto& p : rotations_) p.cx(a, b);
            emission_passes(emissions);
            return;
        }
    }
    throw InternalError("unknown op kind");
}

std::vector<RotationEmission> PauliNetwork::apply_gate(const Op& op) {
    std::vector<RotationEmission> emissions;
    apply_gate(op, emissions);
    return emissions;
}

// Repeats until a pass emits nothing, because removing a rotation can free a later one that was
// waiting for it. If rotations 0 and 1 anticommute and both sit on one qubit, the first pass emits
// 0 and the second emits 1. Each repeated pass removes at least one node, so the loop ends.
void PauliNetwork::emission_passes(std::vector<RotationEmission>& emissions) {
    const std::uint64_t two_n = 2 * n_;
    for (;;) {
        marked_.clear();
        for (std::uint64_t node : dag_.ready_nodes()) {
            const std::uint64_t k = dag_.rotation(node);
            const std::uint64_t column = two_n + k;
            std::uint64_t weight = 0, first = 0;
            // Stops at the second qubit found, since only a weight of exactly one matters.
            for (std::uint64_t q = 0; q < n_ && weight < 2; ++q) {
                if (row(q)[column] != 0 || row(n_ + q)[column] != 0) {
                    if (weight++ == 0) first = q;
                }
            }
            // Weight 0 cannot occur for a rotation accepted by build (gates are invertible),
            // except through a CX whose two qubits are equal; such a rotation is not emitted.
            if (weight != 1) continue;
            const bool x = row(first)[column] != 0;
            const bool z = row(n_ + first)[column] != 0;
            emissions.push_back({first, x && z ? Axis::Y : (x ? Axis::X : Axis::Z), k});
            marked_.push_back(node);
            // The axis has to be read before this. A zero column stays zero under later row swaps
            // and XORs.
            for (std::uint64_t r = 0; r < two_n; ++r) row(r)[column] = 0;
        }
        if (marked_.empty()) return;
        // Decreasing numbers, so that the renumbering of one removal never moves a node
        // that is still to be removed.
        std::sort(marked_.rbegin(), marked_.rend());
        // With nodes 0 to 3 and 1 and 3 marked, removing 1 first would renumber node 3 to 1 and
        // leave 3 out of range.
        for (std::uint64_t node : marked_) dag_.remove_node(node);
    }
}

bool PauliNetwork::is_finished() const {
    // An empty DAG is required first, so the matrix scan is skipped while rotations remain; the
    // scan then covers only the Clifford columns.
    if (!dag_.empty()) return false;
    const std::uint64_t two_n = 2 * n_;
    for (std::uint64_t r = 0; r < two_n; ++r) {
        const std::uint8_t* values = row(r);
        for (std::uint64_t c = 0; c < two_n; ++c) {
            if (values[c] != (r == c ? 1 : 0)) return false;
        }
    }
    return true;
}

void PauliNetwork::observation_into(std::span<const std::uint64_t> perm, std::uint64_t horizon, std::uint64_t limit,
                                    std::vector<std::uint8_t>& out) const {
    const std::uint64_t n = n_;
    const std::uint64_t two_n = 2 * n;
    require(perm.size() >= n, "valid permutation of length " + std::to_string(perm.size()) + " for a network of " +
                                  std::to_string(n) + " qubits");
    const std::uint64_t stride = saturating_add(two_n, horizon);
    const std::uint64_t length = std::min(saturating_mul(two_n, stride), limit);
    // Zeroing up front supplies the padding: columns for which no rotation remains are not written
    // later.
    out.assign(length, 0);

    const std::vector<std::uint64_t> remaining = dag_.rotations();
    // Remaining rotations come in increasing index, so the earliest fill the horizon and the rest
    // are left out. With horizon 4 and rotations 2 and 5 left, they take the first two rotation
    // columns and the other two stay 0.
    const std::uint64_t shown = std::min<std::uint64_t>(horizon, remaining.size());

    auto place = [&](std::uint64_t r, std::uint64_t c, std::uint8_t value) {
        // Position r * stride + c, compared with the length without overflowing.
        const bool inside = r == 0 ? c < length
                                   : stride <= length / r && c < length - r * stride;
        if (inside) {
            out[r * stride + c] = value;
        } else if (value == 1) {
            throw InternalError("Pauli network observation has an input at row " + std::to_string(r) + ", column " +
                                std::to_string(c) + " beyond the network's " + std::to_string(limit) +
                                " inputs (tableau and model of different sizes)");
        }
    };
    // Row i of the result is row perm[i] (X) or n + perm[i] (Z) of the network; the
    // Clifford columns are permuted the same way, the rotation columns are not.
    auto source = [&](std::uint64_t i) {
        // Both halves use the same qubit map: with n = 3 and perm 2, 0, 1, index 0 reads row 2 and
        // index 3 reads row 5.
        const std::uint64_t q = i < n ? i : i - n;
        const std::uint64_t p = perm[q];
        require(p < n, "valid permutation entry " + std::to_string(p) + " is not below the network's " +
                           std::to_string(n) + " qubits");
        return i < n ? p : n + p;
    };
    std::vector<std::uint64_t> columns(two_n);
    for (std::uint64_t c = 0; c < two_n; ++c) columns[c] = source(c);
    for (std::uint64_t r = 0; r < two_n; ++r) {
        const std::uint8_t* values = row(columns[r]);
        // Permuting rows and columns alike keeps an identity Clifford part an identity when perm
        // has no repeats.
        for (std::uint64_t c = 0; c < two_n; ++c) place(r, c, values[columns[c]]);
        for (std::uint64_t j = 0; j < shown; ++j) place(r, two_n + j, values[two_n + remaining[j]]);
    }
}

std::vector<std::uint8_t> PauliNetwork::observation(std::span<const std::uint64_t> perm, std::uint64_t horizon) const {
    const std::uint64_t two_n = 2 * n_;
    const std::uint64_t full = saturating_mul(two_n, saturating_add(two_n, horizon));
    // Checked before allocating; a size that saturated is also refused here. Passing the full size
    // as the limit means no value is cut off.
    require(full < (std::uint64_t{1} << 40), "Pauli network observation of horizon " + std::to_string(horizon) +
                                                 " is too large");
    std::vector<std::uint8_t> out;
    observation_into(perm, horizon, full, out);
    return out;
}

const PauliString& PauliNetwork::rotation(std::uint64_t k) const {
    // Emitted rotations stay reachable under their original index.
    return rotations_[checked_index(k, rotations_.size(), "Pauli network rotations")];
}

std::uint8_t PauliNetwork::entry(std::uint64_t r, std::uint64_t column) const {
    // Rows lie back to back in one buffer, so an unchecked column past the width would read from
    // the next row.
    return row(checked_index(r, 2 * n_, "Pauli network rows"))[checked_index(column, width_, "Pauli network columns")];
}

}  // namespace vestrel
