/*
 * Checks that routing a circuit many times from one seed gives the same answer however the runs
 * are spread over threads, and that empty, failing, interrupted and over-budget calls end as
 * expected. The tests hand a small device, a seeded generator and a circuit of {code, qubit,
 * qubit} entries to route or transpile, then look at the circuit and layout or at the error. One
 * test goes a level lower and rebuilds the run loop's answer from single runs. Calls take the
 * generator by reference, so two calls that must agree each need a new generator with the same
 * seed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "routing/routing.h"
#include "routing_test_util.h"

namespace vestrel {
namespace {

using testing::TestDevice;

const ErrorMap kNoErrors;
const std::vector<std::string> kCnots = {"n_cnots"};

// The second qubit is the first plus an offset of 1 to n - 1, modulo n, so the two never coincide:
// with n = 4, a = 3 and a draw of 2, b = (3 + 1 + 2) % 4 = 2. It needs n of at least 2, since n =
// 1 leaves no offset to draw.
std::vector<PyOperation> random_cx_circuit(std::uint64_t n, std::size_t len, Rng& rng) {
    std::vector<PyOperation> c;
    for (std::size_t i = 0; i < len; ++i) {
        const auto a = rng.below(n), b = (a + 1 + rng.below(n - 1)) % n;
        c.push_back({0, a, b});
    }
    return c;
}

TEST(CircuitRouting, ZeroRunsGiveTheStartValue) {
    const CircuitRouting router(testing::default_test_table());
    const TestDevice td = testing::line_device(4);
    Rng rng(1);
    const std::vector<PyOperation> circuit = {{0, 0, 3}};
    const RoutedCircuit r = router.route(circuit, 0, td.coupling, td.dists, kNoErrors, kCnots, 4, rng).value();
    EXPECT_TRUE(r.circuit.empty());
    EXPECT_EQ(r.layout, Layout::identity(4));
    // Nothing runs, so even an unknown metric name goes unnoticed.
    const std::vector<std::string> bad = {"bogus"};
    EXPECT_NO_THROW(router.route(circuit, 0, td.coupling, td.dists, kNoErrors, bad, 4, rng).value());
}

TEST(CircuitRouting, AdjacentCircuitComesBackSimplifiedWithoutSwaps) {
    const CircuitRouting router(testing::default_test_table());
    const TestDevice td = testing::line_device(3);
    Rng rng(2);
    // The two equal CNOTs on (0, 1) cancel each other, while the other two entries must survive in
    // order. The entry with code 12 must keep its qubits as (2, 1), not sorted.
    const std::vector<PyOperation> circuit = {{0, 0, 1}, {0, 0, 1}, {0, 1, 2}, {12, 2, 1}};
    const RoutedCircuit r = router.route(circuit, 4, td.coupling, td.dists, kNoErrors, kCnots, 3, rng).value();
    EXPECT_EQ(r.circuit, (std::vector<PyOperation>{{0, 1, 2}, {12, 2, 1}}));
    EXPECT_EQ(r.layout, Layout::identity(3));
}

TEST(CircuitRouting, KeepsTheFirstBestRun) {
    // The driver must pick what a scan of the runs in index order, keeping only strict
    // improvements, picks; also for a long input, whose first run runs alone to size the
    // worker pool.
    const TestDevice td = [] {
        Rng r(5);
        return testing::random_connected_device(10, 2, r);
    }();
    const Device device(td.coupling, td.dists, td.n);
    const RoutingPolicy policy = testing::test_policy();
    const CompiledPolicy compiled(policy);
    const std::vector<std::string> names = {"n_cnots", "layers"};
    for (const std::size_t length : {std::size_t{40}, std::size_t{20'000}}) {
        Rng crng(6);
        const auto py = random_cx_circuit(10, length, crng);
        const auto ops = py_to_native(py);
        // The long input gets one seed and four runs, the short one five seeds and twelve runs
        // each.
        const std::uint64_t seeds = length > 1000 ? 1 : 5;
        for (std::uint64_t seed = 0; seed < seeds; ++seed) {
            SCOPED_TRACE(::testing::Message() << length << " operations, seed " << seed);
            const std::uint64_t runs = length > 1000 ? 4 : 12;
            Rng rng(seed);
            const RouteResult got = Routing{false}._route_loop(ops, runs, device, kNoErrors, names, policy, rng).value();

            // A second generator with the same seed repeats the one draw the loop takes its base
            // from. Run i is then seeded from the base and i alone, so its result does not depend
            // on which thread makes it or when.
            Rng base_rng(seed);
            const std::uint64_t base = base_rng.split_seed();
            // The start value is the first best, so a run has to beat it strictly as well. The
            // argument must equal the qubit count of the device above.
            RouteResult expected = start_result(10);
            std::vector<std::vector<std::uint64_t>> all;
            for (std::uint64_t i = 0; i < runs; ++i) {
                Rng run_rng(route_run_seed(base, i));
                RouteResult r = _route(false, RouteInputs{ops, &device, &kNoErrors, names, &compiled}, run_rng);
                // The values are copied before the next line may move r away; the other way round
                // would store the values of a moved-from result.
                all.push_back(r.values);
                // Strictly less keeps the earlier run on a tie: if runs 2 and 5 share the best
                // values, run 2 stays. A run without operations is never taken.
                if (!r.operations.empty() && metrics_less(r.values, expected.values)) expected = std::move(r);
            }
            EXPECT_EQ(got.values, expected.values);
            EXPECT_EQ(got.operations, expected.operations);
            EXPECT_EQ(got.layout, expected.layout);
            // This holds without the scan above: no run, taken or not, may have better values than
            // the one returned.
            for (const auto& v : all) EXPECT_FALSE(metrics_less(v, got.values));
        }
    }
}

TEST(CircuitRouting, ConcurrentCallsGiveWhatEachGivesAlone) {
    // Calls from several threads at once share the helper threads (long enough calls to
    // start them); a seeded call's result does not depend on what else runs.
    const CircuitRouting router(testing::default_test_table());
    const TestDevice td = testing::line_device(8);
    Rng crng(2);
    const auto circuit = random_cx_circuit(8, 3000, crng);
    // Each call owns its generator, so the threads share just the router, the device and the
    // circuit, none of which they may change.
    const auto call = [&](std::uint64_t seed) {
        Rng rng(seed);
        return router.route(circuit, 24, td.coupling, td.dists, kNoErrors, kCnots, 8, rng).value();
    };
    constexpr std::uint64_t kCalls = 4;
    std::vector<RoutedCircuit> alone;
    for (std::uint64_t s = 0; s < kCalls; ++s) alone.push_back(call(s));
    // One slot per call, sized beforehand: each thread writes its own element and the vector never
    // grows, so no lock is needed.
    std::vector<std::optional<RoutedCircuit>> together(kCalls);
    {
        std::vector<std::thread> threads;
        // The seed is captured by value because the loop goes on changing s while the thread runs.
        for (std::uint64_t s = 0; s < kCalls; ++s) threads.emplace_back([&, s] { together[s] = call(s); });
        // Joining comes before the slots are read, and before the vector goes out of scope, where
        // destroying a joinable std::thread would end the program.
        for (std::thread& t : threads) t.join();
    }
    for (std::uint64_t s = 0; s < kCalls; ++s) {
        ASSERT_TRUE(together[s].has_value());
        EXPECT_EQ(together[s]->circuit, alone[s].circuit) << "seed " << s;
        EXPECT_EQ(together[s]->layout, alone[s].layout) << "seed " << s;
    }
}

TEST(CircuitRouting, ManyRunsOnBoundedThreads) {
    const CircuitRouting router(testing::default_test_table());
    const TestDevice td = testing::line_device(5);
    Rng rng(3);
    const std::vector<PyOperation> circuit = {{0, 0, 4}, {0, 1, 3}};
    // With a thread for each run this call would ask for ten thousand of them. Qubits 0 and 4 are
    // four steps apart on the line, and 1 and 3 two steps, so neither CNOT can run where it
    // starts.
    const RoutedCircuit r = router.route(circuit, 10000, td.coupling, td.dists, kNoErrors, kCnots, 5, rng).value();
    EXPECT_FALSE(r.circuit.empty());
}

TEST(CircuitRouting, RouteFailuresAreInternalErrors) {
    const CircuitRouting router(testing::default_test_table());
    const TestDevice td = testing::line_device(3);
    Rng rng(4);
    // Expects an InternalError whose message begins with the prefix. An exception of another type
    // is not caught here and fails the test by itself.
    const auto expect_panic = [&](const std::vector<PyOperation>& c, const std::vector<std::string>& names,
                                  const CouplingMap& coupling, const char* prefix) {
        try {
            router.route(c, 3, coupling, td.dists, kNoErrors, names, 3, rng).value();
            ADD_FAILURE() << "no error";
        } catch (const InternalError& e) {
            // rfind with start position 0 can only match at the beginning, so a result of 0 means
            // "starts with"; otherwise it gives npos.
            EXPECT_EQ(std::string(e.what()).rfind(prefix, 0), 0u) << e.what();
        }
    };
    const std::vector<std::string> bad = {"n_cnots", "bogus"};
    expect_panic({{0, 0, 1}}, bad, td.coupling, "Thread panicked: This should be impossible");
    // The qubit 5 does not exist on three qubits; the next case puts the bad index 9 in the
    // coupling instead.
    expect_panic({{0, 0, 5}}, kCnots, td.coupling, "Thread panicked");
    expect_panic({{0, 0, 1}}, kCnots, {{0, 1}, {1, 9}}, "Thread panicked");
    // An unusable code is reported with the operation's index and code, and the message does not
    // start with the panic text of the cases above.
    expect_panic({{8, 0, 1}}, kCnots, td.coupling, "operation 0 has code 8");
}

TEST(CircuitRouting, InterruptStopsTheWorkersAndTheCall) {
    // 2^62 runs would never end; the interrupt ends the call, after every worker stopped.
    const CircuitRouting router(testing::default_test_table());
    const TestDevice td = testing::line_device(6);
    Rng rng(9);
    const auto circuit = random_cx_circuit(6, 40, rng);
    int asked = 0;
    // Says yes when asked for the third time. The count of exactly 3 below also shows that nobody
    // asks again after that answer.
    Interrupt interrupt([&] { return ++asked == 3; }, std::chrono::nanoseconds(0));
    const auto r = router.route(circuit, std::uint64_t{1} << 62, td.coupling, td.dists, kNoErrors, kCnots, 6, rng,
                                interrupt);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.interrupted());
    EXPECT_EQ(asked, 3);

    std::vector<std::vector<std::uint64_t>> layout = {{0, 1, 2, 3, 4, 5}};
    // The second callback counts in the same variable. Left at 3, the count would step to 4 and
    // never equal 3 again, and the call below would not be stopped.
    asked = 0;
    Interrupt again([&] { return ++asked == 3; }, std::chrono::nanoseconds(0));
    // Both iteration counts and the seconds are 2^62, so neither the passes nor the budget can end
    // this call in practice; that is left to the interrupt.
    const auto t = router.transpile(circuit, 2, std::uint64_t{1} << 62, std::uint64_t{1} << 62, 1, layout,
                                    td.coupling, td.dists, kNoErrors, kCnots, 6, std::uint64_t{1} << 62, rng, again);
    ASSERT_FALSE(t.ok());
    EXPECT_TRUE(t.interrupted());
}

// Holds the arguments the transpile tests vary. The layout has one row per shot and one entry per
// qubit, and is empty by default, so a test that means to route must fill it. One test initializes
// the struct by position, so the order of the fields matters.
struct TranspileArgs {
    std::uint64_t runs = 2, inner_its = 2, its = 1, shots = 1;
    std::vector<std::vector<std::uint64_t>> layout;
    std::uint64_t max_seconds = 1000;
};

Result<RoutedCircuit> transpile(const CircuitRouting& router, const std::vector<PyOperation>& c,
                                const TestDevice& td, const TranspileArgs& a, Rng& rng) {
    return router.transpile(c, a.runs, a.inner_its, a.its, a.shots, a.layout, td.coupling, td.dists, kNoErrors,
                            kCnots, td.n, a.max_seconds, rng);
}

TEST(CircuitRouting, TranspileStartValueWhenNothingRuns) {
    // With one count 0 nothing is routed: the start value comes back at once, however
    // large the other counts and the budget, without a look at the layouts or the device
    // (here a coupling beyond num_qubits and no layout at all).
    const CircuitRouting router(testing::default_test_table());
    TestDevice td = testing::line_device(4);
    td.coupling.emplace_back(0, 9);
    Rng rng(5);
    const std::vector<PyOperation> circuit = {{0, 0, 3}, {0, 1, 2}};
    constexpr std::uint64_t kHuge = std::uint64_t{1} << 62;
    for (int which = 0; which < 4; ++which) {
        TranspileArgs a{kHuge, kHuge, kHuge, kHuge, {}, kHuge};
        // Each round clears one of the four counts and leaves the other three huge, so every count
        // is shown to be enough alone.
        if (which == 0) a.runs = 0;
        if (which == 1) a.inner_its = 0;
        if (which == 2) a.its = 0;
        if (which == 3) a.shots = 0;
        const auto r = transpile(router, circuit, td, a, rng);
        ASSERT_TRUE(r.ok()) << which;
        EXPECT_TRUE(r.value().circuit.empty()) << which;
        EXPECT_EQ(r.value().layout, Layout::identity(4)) << which;
    }
}

TEST(CircuitRouting, TranspileFailuresArePanicErrors) {
    const CircuitRouting router(testing::default_test_table());
    const TestDevice td = testing::line_device(4);
    Rng rng(6);
    const std::vector<PyOperation> circuit = {{0, 0, 3}};
    TranspileArgs two_shots;
    two_shots.shots = 2;
    // Two shots but a single row of layout, so the second shot has none.
    two_shots.layout = {{0, 1, 2, 3}};
    TranspileArgs short_layout;
    short_layout.layout = {{0, 1}};
    TranspileArgs fine;
    fine.layout = {{0, 1, 2, 3}};
    const std::vector<std::pair<std::vector<PyOperation>, TranspileArgs>> cases = {
        {circuit, two_shots}, {circuit, short_layout}, {{{9, 0, 1}}, fine}};
    for (const auto& [c, a] : cases) {
        // The failure arrives as a Result that is not ok, and three different causes give the same
        // text.
        const auto r = transpile(router, c, td, a, rng);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "Panic error");
    }
}

TEST(CircuitRouting, TranspileStopsWhenTheBudgetIsSpent) {
    // Zero seconds: the first pass that takes any time ends everything. Without the
    // budget this call would make 2^40 passes.
    const CircuitRouting router(testing::default_test_table());
    const TestDevice td = testing::line_device(6);
    Rng rng(7);
    const auto circuit = random_cx_circuit(6, 30, rng);
    TranspileArgs a;
    a.layout = {{0, 1, 2, 3, 4, 5}};
    a.its = std::uint64_t{1} << 20;
    a.inner_its = std::uint64_t{1} << 20;
    a.max_seconds = 0;
    const auto r = transpile(router, circuit, td, a, rng);
    ASSERT_TRUE(r.ok());
    // A spent budget is not an error: what was routed before the stop is still returned.
    EXPECT_FALSE(r.value().circuit.empty());
}

}  // namespace
}  // namespace vestrel
