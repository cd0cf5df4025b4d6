#pragma once
/// `PauliNetwork`: a Clifford operator and an ordered list of Pauli rotations, reduced by
/// Clifford gates until every rotation has been emitted as a single-qubit rotation and the
/// Clifford part is the identity.
///
/// The network matrix has 2n rows (row q: X components of qubit q, row n + q: Z
/// components) and 2n + m columns (0..2n-1: the Clifford part, 2n + k: rotation k). Gates
/// act on rows, on all columns alike. The matrix is stored row by row, since every gate
/// is a row swap or XOR.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/op.h"
#include "common/result.h"
#include "pauli/pauli.h"
#include "pauli/pauli_dag.h"

namespace vestrel {

enum class Axis : std::uint8_t { X = 0, Y = 1, Z = 2 };

/// A rotation that became single-qubit and ready: rotation `rotation` now acts as `axis`
/// on `qubit`.
struct RotationEmission {
    std::uint64_t qubit;
    Axis axis;
    std::uint64_t rotation;

    friend bool operator==(const RotationEmission&, const RotationEmission&) = default;
};

class PauliNetwork {
   public:
    /// Builds the network from a row-major (2n)x(2n) tableau of bytes and the rotation
    /// labels. n = (integer part of the double-precision root of tableau.size()) / 2.
    /// Internal errors: an invalid label (the message begins "Pauli string label is not
    /// valid."), a tableau length other than (2n)^2, a rotation on a number of qubits
    /// other than n ("Number of qubits differ for Clifford (...").
    /// Reported failure: a rotation that is the identity on every qubit, which could never
    /// be emitted (no qubit carries it) and would stall every rollout.
    static Result<PauliNetwork> build(std::span<const std::uint8_t> tableau, std::span<const std::string> labels);

    std::uint64_t num_qubits() const { return n_; }
    std::uint64_t num_rotations() const { return rotations_.size(); }

    /// Applies one gate to the matrix and to every rotation (emitted ones included).
    /// Only CX emits; `emissions` is cleared and receives them in the order found.
    /// Requires: the op's qubits are below n (InternalError).
    void apply_gate(const Op& op, std::vector<RotationEmission>& emissions);
    std::vector<RotationEmission> apply_gate(const Op& op);

    /// True when no rotation is left and the Clifford part equals the identity.
    bool is_finished() const;

    /// The 2n x (2n + horizon) observation for qubit permutation `perm`, flattened row by
    /// row. Requires: perm.size() >= n, perm[i] < n for i < n, and a size that fits in
    /// memory (InternalError).
    std::vector<std::uint8_t> observation(std::span<const std::uint64_t> perm, std::uint64_t horizon) const;

    /// The observation truncated to its first `limit` values (the network's input width):
    /// values past the limit are dropped when they are not 1 and are an InternalError when
    /// they are (they would be inputs the network does not have). `out` is reused.
    void observation_into(std::span<const std::uint64_t> perm, std::uint64_t horizon, std::uint64_t limit,
                          std::vector<std::uint8_t>& out) const;

    /// Rotation k as it stands now. Requires: k < num_rotations() (InternalError).
    const PauliString& rotation(std::uint64_t k) const;

    /// Entry (row, column) of the network matrix. Requires: row < 2n, column < 2n + m.
    std::uint8_t entry(std::uint64_t row, std::uint64_t column) const;

    const RotationDag& dag() const { return dag_; }

    /// The network matrix, row by row. An emitted rotation's column is all zero, so the
    /// matrix alone tells two states apart.
    std::span<const std::uint8_t> matrix() const { return matrix_; }

   private:
    std::uint8_t* row(std::uint64_t r) { return matrix_.data() + r * width_; }
    const std::uint8_t* row(std::uint64_t r) const { return matrix_.data() + r * width_; }
    void xor_row(std::uint64_t target, std::uint64_t source);
    void emission_passes(std::vector<RotationEmission>& emissions);

    std::uint64_t n_ = 0;
    std::uint64_t width_ = 0;  // 2n + m
    std::vector<std::uint8_t> matrix_;
    std::vector<PauliString> rotations_;
    RotationDag dag_;
    std::vector<std::uint64_t> marked_;  // scratch of emission_passes
};

}  // namespace vestrel
