// Fixed outputs: seeded runs on the benchmark's kinds of circuits and devices must route
// exactly as recorded: same operations in the same order, same layout, same metric
// values, and the same number of random draws (the generator's next word after the run
// is part of the fingerprint). Speed work on the search loop must keep every one of
// these; a change that alters routing on purpose re-records them.
//
// To re-record: VESTREL_GOLDEN_PRINT=1 ./vestrel_core_tests --gtest_filter='RoutingGolden*'
// prints each case's fingerprint line in the table's format.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "embedded/routing_policy.h"
#include "routing/routing.h"
#include "routing/search.h"
#include "routing_test_util.h"

namespace vestrel {
namespace {

using testing::TestDevice;

/// FNV-1a over 64-bit words.
struct Fingerprint {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    void add(std::uint64_t x) {
        for (int i = 0; i < 8; ++i, x >>= 8) {
            h ^= x & 0xff;
            h *= 0x100000001b3ULL;
        }
    }
    void add(const std::vector<std::uint64_t>& v) {
        add(v.size());
        for (auto x : v) add(x);
    }
    void add(const Layout& l) {
        add(l.initial_permutation);
        add(l.physical_to_virtual);
        add(l.virtual_to_physical);
    }
};

std::uint64_t table_fingerprint(std::span<const float> table) {
    Fingerprint f;
    for (const float x : table) {
        std::uint32_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        f.add(bits);
    }
    return f.h;
}

// ---- devices and circuits of the routing benchmark (bench/routing/circuits.py) ----

TestDevice heavy_hex_27() {
    return testing::make_device(27, {{0, 1},   {1, 2},   {1, 4},   {2, 3},   {3, 5},   {4, 7},   {5, 8},
                                     {6, 7},   {7, 10},  {8, 9},   {8, 11},  {10, 12}, {11, 14}, {12, 13},
                                     {12, 15}, {13, 14}, {14, 16}, {15, 18}, {16, 19}, {17, 18}, {18, 21},
                                     {19, 20}, {19, 22}, {21, 23}, {22, 25}, {23, 24}, {24, 25}, {25, 26}});
}

TestDevice heavy_hex_127() {
    CouplingMap c;
    const std::pair<int, int> rows[] = {{0, 14}, {18, 33}, {37, 52}, {56, 71}, {75, 90}, {94, 109}, {113, 127}};
    for (auto [b, e] : rows) {
        for (int q = b; q + 1 < e; ++q) c.emplace_back(q, q + 1);
    }
    const int bridges[][3] = {{14, 0, 18},  {15, 4, 22},   {16, 8, 26},   {17, 12, 30},  {33, 20, 39},
                              {34, 24, 43}, {35, 28, 47},  {36, 32, 51},  {52, 37, 56},  {53, 41, 60},
                              {54, 45, 64}, {55, 49, 68},  {71, 58, 77},  {72, 62, 81},  {73, 66, 85},
                              {74, 70, 89}, {90, 75, 94},  {91, 79, 98},  {92, 83, 102}, {93, 87, 106},
                              {109, 96, 114}, {110, 100, 118}, {111, 104, 122}, {112, 108, 126}};
    for (const auto& b : bridges) {
        c.emplace_back(b[1], b[0]);
        c.emplace_back(b[0], b[2]);
    }
    return testing::make_device(127, c);
}

PyOperation cx(std::uint64_t a, std::uint64_t b) { return {0, a, b}; }

std::vector<PyOperation> qft_like(std::uint64_t n) {
    std::vector<PyOperation> out;
    for (std::uint64_t i = 0; i < n; ++i) {
        for (std::uint64_t j = i + 1; j < n; ++j) out.push_back(cx(i, j));
    }
    return out;
}

std::vector<PyOperation> random_cx(std::uint64_t n, std::uint64_t count, std::uint64_t seed) {
    Rng rng(seed);
    std::vector<PyOperation> out;
    for (std::uint64_t i = 0; i < count; ++i) {
        const auto a = rng.below(n);
        out.push_back(cx(a, (a + 1 + rng.below(n - 1)) % n));
    }
    return out;
}

std::vector<PyOperation> quantum_volume_like(std::uint64_t n, std::uint64_t depth, std::uint64_t seed) {
    Rng rng(seed);
    std::vector<PyOperation> out;
    std::vector<std::uint64_t> perm(n);
    for (std::uint64_t d = 0; d < depth; ++d) {
        for (std::uint64_t i = 0; i < n; ++i) perm[i] = i;
        rng.shuffle(perm.begin(), perm.end());
        for (std::uint64_t k = 0; k + 1 < n; k += 2) {
            out.push_back(cx(perm[k], perm[k + 1]));
            out.push_back(cx(perm[k + 1], perm[k]));
            out.push_back(cx(perm[k], perm[k + 1]));
        }
    }
    return out;
}

/// Every kind of operation (markers and opaque codes included) on n qubits.
std::vector<PyOperation> mixed(std::uint64_t n, std::uint64_t count, std::uint64_t seed) {
    Rng rng(seed);
    std::vector<PyOperation> out;
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t code = rng.below(9);
        if (code == 7 || code == 8) code = 10 + rng.below(5);
        const auto a = rng.below(n);
        const auto b = (code == 5 || code == 6) ? a : (a + 1 + rng.below(n - 1)) % n;
        out.push_back({code, a, b});
    }
    return out;
}

/// The test table with small seeded noise on a fraction of the first layer's weights:
/// every hidden unit then reads inputs of several slots. A fraction of a quarter or
/// more makes the compiled policy use its dense first layer, less its sparse rows.
std::vector<float> noisy_table(double fraction, std::uint64_t seed) {
    std::vector<float> t = testing::default_test_table();
    Rng rng(seed);
    for (std::size_t i = 0; i < RoutingPolicy::kInputs * RoutingPolicy::kHidden; ++i) {
        if (rng.unit_f32() < fraction) t[i] += (rng.unit_f32() - 0.5f) * 2e-3f;
    }
    return t;
}

const std::vector<float>& sparse_noisy_table() {
    static const std::vector<float> t = noisy_table(0.1, 97);
    return t;
}

const std::vector<float>& dense_noisy_table() {
    static const std::vector<float> t = noisy_table(1.0, 98);
    return t;
}

// ---- the cases ----

struct Case {
    const char* name;
    TestDevice (*device)();
    std::vector<PyOperation> (*circuit)();
};

TestDevice line20() { return testing::line_device(20); }
TestDevice ring_with_chords12() {
    Rng rng(5);
    return testing::random_connected_device(12, 6, rng);
}

const Case kCases[] = {
    {"qft20/line20", line20, [] { return qft_like(20); }},
    {"random200/line20", line20, [] { return random_cx(20, 200, 20); }},
    {"qv20d6/line20", line20, [] { return quantum_volume_like(20, 6, 21); }},
    {"qft27/hh27", heavy_hex_27, [] { return qft_like(27); }},
    {"random270/hh27", heavy_hex_27, [] { return random_cx(27, 270, 27); }},
    {"qv27d8/hh27", heavy_hex_27, [] { return quantum_volume_like(27, 8, 28); }},
    {"qft40/hh127", heavy_hex_127, [] { return qft_like(40); }},
    {"random400/hh127", heavy_hex_127, [] { return random_cx(127, 400, 127); }},
    {"qv127d3/hh127", heavy_hex_127, [] { return quantum_volume_like(127, 3, 128); }},
    {"mixed300/random12", ring_with_chords12, [] { return mixed(12, 300, 12); }},
};

enum class Table { Test, Sparse, Dense, Shipped };
constexpr Table kTables[] = {Table::Test, Table::Sparse, Table::Dense, Table::Shipped};
std::span<const float> table_of(Table t) {
    switch (t) {
        case Table::Test:
            return testing::default_test_table();
        case Table::Sparse:
            return sparse_noisy_table();
        case Table::Dense:
            return dense_noisy_table();
        case Table::Shipped:
            return routing_policy_table();
    }
    return {};
}
const char* table_name(Table t) {
    constexpr const char* kNames[] = {"Test", "Sparse", "Dense", "Shipped"};
    return kNames[static_cast<int>(t)];
}

const ErrorMap kNoErrors;
const std::vector<std::string> kNames = {"n_cnots", "layers"};

/// Fingerprint of single runs with seeds 1..3, with and without absorbing leading SWAPs.
std::uint64_t single_runs(const Case& c, std::span<const float> table) {
    const TestDevice td = c.device();
    const Device device(td.coupling, td.dists, td.n);
    const std::vector<Operation> ops = py_to_native(c.circuit());
    const CompiledPolicy compiled(RoutingPolicy::from_table(table));
    const TwoQubitDAG input = input_dag(ops, static_cast<std::uint32_t>(td.n));
    Fingerprint f;
    for (const bool absorb : {false, true}) {
        for (std::uint64_t seed = 1; seed <= 3; ++seed) {
            Rng rng(seed);
            const RouteResult r = _route(absorb, RouteInputs{ops, &device, &kNoErrors, kNames, &compiled, &input}, rng);
            f.add(r.operations.size());
            for (const Operation& op : r.operations) {
                f.add(static_cast<std::uint64_t>(op.kind));
                f.add(op.q0);
                f.add(op.q1);
                f.add(op.cnot_count);
                f.add(op.gate_code);
            }
            f.add(r.layout);
            f.add(r.values);
            f.add(rng.next_u64());
        }
    }
    return f.h;
}

/// Fingerprint of route (8 runs on the worker pool) and a small transpile.
std::uint64_t service_calls(const Case& c, std::span<const float> table) {
    const TestDevice td = c.device();
    const CircuitRouting router(table);
    const std::vector<PyOperation> circuit = c.circuit();
    Fingerprint f;
    const auto add = [&](const RoutedCircuit& r) {
        f.add(r.circuit.size());
        for (const PyOperation& op : r.circuit) {
            f.add(op.code);
            f.add(op.q0);
            f.add(op.q1);
        }
        f.add(r.layout);
    };
    Rng rng(42);
    add(router.route(circuit, 8, td.coupling, td.dists, kNoErrors, kNames, td.n, rng).value());
    std::vector<std::vector<std::uint64_t>> layouts(1, std::vector<std::uint64_t>(td.n));
    for (std::uint64_t i = 0; i < td.n; ++i) layouts[0][i] = td.n - 1 - i;
    const Result<RoutedCircuit> t =
        router.transpile(circuit, 2, 3, 1, 1, layouts, td.coupling, td.dists, kNoErrors, kNames, td.n, 1000, rng);
    EXPECT_TRUE(t.ok());
    if (t.ok()) add(t.value());
    f.add(rng.next_u64());
    return f.h;
}

struct Golden {
    const char* name;
    Table table;
    std::uint64_t single, service;
};

// The shipped table's fingerprint when its rows below were recorded; another table
// (retrained) skips them until they are re-recorded.
constexpr std::uint64_t kShippedTable = 0xaad12fa3330fa9c5ULL;

const Golden kGolden[] = {
    {"qft20/line20", Table::Test, 0x41af5c39c4137a05ULL, 0x3e7e86fba7e79e3cULL},
    {"random200/line20", Table::Test, 0x56fd55758b65c8feULL, 0x3a2324fb2d4fc146ULL},
    {"qv20d6/line20", Table::Test, 0x4d5db18c9b78e913ULL, 0xb6c6179688a78c74ULL},
    {"qft27/hh27", Table::Test, 0x4ac71f49595e64fbULL, 0x8f4dd3cf06b44d1bULL},
    {"random270/hh27", Table::Test, 0x818e715126b4f2afULL, 0xf4366c0e69a55ad9ULL},
    {"qv27d8/hh27", Table::Test, 0xd2f901556f6537d8ULL, 0x91de59065b051e8eULL},
    {"qft40/hh127", Table::Test, 0xc1214c7ccae05f9dULL, 0xc7f7d9707ee473fcULL},
    {"random400/hh127", Table::Test, 0xff335f5daba44351ULL, 0xd991f517bbf32adbULL},
    {"qv127d3/hh127", Table::Test, 0x0dd502c641084abaULL, 0x9e44ff134da3c381ULL},
    {"mixed300/random12", Table::Test, 0x5d1c6f48f9747f83ULL, 0x1684116249669f72ULL},
    {"qft20/line20", Table::Sparse, 0x1444cd50f14d9375ULL, 0x3e7e86fba7e79e3cULL},
    {"random200/line20", Table::Sparse, 0x4784d2980d61daa2ULL, 0x8de618e93364c0ffULL},
    {"qv20d6/line20", Table::Sparse, 0xf3e36e7d2af041e3ULL, 0x12f9ca918b8789c9ULL},
    {"qft27/hh27", Table::Sparse, 0x896faa263352dd87ULL, 0xf788b2a428e80e38ULL},
    {"random270/hh27", Table::Sparse, 0x2876e485af887650ULL, 0x1188ed36275e188aULL},
    {"qv27d8/hh27", Table::Sparse, 0x0ebe33dd6b62536bULL, 0x8113e759f46be475ULL},
    {"qft40/hh127", Table::Sparse, 0xee8f1cc856a58c4dULL, 0x7f139630f333e5f0ULL},
    {"random400/hh127", Table::Sparse, 0x9d0954da7a162fd3ULL, 0xceacc508bc282804ULL},
    {"qv127d3/hh127", Table::Sparse, 0x7bc383a7898be80eULL, 0xa996da9fffaf7d1eULL},
    {"mixed300/random12", Table::Sparse, 0xfe6d64b5f3c21bb7ULL, 0x4cfa3a762db36068ULL},
    {"qft20/line20", Table::Dense, 0x553bf77b67035dd5ULL, 0x64fdc059476ab63cULL},
    {"random200/line20", Table::Dense, 0x111c6aedce6487ccULL, 0x3aa870c7674401faULL},
    {"qv20d6/line20", Table::Dense, 0xb6271afa9ea99443ULL, 0xe434c52bb64caf17ULL},
    {"qft27/hh27", Table::Dense, 0x01c920a48677dc03ULL, 0x42d6d797c0619c06ULL},
    {"random270/hh27", Table::Dense, 0x3db2b94ff9ecea37ULL, 0x30a73a6fb9c09da8ULL},
    {"qv27d8/hh27", Table::Dense, 0xd885dbd6ac72adb5ULL, 0xf6097bed37b895c3ULL},
    {"qft40/hh127", Table::Dense, 0x8aeac56b57aa4533ULL, 0x0fd659cd1dc9a6c8ULL},
    {"random400/hh127", Table::Dense, 0xb52499af5d7846beULL, 0x40fd3e6d54648a47ULL},
    {"qv127d3/hh127", Table::Dense, 0xd07d80a41fb5826bULL, 0x2812b516d7850f83ULL},
    {"mixed300/random12", Table::Dense, 0x7e26c41aa3bd06c3ULL, 0x32a5e438a1ed9cb3ULL},
    {"qft20/line20", Table::Shipped, 0x50500a6c2e11c79cULL, 0x4e20876fc7c5056cULL},
    {"random200/line20", Table::Shipped, 0x0ef32a62b46b413fULL, 0x7d6e69b077d07fcaULL},
    {"qv20d6/line20", Table::Shipped, 0x4d5db18c9b78e913ULL, 0xb6c6179688a78c74ULL},
    {"qft27/hh27", Table::Shipped, 0x39c075124e024ec6ULL, 0x454f4b5b7bd738dfULL},
    {"random270/hh27", Table::Shipped, 0x554f90dec1aae206ULL, 0xc95279c4546e8fafULL},
    {"qv27d8/hh27", Table::Shipped, 0xd2f901556f6537d8ULL, 0x91de59065b051e8eULL},
    {"qft40/hh127", Table::Shipped, 0xee51c16f8886389aULL, 0x8d68f333fc3fcdf8ULL},
    {"random400/hh127", Table::Shipped, 0x125e9d80963b941dULL, 0xe8a3569235bb8de3ULL},
    {"qv127d3/hh127", Table::Shipped, 0x63a73f6bd73c24aaULL, 0xa2448227d75ee1a4ULL},
    {"mixed300/random12", Table::Shipped, 0x518d57f75db917a1ULL, 0x751c92dced3c535dULL},
};

bool printing() { return std::getenv("VESTREL_GOLDEN_PRINT") != nullptr; }

TEST(RoutingGolden, SeededRunsRouteAsRecorded) {
    if (printing()) {
        std::printf("constexpr std::uint64_t kShippedTable = 0x%016llxULL;\n",
                    static_cast<unsigned long long>(table_fingerprint(routing_policy_table())));
        for (const Table t : kTables) {
            for (const Case& c : kCases) {
                std::printf("    {\"%s\", Table::%s, 0x%016llxULL, 0x%016llxULL},\n", c.name,
                            table_name(t),
                            static_cast<unsigned long long>(single_runs(c, table_of(t))),
                            static_cast<unsigned long long>(service_calls(c, table_of(t))));
            }
        }
        return;
    }
    const bool shipped_recorded = table_fingerprint(routing_policy_table()) == kShippedTable;
    ASSERT_GT(std::size(kGolden), 0u);
    for (const Golden& g : kGolden) {
        if (g.table == Table::Shipped && !shipped_recorded) continue;
        const Case* c = nullptr;
        for (const Case& k : kCases) {
            if (std::string(k.name) == g.name) c = &k;
        }
        ASSERT_NE(c, nullptr) << g.name;
        SCOPED_TRACE(std::string(g.name) + " with the " + table_name(g.table) + " table");
        EXPECT_EQ(single_runs(*c, table_of(g.table)), g.single);
        EXPECT_EQ(service_calls(*c, table_of(g.table)), g.service);
    }
    if (!shipped_recorded) GTEST_SKIP() << "the shipped policy table changed: its rows need re-recording";
}

}  // namespace
}  // namespace vestrel
