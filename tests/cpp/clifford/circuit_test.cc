// Gate tuples, circuit metrics and the best-of-runs rule.
#include "clifford/circuit.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/error.h"

namespace vestrel {
namespace {

Gate g1(GateName name, std::uint64_t q) { return {name, {q, 0}, {0, 0}}; }
Gate cx(std::uint64_t c, std::uint64_t t) { return {GateName::CX, {c, t}, {0, 0}}; }

TEST(Gate, FromOp) {
    EXPECT_EQ(from_op_to_gate(Op::h(3)), g1(GateName::H, 3));
    EXPECT_EQ(from_op_to_gate(Op::s(1)), g1(GateName::S, 1));
    EXPECT_EQ(from_op_to_gate(Op::sx(2)), g1(GateName::SX, 2));
    EXPECT_EQ(from_op_to_gate(Op::cx(4, 0)), cx(4, 0));
    const std::vector<std::pair<GateName, std::string_view>> names = {
        {GateName::H, "h"},   {GateName::S, "s"},   {GateName::SX, "sx"}, {GateName::CX, "cx"},
        {GateName::RX, "rx"}, {GateName::RY, "ry"}, {GateName::RZ, "rz"}};
    for (const auto& [name, text] : names) EXPECT_EQ(gate_name_text(name), text);
}

TEST(CircuitMetrics, Keys) {
    struct Case {
        std::vector<Gate> gates;
        std::uint64_t qubits;
        CircuitMetrics key;
    };
    const std::vector<Case> cases = {
        {{}, 2, {0, 0, 0, 0}},
        {{g1(GateName::H, 0), g1(GateName::H, 0)}, 1, {0, 0, 2, 2}},
        {{cx(0, 1), g1(GateName::H, 2), cx(1, 2)}, 3, {2, 2, 2, 3}},
        {{g1(GateName::H, 0), cx(0, 1), cx(0, 1)}, 2, {2, 2, 3, 3}},
        // "sx" and rotations are ignored, even on qubits the model does not have.
        {{g1(GateName::SX, 0), {GateName::RZ, {7, 0}, {3, -1}}, g1(GateName::SX, 9)}, 1, {0, 0, 0, 0}},
        // A one-qubit gate between two CX layers raises the depth but not the CX depth.
        {{cx(0, 1), g1(GateName::S, 1), cx(1, 0)}, 2, {2, 2, 3, 3}},
        // Parallel CXs share a layer.
        {{cx(0, 1), cx(2, 3), cx(1, 2)}, 4, {2, 3, 2, 3}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(metrics_from_circuit(c.gates, c.qubits), c.key) << ::testing::PrintToString(c.gates.size());
    }
}

TEST(CircuitMetrics, CountedGateOnMissingQubitIsInternalError) {
    const std::vector<Gate> h_on_2 = {g1(GateName::H, 2)};
    const std::vector<Gate> cx_to_2 = {cx(0, 2)};
    EXPECT_THROW(metrics_from_circuit(h_on_2, 2), InternalError);
    EXPECT_THROW(metrics_from_circuit(cx_to_2, 2), InternalError);
    // A huge qubit count costs nothing: the per-qubit lists follow the circuit.
    EXPECT_EQ(metrics_from_circuit(h_on_2, ~std::uint64_t{0}), (CircuitMetrics{0, 0, 1, 1}));
}

TEST(BestCircuit, StrictlySmallerWinsTiesKeepEarlier) {
    EXPECT_LT((CircuitMetrics{3, 5, 8, 30}), (CircuitMetrics{3, 5, 9, 20}));

    BestCircuit best;
    EXPECT_FALSE(best.circuit().has_value());
    EXPECT_TRUE(best.offer({g1(GateName::H, 0)}, {1, 1, 5, 5}));
    EXPECT_FALSE(best.offer({g1(GateName::S, 0)}, {1, 1, 5, 5}));  // tie: the earlier stays
    ASSERT_TRUE(best.circuit().has_value());
    EXPECT_EQ(*best.circuit(), std::vector<Gate>{g1(GateName::H, 0)});
    EXPECT_TRUE(best.offer({}, {1, 1, 4, 9}));
    EXPECT_EQ(best.key(), (CircuitMetrics{1, 1, 4, 9}));
}

TEST(BestCircuit, NothingAtOrAboveTheBound) {
    BestCircuit best;
    EXPECT_FALSE(best.offer({}, {10000, 10000, 10000, 10000}));
    EXPECT_FALSE(best.offer({}, {10001, 0, 0, 0}));
    EXPECT_FALSE(best.circuit().has_value());
    EXPECT_TRUE(best.offer({}, {10000, 10000, 10000, 9999}));
}

}  // namespace
}  // namespace vestrel
