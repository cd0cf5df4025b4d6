#include <gtest/gtest.h>

#include "routing/env.h"
#include "routing_test_util.h"

namespace vestrel {
namespace {

using K = OperationKind;

Operation make(K kind, std::uint64_t q0, std::uint64_t q1) { return Operation{kind, 3, 0, 0, q0, q1}; }

TEST(Env, ExecutesWhatIsAdjacentAndWaitsForTheRest) {
    // Line 0-1-2-3: CNOT(0, 2) is at distance 2; CNOT(2, 3) waits for it; CNOT(1, 3) then.
    const auto td = testing::line_device(4);
    const Device device(td.coupling, td.dists, td.n);
    Env env(TwoQubitDAG(false, false, 4, true), OutputDAG(true, false, 4, false), 4);
    env.input.push(make(K::Cnot, 0, 2));
    env.input.push(make(K::Cnot, 2, 3));
    env.input.push(make(K::Fence, 0, 0));
    env.input.compute_generations();
    EXPECT_EQ(env.execute_operations(device), 0u);
    EXPECT_EQ(env.input.graph().node_count(), 3u);

    // Swap physical 1 and 2: virtual 2 now sits on 1, next to virtual 0.
    env.candidates.count = 1;
    env.candidates.items[0] = CouplingIndex(1);
    env.apply_swap(0, device);
    EXPECT_EQ(env.virtual_to_physical[VirtualQubit(2)], PhysicalQubit(1));
    EXPECT_EQ(env.physical_to_virtual[PhysicalQubit(2)], VirtualQubit(1));
    // CNOT(0, 2) runs, then frees CNOT(2, 3) (now physical (1, 3): not adjacent) and the fence.
    EXPECT_EQ(env.execute_operations(device), 2u);
    EXPECT_EQ(env.input.graph().node_count(), 1u);
    EXPECT_TRUE(env.routed_operations().empty());  // still work left

    env.candidates.items[0] = CouplingIndex(1);
    env.apply_swap(0, device);  // back: virtual 2 on physical 2 again
    EXPECT_EQ(env.execute_operations(device), 1u);
    ASSERT_TRUE(env.input.is_empty());
    const auto ops = env.routed_operations();
    // Swap(1,2), CNOT(0,1), fence, Swap(1,2), CNOT(2,3) in a topological order.
    ASSERT_EQ(ops.size(), 5u);
    EXPECT_EQ(ops[0], (Operation{K::Swap, 0, 0, 0, 1, 2}));
    const auto pos = [&](K kind, std::uint64_t q0, std::uint64_t q1, int skip = 0) {
        for (std::size_t i = 0; i < ops.size(); ++i) {
            if (ops[i].kind == kind && ops[i].q0 == q0 && ops[i].q1 == q1 && skip-- == 0) return static_cast<int>(i);
        }
        return -1;
    };
    EXPECT_GT(pos(K::Cnot, 0, 1), 0);
    EXPECT_GT(pos(K::Fence, 0, 0), pos(K::Cnot, 0, 1));
    EXPECT_GT(pos(K::Swap, 1, 2, 1), pos(K::Cnot, 0, 1));
    EXPECT_GT(pos(K::Cnot, 2, 3), pos(K::Swap, 1, 2, 1));
}

TEST(Env, ExecutingAfterASwapMovesWhatAFullScanMoves) {
    // Two runs of random SWAPs on random circuits and devices: one scans the whole front
    // after each SWAP, the other only the operations on the two moved qubits.
    for (std::uint64_t seed = 0; seed < 200; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Rng rng(seed);
        const std::uint64_t n = 2 + rng.below(10);
        const auto td = testing::random_connected_device(n, rng.below(n), rng);
        const Device device(td.coupling, td.dists, td.n);
        const auto fresh = [&] {
            return Env(TwoQubitDAG(false, false, n, true), OutputDAG(true, false, n, false),
                       static_cast<std::uint32_t>(n));
        };
        Env full = fresh(), partial = fresh();
        for (std::uint64_t i = 0, len = rng.below(60); i < len; ++i) {
            const auto kind = *kind_from_code(rng.below(7));
            const auto a = rng.below(n);
            // Markers mostly name one qubit; a fence naming a second one (which it does not
            // wait for) lets two front operations share a qubit.
            const bool marker = kind == K::Fence || kind == K::Gather;
            const auto b = marker && rng.below(4) != 0 ? a : (a + 1 + rng.below(n - 1)) % n;
            full.input.push(make(kind, a, b));
            partial.input.push(make(kind, a, b));
        }
        full.input.compute_generations();
        partial.input.compute_generations();
        ASSERT_EQ(full.execute_operations(device), partial.execute_operations(device));
        for (int step = 0; step < 200 && !full.input.is_empty(); ++step) {
            const auto k = CouplingIndex(static_cast<std::uint32_t>(rng.below(device.couplings().size())));
            full.candidates.count = partial.candidates.count = 1;
            full.candidates.items[0] = partial.candidates.items[0] = k;
            full.apply_swap(0, device);
            partial.apply_swap(0, device);
            ASSERT_EQ(full.execute_operations(device),
                      partial.execute_after_swap(device, device.coupling(k).a, device.coupling(k).b));
            ASSERT_EQ(full.input.generations().front, partial.input.generations().front);
        }
        std::vector<Operation> want, got;
        full.output.operations(want);
        partial.output.operations(got);
        ASSERT_EQ(got, want);
    }
}

TEST(Env, NeedsACompleteDistanceTableOnlyWithWorkToDo) {
    const auto td = testing::line_device(3);
    const Device device(td.coupling, {}, td.n);
    EXPECT_FALSE(device.has_distances());
    Env empty(TwoQubitDAG(false, false, 3, true), OutputDAG(true, false, 3, false), 3);
    empty.input.compute_generations();
    EXPECT_EQ(empty.execute_operations(device), 0u);
    Env busy(TwoQubitDAG(false, false, 3, true), OutputDAG(true, false, 3, false), 3);
    busy.input.push(make(K::Cnot, 0, 1));
    busy.input.compute_generations();
    EXPECT_THROW(busy.execute_operations(device), InternalError);
}

TEST(Device, CouplingQubitOutOfRangeIsAnInternalError) {
    const CouplingMap bad = {{0, 1}, {1, 3}};
    EXPECT_THROW(Device(bad, {}, 3), InternalError);
}

}  // namespace
}  // namespace vestrel
