#pragma once
/// `CliffordTableau`: the binary symplectic matrix of an n-qubit Clifford operator
/// (phases are not kept), stored as n*n four-bit cell codes.
///
/// Cell (r, c) sits at index r*n + c and packs the 2x2 block where the X and Z rows of
/// qubit r meet the X and Z columns of qubit c:
///   bit 0 (1): X row, X column    bit 1 (2): X row, Z column
///   bit 2 (4): Z row, X column    bit 3 (8): Z row, Z column
/// The same codes are the input planes of the Clifford policy network (bit c = channel c).
/// With the matrix acting on row vectors, `apply_on_columns` multiplies the gate's
/// symplectic matrix on the right and `apply_on_rows` on the left.
#include <cstdint>
#include <span>
#include <vector>

#include "common/op.h"

namespace vestrel {

class CliffordTableau {
   public:
    /// Takes the caller's cells in row-major order. n is the integer part of the
    /// single-precision square root of cells.size(); entries beyond n*n take no part.
    /// Requires: n*n <= cells.size() (only fails for lists of more than 2^23 entries,
    /// where the single-precision root can round up), InternalError otherwise.
    explicit CliffordTableau(std::vector<std::uint64_t> cells);

    std::uint64_t n() const { return n_; }
    std::span<const std::uint64_t> cells() const { return cells_; }

    /// True when every diagonal cell is 9 and every other cell is 0. n = 0 is the identity.
    bool is_identity() const;

    /// Updates the matrix columns of the op's qubits (right multiplication).
    /// Requires: op is H, S or CX ("Unsupported operation for Cliffords." for SX), its
    /// qubits are below n, and every touched cell holds a code below 16 (InternalError).
    void apply_on_columns(const Op& op);

    /// Updates the matrix rows of the op's qubits (left multiplication). Same requirements.
    void apply_on_rows(const Op& op);

   private:
    std::uint64_t n_;
    std::vector<std::uint64_t> cells_;
};

/// The identity tableau's cells for n qubits: 9 on the diagonal, 0 elsewhere.
std::vector<std::uint64_t> identity_cells(std::uint64_t n);

/// The inverse view: entry k is cells[transpose[k]] with bits 0 and 3 exchanged, for
/// k < transpose.size(). With transpose[i*n + j] = j*n + i this is the symplectic inverse.
/// Requires: every transpose entry indexes cells, every read code is below 16 (InternalError).
std::vector<std::uint64_t> inverse_cells(std::span<const std::uint64_t> cells,
                                         std::span<const std::uint64_t> transpose);

/// The same into `out` (resized to transpose.size()), without allocating once it is large
/// enough. Requires as inverse_cells; out must not alias cells.
void inverse_cells_into(std::span<const std::uint64_t> cells, std::span<const std::uint64_t> transpose,
                        std::vector<std::uint64_t>& out);

}  // namespace vestrel
