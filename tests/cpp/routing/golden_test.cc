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
    {"qft20/line20", Table::Test, 0xcd4349ccabaa93e5ULL, 0x0b8fdfca867251dcULL},
    {"random200/line20", Table::Test, 0xb8e92b8fe650d434ULL, 0x084114acb3186757ULL},
    {"qv20d6/line20", Table::Test, 0x22418b02521588efULL, 0x0f48d7e663f86bc4ULL},
    {"qft27/hh27", Table::Test, 0xef595fbcec6305d7ULL, 0xc95cd68c1198fa99ULL},
    {"random270/hh27", Table::Test, 0xf30b3f34ef56c9ddULL, 0x8937c9b1456f86a6ULL},
    {"qv27d8/hh27", Table::Test, 0xe2ee4b5f1100685eULL, 0x9efa43452211eb60ULL},
    {"qft40/hh127", Table::Test, 0x67d5deb92ea6bbafULL, 0x61f8bff68bf105c0ULL},
    {"random400/hh127", Table::Test, 0x372bb7540c83391cULL, 0xb47400e5f2fa0928ULL},
    {"qv127d3/hh127", Table::Test, 0xd6d01f0e79ea912dULL, 0x44e17e6658b87cddULL},
    {"mixed300/random12", Table::Test, 0x9e17a36029dd0235ULL, 0x940831388a9536ceULL},
    {"qft20/line20", Table::Sparse, 0x23d45af95cc93dedULL, 0xbe301cb48631c79cULL},
    {"random200/line20", Table::Sparse, 0x50f7f84896cccce1ULL, 0x86d532233e8e987cULL},
    {"qv20d6/line20", Table::Sparse, 0xf4ce111e5388147fULL, 0x3ffa3ba5eb9a6b6cULL},
    {"qft27/hh27", Table::Sparse, 0xccf3e277112f2133ULL, 0xd61ab2437a2baee0ULL},
    {"random270/hh27", Table::Sparse, 0x6c6b9279901e8635ULL, 0xe64ef1364b242697ULL},
    {"qv27d8/hh27", Table::Sparse, 0xd4fc6831454083c2ULL, 0x18dbddf2176b82fbULL},
    {"qft40/hh127", Table::Sparse, 0x72ad54d02c950469ULL, 0xf33a3fdfd7541ea2ULL},
    {"random400/hh127", Table::Sparse, 0xaea253dda5ce3578ULL, 0xeba41d9c804b217bULL},
    {"qv127d3/hh127", Table::Sparse, 0x51634aa927e9426aULL, 0x413289e74f654582ULL},
    {"mixed300/random12", Table::Sparse, 0x7d5bd2a5ab5b2277ULL, 0x9a71c50aa6da125cULL},
    {"qft20/line20", Table::Dense, 0xa11b3633d963a211ULL, 0xd194d150be2f8bbcULL},
    {"random200/line20", Table::Dense, 0xf0e50b7c5bc04448ULL, 0xf630bc2f17ad8ef2ULL},
    {"qv20d6/line20", Table::Dense, 0x24b0a63525ab9f67ULL, 0xc8daed6630b569aaULL},
    {"qft27/hh27", Table::Dense, 0x37961ce41594045fULL, 0x2ce57b758a4f0c6fULL},
    {"random270/hh27", Table::Dense, 0xd5eada8945a29b79ULL, 0x015e0531e113e40bULL},
    {"qv27d8/hh27", Table::Dense, 0x020ed1f885acb756ULL, 0xe1fb6645aeab37eeULL},
    {"qft40/hh127", Table::Dense, 0x3a280ccecf1f2dc7ULL, 0x9eac753c52b597fcULL},
    {"random400/hh127", Table::Dense, 0x714eaf410697d813ULL, 0xda8c1b7e51990e79ULL},
    {"qv127d3/hh127", Table::Dense, 0xc637cfa9c2cc7be1ULL, 0xedf1d80458ca6b25ULL},
    {"mixed300/random12", Table::Dense, 0x4b9338ca1dd331a3ULL, 0x369cd5cd6f2fe00fULL},
    {"qft20/line20", Table::Shipped, 0x86f264ffdc357462ULL, 0xc11cc6a1a3a6821eULL},
    {"random200/line20", Table::Shipped, 0x0aff7798bb2a8640ULL, 0xaf9646abe1439eebULL},
    {"qv20d6/line20", Table::Shipped, 0x22418b02521588efULL, 0x0f48d7e663f86bc4ULL},
    {"qft27/hh27", Table::Shipped, 0x29598b781bf5f3e4ULL, 0x32a16d83520a1c50ULL},
    {"random270/hh27", Table::Shipped, 0x73a91de75fcf678cULL, 0x88bea2fc1b34181fULL},
    {"qv27d8/hh27", Table::Shipped, 0xe2ee4b5f1100685eULL, 0x9efa43452211eb60ULL},
    {"qft40/hh127", Table::Shipped, 0xc9a927bf376c244cULL, 0xf5b1374d1184af3bULL},
    {"random400/hh127", Table::Shipped, 0x29f2aa7e9e2ce731ULL, 0x6faeb7469af9613eULL},
    {"qv127d3/hh127", Table::Shipped, 0xd422c918015ce37cULL, 0x6ccc94e801172473ULL},
    {"mixed300/random12", Table::Shipped, 0x8f302b0e128bac01ULL, 0xcac10bd6b05c5730ULL},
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
