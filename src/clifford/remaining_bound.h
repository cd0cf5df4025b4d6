#pragma once
/// `key_with_remaining`: a rollout's key bound raised by what the gates still to come must add.
///
/// The gates a rollout has yet to choose all go between its front and its reversed back, and
/// together they must reduce its tableau to the identity. One-qubit gates only change the
/// diagonal cells, so every nonzero cell (i, j) off the diagonal needs a chain of "cx" gates
/// in circuit order, each sharing a qubit with the next, from qubit i to qubit j or from j
/// to i: at least `CxDistances::at(i, j)` of them, since "cx" only acts along the model's
/// edges. Such a chain continues the longest chain that ends at its first qubit's last front
/// gate and goes on into the one that starts at its last qubit's first back gate. So the
/// finished circuit has at least that many layers, and at least that many more "cx" gates;
/// every qubit with such a cell is touched by one more "cx" at least, so there are also at
/// least half as many more "cx" gates as such qubits. Each field of the result stays at or
/// below the same field of every circuit the rollout can still finish with, and equals
/// `MetricsBound::key()` once the tableau is the identity.
#include <cstdint>
#include <span>
#include <vector>

#include "clifford/circuit.h"
#include "clifford/clifford.h"
#include "clifford/metrics_bound.h"
#include "common/op.h"

namespace vestrel {

/// The fewest "cx" gates joining two qubits over the edges of a model's "cx" ops.
class CxDistances {
   public:
    /// Edges from the CX ops among `ops` whose qubits are below n; other ops take no part.
    CxDistances(std::uint64_t n, std::span<const Op> ops);

    /// Qubits i != j: the distance, or 1 when no path joins them (no gate can reduce such a
    /// cell, but a bound must not assume more than one gate). Requires: i, j below n
    /// (InternalError).
    std::uint64_t at(std::uint64_t i, std::uint64_t j) const;

    std::uint64_t n() const { return n_; }

   private:
    std::uint64_t n_;
    std::vector<std::uint64_t> dist_;  // row-major n x n
};

/// `bound.key()` raised as described above for the rollout's current `tableau`.
/// Requires: the bound, the tableau and the distances are on the same number of qubits
/// (InternalError).
CircuitMetrics key_with_remaining(const MetricsBound& bound, const CliffordTableau& tableau,
                                  const CxDistances& distances);

}  // namespace vestrel
