#pragma once
/// The square matrix of a linear function as the service holds it: n*n 32-bit floats,
/// row-major (entry (i, j) at i*n + j), normally 0.0 and 1.0.
#include <cstdint>
#include <span>

namespace vestrel {

/// True when entry (i, i) equals 1.0 and every other entry equals 0.0 exactly (a NaN
/// never equals anything). Requires: m.size() == n*n.
bool is_identity_matrix(std::span<const float> m, std::uint64_t n);

/// The number of rows i that differ from row i of the identity (as is_identity_matrix
/// compares). A row operation changes one row, so at least this many remain to be applied.
/// Requires: m.size() == n*n.
std::uint64_t rows_off_identity(std::span<const float> m, std::uint64_t n);

/// Row t becomes the element-wise |row c - row t| (row t XOR row c for 0/1 entries);
/// row c is unchanged. Requires: m.size() == n*n, c < n, t < n.
void apply_row_operation(std::span<float> m, std::uint64_t n, std::uint64_t c, std::uint64_t t);

/// True when every entry is 0.0 or 1.0 and the matrix is invertible over GF(2).
/// Requires: m.size() == n*n, n <= 64.
bool is_invertible_gf2(std::span<const float> m, std::uint64_t n);

}  // namespace vestrel
