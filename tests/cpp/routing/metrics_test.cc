/*
 * Checks the cost figures of circuits whose operations are fed one at a time to a CircuitMetrics.
 * The measure helper builds a fresh object per circuit, so no counts or depths carry over between
 * cases, and reads the values in the order the names were given. Other tests cover name lookup,
 * the qubit range check and the conversion of a success product to integer noise.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "routing/metrics.h"

namespace vestrel {
namespace {

using K = OperationKind;
const std::vector<std::string> kAll = {"noise", "layers", "n_cnots", "n_gates", "cnot_layers"};

std::vector<std::uint64_t> measure(const std::vector<Operation>& ops, const ErrorMap& err,
                                   const std::vector<std::string>& names = kAll) {
    CircuitMetrics m(6, names, err);
    for (const Operation& op : ops) m.apply(op);
    return m.values();
}

Operation make(K kind, std::uint64_t q0, std::uint64_t q1) { return Operation{kind, 3, 0, 0, q0, q1}; }

TEST(RoutingMetrics, Values) {
    struct Case {
        const char* what;
        std::vector<Operation> ops;
        ErrorMap err;
        std::vector<std::uint64_t> expected;  // noise, layers, n_cnots, n_gates, cnot_layers
    };
    // Noise is a million times one minus the product of (1 - error), so an error of 0.01 gives
    // 10000. In the block case, qubit 1 is busy to depth 2 and qubit 4 to depth 3; the
    // SymmetricCnot on both starts at 3, giving 4 layers and 2 + 3 + 1 = 6 CNOTs.
    const std::vector<Case> cases = {
        {"empty circuit", {}, {}, {0, 0, 0, 0, 0}},
        {"no error map, no noise", {make(K::Cnot, 0, 1)}, {}, {0, 1, 1, 1, 1}},
        {"error on the CNOT's own orientation", {make(K::Cnot, 0, 1)}, {{{0, 1}, 0.01}}, {10000, 1, 1, 1, 1}},
        {"error only on the other orientation", {make(K::Cnot, 0, 1)}, {{{1, 0}, 0.01}}, {0, 1, 1, 1, 1}},
        // 0.9^3 in double precision is 0.7290000000000001, so the noise truncates to 270999.
        {"swap charges three CNOTs", {make(K::Swap, 2, 3)}, {{{2, 3}, 0.1}}, {270999, 3, 3, 3, 3}},
        {"fence and gather are free", {make(K::Fence, 0, 0), make(K::Gather, 1, 1)}, {}, {0, 0, 0, 0, 0}},
        {"parallel CNOTs share a layer",
         {make(K::Cnot, 0, 1), make(K::Cnot, 2, 3), make(K::Cnot, 1, 2)},
         {},
         {0, 2, 3, 3, 2}},
        {"block costs", {make(K::Block2, 0, 1), make(K::Block3, 4, 5), make(K::SymmetricCnot, 1, 4)}, {}, {0, 4, 6, 6, 4}},
        {"a swap starts after the later of its qubits",
         {make(K::Cnot, 0, 1), make(K::Cnot, 1, 0), make(K::Swap, 2, 1), make(K::Cnot, 3, 4)},
         {},
         {0, 5, 6, 6, 5}},
        // 0.9 * 0.8^3 * 0.9, multiplied in this order, is 0.4147200000000001: noise 585279.
        {"errors on a swap between other CNOTs",
         {make(K::Cnot, 0, 1), make(K::Swap, 1, 2), make(K::Cnot, 0, 1)},
         {{{0, 1}, 0.1}, {{1, 2}, 0.2}},
         {585279, 5, 5, 5, 5}},
    };
    for (const Case& c : cases) EXPECT_EQ(measure(c.ops, c.err), c.expected) << c.what;
}

TEST(RoutingMetrics, NamesInAnyCaseAndOrder) {
    // The two operations share no qubit, so the CNOT counts add up to 3 + 1 = 4 while the depth
    // stays at 3.
    const std::vector<Operation> ops = {make(K::Swap, 0, 1), make(K::Cnot, 2, 3)};
    EXPECT_EQ(measure(ops, {}, {"N_CNOTS", "Layers", "cNoT_lAyErS"}), (std::vector<std::uint64_t>{4, 3, 3}));
    EXPECT_TRUE(measure(ops, {}, {}).empty());
}

TEST(RoutingMetrics, UnknownNameIsAnInternalError) {
    // Near misses must not match: a dropped last letter or a trailing space is already an unknown
    // name.
    for (const std::string bad : {"depth", "n_cnot", "noise ", "n_\xE2\x84\xAA" /* KELVIN SIGN */}) {
        try {
            measure({}, {}, {"n_cnots", bad});
            ADD_FAILURE() << bad;
        } catch (const InternalError& e) {
            EXPECT_STREQ(e.what(), "This should be impossible");
        }
    }
}

TEST(RoutingMetrics, QubitOutOfRangeIsAnInternalError) {
    CircuitMetrics m(2, kAll, {});
    EXPECT_THROW(m.cx(0, 2), InternalError);
    EXPECT_THROW(m.apply(make(K::Swap, 2, 0)), InternalError);
}

// C++ leaves converting NaN or an out-of-range double to an unsigned integer undefined, so these
// inputs pin the clamped results at both ends.
TEST(RoutingMetrics, NoiseSaturates) {
    EXPECT_EQ(noise_value(1.0), 0u);
    EXPECT_EQ(noise_value(1.5), 0u);  // negative noise
    EXPECT_EQ(noise_value(std::nan("")), 0u);
    EXPECT_EQ(noise_value(-1e300), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(noise_value(0.0), 1000000u);
}

}  // namespace
}  // namespace vestrel
