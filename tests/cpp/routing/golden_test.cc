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
    add(router.route(circuit, 8, td.coupling, td.dists, kNoErrors, kNames, td.n, rng));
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
    {"qft20/line20", Table::Test, 0x3dc3ba9dcfe008fdULL, 0x2f86b74ab2a6c97cULL},
    {"random200/line20", Table::Test, 0xb0571968d2a78b9eULL, 0x4ed6b8991159fe4aULL},
    {"qv20d6/line20", Table::Test, 0x52382490116c93b7ULL, 0x7be0d66362a93f3dULL},
    {"qft27/hh27", Table::Test, 0x7147546f4d5875f3ULL, 0xc115bfc563095602ULL},
    {"random270/hh27", Table::Test, 0x7b0871d55dbd6e26ULL, 0xdcdef1bb3dcd76dfULL},
    {"qv27d8/hh27", Table::Test, 0xb3bc710d1d301a2bULL, 0x268f01b0adcd2966ULL},
    {"qft40/hh127", Table::Test, 0x7019a371e9f9383bULL, 0x63c8b53fd85d6225ULL},
    {"random400/hh127", Table::Test, 0xb5e5133560235dbdULL, 0x4a7563326a764fc3ULL},
    {"qv127d3/hh127", Table::Test, 0xcfe816b08447e62aULL, 0xc055a29c6c508d72ULL},
    {"mixed300/random12", Table::Test, 0xbba8dd6fae2eeb85ULL, 0x98cec4dd94ce6281ULL},
    {"qft20/line20", Table::Sparse, 0x692b375e928eba69ULL, 0x312af7404cb92a3cULL},
    {"random200/line20", Table::Sparse, 0x5d800b32d6359b75ULL, 0x6695b51f7eddeafeULL},
    {"qv20d6/line20", Table::Sparse, 0x902392f7b18b081fULL, 0x36b7ab66858190bdULL},
    {"qft27/hh27", Table::Sparse, 0x80cc37bbfe50208bULL, 0xb3519edc6a33447aULL},
    {"random270/hh27", Table::Sparse, 0x04a0a92c53e10706ULL, 0xa10bd41e134607d7ULL},
    {"qv27d8/hh27", Table::Sparse, 0xe435054b7e62ccd7ULL, 0xb29101c0fc8707ddULL},
    {"qft40/hh127", Table::Sparse, 0x1cc7bf8f7ece77cbULL, 0x88a483a357a1e30bULL},
    {"random400/hh127", Table::Sparse, 0x7637100e1c5a9de5ULL, 0x1ad673e6d06ed33fULL},
    {"qv127d3/hh127", Table::Sparse, 0x1ae4b24d3607b6a4ULL, 0xd7b0ef2010658a28ULL},
    {"mixed300/random12", Table::Sparse, 0x70193ae82f99bec9ULL, 0x3f6fb8a09feddde8ULL},
    {"qft20/line20", Table::Dense, 0x5c0a4b2d29615ea5ULL, 0x5a5a8433f66a2bfcULL},
    {"random200/line20", Table::Dense, 0x4d24fd3239bd8475ULL, 0xf69bfdd166954bc4ULL},
    {"qv20d6/line20", Table::Dense, 0x0bbb6d8703ab7e63ULL, 0xa6eb1bdfe3ff612cULL},
    {"qft27/hh27", Table::Dense, 0x2f191be159232d5fULL, 0x209adcfd12a9fc06ULL},
    {"random270/hh27", Table::Dense, 0x38cbf9b94dec083eULL, 0xd8ab4cf56d0b7130ULL},
    {"qv27d8/hh27", Table::Dense, 0xcee1de21b073d291ULL, 0x936be06e5acc65a6ULL},
    {"qft40/hh127", Table::Dense, 0x611d24949cc8146dULL, 0xa5311c509957a74eULL},
    {"random400/hh127", Table::Dense, 0x41f49654e55a9b57ULL, 0xcf5be7d73f207f0eULL},
    {"qv127d3/hh127", Table::Dense, 0xf9773dbb46fc2fc7ULL, 0x0ccf031d7b9d3a02ULL},
    {"mixed300/random12", Table::Dense, 0xd769260a296a96ffULL, 0x5174e5f590f90346ULL},
    {"qft20/line20", Table::Shipped, 0x5487229a51a28870ULL, 0xe406d6a157a8a23dULL},
    {"random200/line20", Table::Shipped, 0xe87ac486d02ddbd6ULL, 0x92c7fc67cd1e53d7ULL},
    {"qv20d6/line20", Table::Shipped, 0x52382490116c93b7ULL, 0x7be0d66362a93f3dULL},
    {"qft27/hh27", Table::Shipped, 0x881e2d8d83b4c3b6ULL, 0x7fec9a20692c3462ULL},
    {"random270/hh27", Table::Shipped, 0x21f38da90c1df446ULL, 0x357211043e3cf34bULL},
    {"qv27d8/hh27", Table::Shipped, 0xb3bc710d1d301a2bULL, 0x268f01b0adcd2966ULL},
    {"qft40/hh127", Table::Shipped, 0x24f90f98e80cfc6cULL, 0xbc8e249b3f41e0b2ULL},
    {"random400/hh127", Table::Shipped, 0x72101f0fadc707deULL, 0xb335e78cae71eabcULL},
    {"qv127d3/hh127", Table::Shipped, 0x506b179b39e6a02bULL, 0x48d0816af3f72591ULL},
    {"mixed300/random12", Table::Shipped, 0x979a77aff309a1fdULL, 0xb3d9e9a91025b0a9ULL},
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
