// key_with_remaining on random circuits over random trees: the circuit is cut into a front,
// a middle and a back; the rollout state is the tableau the middle still has to reduce. The
// bound must never pass the finished circuit's key and must be exact with no middle.
#include "clifford/remaining_bound.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clifford/fieldwise.h"
#include "common/error.h"
#include "common/rng.h"

namespace vestrel {
namespace {

using fixtures::fieldwise_at_most;

TEST(RemainingBound, NeverAboveTheFinishedKeyAndExactWithoutAMiddle) {
    const std::uint64_t seed = 977;
    Rng rng(seed);
    for (int trial = 0; trial < 400; ++trial) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " trial " + std::to_string(trial));
        const std::uint64_t n = 2 + rng.below(8);
        std::vector<Op> ops;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> edges;
        for (std::uint64_t q = 1; q < n; ++q) {
            const std::uint64_t p = rng.below(q);  // a random tree
            edges.emplace_back(p, q);
            ops.push_back(Op::cx(p, q));
            ops.push_back(Op::cx(q, p));
        }
        for (std::uint64_t q = 0; q < n; ++q) ops.push_back(Op::h(q)), ops.push_back(Op::s(q));
        std::vector<Op> circuit;
        const std::uint64_t length = rng.below(50);
        for (std::uint64_t k = 0; k < length; ++k) circuit.push_back(ops[rng.below(ops.size())]);
        // The input whose reduction is `circuit`: each of these gates is its own symplectic
        // inverse, so the input is the identity with the gates applied in reverse order.
        CliffordTableau input(identity_cells(n));
        for (auto it = circuit.rbegin(); it != circuit.rend(); ++it) input.apply_on_columns(*it);
        std::vector<Gate> all;
        for (const Op& op : circuit) all.push_back(from_op_to_gate(op));
        const CircuitMetrics final_key = metrics_from_circuit(all, n);

        const CxDistances distances(n, ops);
        const std::uint64_t a = rng.below(length + 1), b = a + rng.below(length - a + 1);
        CliffordTableau state = input;
        MetricsBound bound(n);
        for (std::uint64_t k = 0; k < a; ++k) {
            state.apply_on_columns(circuit[k]);
            bound.add_front(from_op_to_gate(circuit[k]));
        }
        for (std::uint64_t k = length; k > b; --k) {  // the back is recorded from the end
            state.apply_on_rows(circuit[k - 1]);
            bound.add_back(from_op_to_gate(circuit[k - 1]));
        }
        const CircuitMetrics key = key_with_remaining(bound, state, distances);
        EXPECT_TRUE(fieldwise_at_most(key, final_key));
        if (a == b) {
            EXPECT_TRUE(state.is_identity());
            EXPECT_EQ(key, final_key);
        }
    }
}

// A cell between the two ends of a line of five needs a chain of four "cx" gates; with none
// placed yet, that is four layers and four gates.
TEST(RemainingBound, FarCellsNeedTheirDistance) {
    std::vector<Op> ops;
    for (std::uint64_t q = 0; q + 1 < 5; ++q) ops.push_back(Op::cx(q, q + 1));
    const CxDistances distances(5, ops);
    EXPECT_EQ(distances.at(0, 4), 4u);
    EXPECT_EQ(distances.at(3, 2), 1u);
    std::vector<std::uint64_t> cells = identity_cells(5);
    cells[0 * 5 + 4] = 1;
    const CircuitMetrics key = key_with_remaining(MetricsBound(5), CliffordTableau(cells), distances);
    EXPECT_EQ(key.cx_depth, 4u);
    EXPECT_EQ(key.cx_count, 4u);
    // Qubits that no edge joins: a bound may assume one gate only.
    EXPECT_EQ(CxDistances(3, std::vector<Op>{}).at(0, 2), 1u);
    EXPECT_THROW(distances.at(0, 5), InternalError);
    EXPECT_THROW(key_with_remaining(MetricsBound(4), CliffordTableau(identity_cells(4)), distances), InternalError);
}

}  // namespace
}  // namespace vestrel
