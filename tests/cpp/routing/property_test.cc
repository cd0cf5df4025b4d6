// Property tests: random circuits on random connected coupling graphs, seeded; a failure
// prints its seed. Every routed two-qubit operation must sit on a coupling, and for
// circuits of CNOTs and SWAPs the routed circuit's linear map over GF(2) must equal the
// input's under the returned layouts.
#include <gtest/gtest.h>

#include "embedded/routing_policy.h"
#include "routing/routing.h"
#include "routing_test_util.h"

namespace vestrel {
namespace {

using testing::Rows;
using testing::TestDevice;

const ErrorMap kNoErrors;
const std::vector<std::string> kNames = {"n_cnots", "layers"};

struct Instance {
    TestDevice device;
    std::vector<PyOperation> circuit;
};

/// A random device of 2..10 qubits and a circuit of up to 50 operations. With
/// `linear_only` the circuit holds CNOTs and SWAPs; otherwise every kind, opaque codes
/// included, one-qubit kinds as (code, (q, q)). One device in four has its distances of
/// 2 or more stretched 300 times (linked qubits stay at 1): the caller's table may weigh
/// distances as it likes, and gains beyond a byte take the router's float scores.
Instance random_instance(Rng& rng, bool linear_only) {
    const std::uint64_t n = 2 + rng.below(9);
    Instance inst{testing::random_connected_device(n, rng.below(n), rng), {}};
    const std::uint64_t len = rng.below(51);
    for (std::uint64_t i = 0; i < len; ++i) {
        std::uint64_t code = linear_only ? rng.below(2) : rng.below(9);
        if (code == 7 || code == 8) code = 10 + rng.below(5);  // opaque
        const auto a = rng.below(n);
        const auto b = (code == 5 || code == 6) ? a : (a + 1 + rng.below(n - 1)) % n;
        inst.circuit.push_back({code, a, b});
    }
    if (rng.below(4) == 0) {
        for (auto& row : inst.device.dists) {
            for (auto& d : row) d = d >= 2 ? d * 300 : d;
        }
    }
    return inst;
}

Rows input_rows(const Instance& inst) {
    Rows rows = testing::identity_rows(inst.device.n);
    testing::apply_linear(rows, testing::to_ops(inst.circuit));
    return rows;
}

/// Wire w starts with variable initial[w]; after the routed circuit, virtual v's content
/// must sit on wire final_v2p[v].
::testing::AssertionResult same_linear_map(const Rows& expected, const std::vector<PyOperation>& routed,
                                           const std::vector<std::uint64_t>& initial,
                                           const std::vector<std::uint64_t>& final_v2p) {
    const std::size_t n = expected.size();
    Rows rows(n, std::vector<bool>(n, false));
    for (std::size_t w = 0; w < n; ++w) rows[w][initial[w]] = true;
    testing::apply_linear(rows, testing::to_ops(routed));
    for (std::size_t v = 0; v < n; ++v) {
        if (rows[final_v2p[v]] != expected[v]) return ::testing::AssertionFailure() << "virtual " << v << " differs";
    }
    return ::testing::AssertionSuccess();
}

void check_route(std::span<const float> table, std::uint64_t seed, bool linear_only) {
    Rng rng(seed);
    const Instance inst = random_instance(rng, linear_only);
    const std::uint64_t n = inst.device.n;
    const CircuitRouting router(table);
    const RoutedCircuit r = router.route(inst.circuit, 1 + rng.below(3), inst.device.coupling, inst.device.dists,
                                         kNoErrors, kNames, n, rng).value();
    const auto ops = testing::to_ops(r.circuit);
    EXPECT_TRUE(testing::on_couplings(ops, inst.device.coupling));
    EXPECT_EQ(r.layout.initial_permutation, Layout::identity(n).initial_permutation);
    ASSERT_TRUE(testing::is_permutation(r.layout.virtual_to_physical, n));
    for (std::uint64_t p = 0; p < n; ++p) EXPECT_EQ(r.layout.virtual_to_physical[r.layout.physical_to_virtual[p]], p);
    if (!linear_only) return;
    // An empty result is the start value: only right when the circuit does nothing.
    EXPECT_TRUE(same_linear_map(input_rows(inst), r.circuit, r.layout.initial_permutation,
                                r.layout.virtual_to_physical));
}

void check_transpile(std::span<const float> table, std::uint64_t seed, bool linear_only) {
    Rng rng(seed);
    const Instance inst = random_instance(rng, linear_only);
    const std::uint64_t n = inst.device.n;
    const std::uint64_t shots = 1 + rng.below(2);
    std::vector<std::vector<std::uint64_t>> layouts(shots);
    for (auto& l : layouts) {
        l = Layout::identity(n).initial_permutation;
        rng.shuffle(l.begin(), l.end());
    }
    // One to four passes, alternating forward and backward, so the best result may come
    // from any of them.
    const std::uint64_t inner_its = 1 + rng.below(4);
    const CircuitRouting router(table);
    const auto result = router.transpile(inst.circuit, 1 + rng.below(3), inner_its, 1 + rng.below(2), shots, layouts,
                                         inst.device.coupling, inst.device.dists, kNoErrors, kNames, n, 1000, rng);
    ASSERT_TRUE(result.ok()) << result.error();
    const RoutedCircuit& r = result.value();
    EXPECT_TRUE(testing::on_couplings(testing::to_ops(r.circuit), inst.device.coupling));
    ASSERT_TRUE(testing::is_permutation(r.layout.initial_permutation, n));
    ASSERT_TRUE(testing::is_permutation(r.layout.virtual_to_physical, n));
    if (!linear_only || r.circuit.empty()) return;  // empty: every run absorbed or cancelled all
    // initial_permutation[w] is the virtual qubit that starts on wire w.
    EXPECT_TRUE(same_linear_map(input_rows(inst), r.circuit, r.layout.initial_permutation,
                                r.layout.virtual_to_physical));
}

TEST(RoutingProperty, RouteKeepsTheLinearMap) {
    const std::span<const float> policy = testing::default_test_table();
    for (std::uint64_t seed = 0; seed < 300; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        check_route(policy, seed, true);
        if (HasFailure()) return;
    }
}

TEST(RoutingProperty, RouteAnyCircuitLandsOnCouplings) {
    const std::span<const float> policy = testing::default_test_table();
    for (std::uint64_t seed = 1000; seed < 1300; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        check_route(policy, seed, false);
        if (HasFailure()) return;
    }
}

TEST(RoutingProperty, TranspileKeepsTheLinearMap) {
    const std::span<const float> policy = testing::default_test_table();
    for (std::uint64_t seed = 2000; seed < 2200; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        check_transpile(policy, seed, true);
        if (HasFailure()) return;
    }
}

TEST(RoutingProperty, TranspileAnyCircuitLandsOnCouplings) {
    const std::span<const float> policy = testing::default_test_table();
    for (std::uint64_t seed = 3000; seed < 3200; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        check_transpile(policy, seed, false);
        if (HasFailure()) return;
    }
}

TEST(RoutingProperty, ShippedPolicyKeepsTheLinearMap) {
    const std::span<const float> policy = routing_policy_table();
    for (std::uint64_t seed = 4000; seed < 4100; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        check_route(policy, seed, true);
        check_transpile(policy, seed + 1, true);
        if (HasFailure()) return;
    }
}

}  // namespace
}  // namespace vestrel
