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
    {"qft20/line20", Table::Test, 0xf39bbc2e917ad789ULL, 0x4ef5f55f262c4efcULL},
    {"random200/line20", Table::Test, 0xbb92d329e5cc7adcULL, 0x14db2976998d5d72ULL},
    {"qv20d6/line20", Table::Test, 0xa91c41cd201eca2bULL, 0xf50b52c99983628bULL},
    {"qft27/hh27", Table::Test, 0xf5301897e8fa1227ULL, 0xaabe022acc1c641fULL},
    {"random270/hh27", Table::Test, 0x3463171f9ac3a441ULL, 0x289f645f33906060ULL},
    {"qv27d8/hh27", Table::Test, 0xad855f7e18cb1965ULL, 0x359335b4fbee895fULL},
    {"qft40/hh127", Table::Test, 0x435a3f8fd13e4641ULL, 0xa3d9e0666cc7434fULL},
    {"random400/hh127", Table::Test, 0x0eb7ad67f25e7ba1ULL, 0x3399e1be3ad4f2d8ULL},
    {"qv127d3/hh127", Table::Test, 0x09fe0d90908ec986ULL, 0xbd1216a9e9eb6451ULL},
    {"mixed300/random12", Table::Test, 0xf18fd872952f2b69ULL, 0x3ac1e3fa97250e45ULL},
    {"qft20/line20", Table::Sparse, 0xdc2e144f0c72a251ULL, 0x0a87f5915b066c1cULL},
    {"random200/line20", Table::Sparse, 0x7c519f7428ad1315ULL, 0xc89b0fdd2bd1fcc0ULL},
    {"qv20d6/line20", Table::Sparse, 0x96c7a62668b17f03ULL, 0x38144defee8f37d1ULL},
    {"qft27/hh27", Table::Sparse, 0x41ba6406ee0cc563ULL, 0xf38de1a9b55f88f3ULL},
    {"random270/hh27", Table::Sparse, 0x28555d6944531f15ULL, 0x7f200e3589f16293ULL},
    {"qv27d8/hh27", Table::Sparse, 0xb7fb5fc3d0f96d0fULL, 0x94853a9ad3cd7d70ULL},
    {"qft40/hh127", Table::Sparse, 0xdbf5bb1667795341ULL, 0x8c870821bc5180b1ULL},
    {"random400/hh127", Table::Sparse, 0xcfb35b8a17368ffeULL, 0xf63de2959920a198ULL},
    {"qv127d3/hh127", Table::Sparse, 0x1d6f253f66ee8ce8ULL, 0x211f54740678503eULL},
    {"mixed300/random12", Table::Sparse, 0xe1796eba211271f3ULL, 0x482f660d9384030bULL},
    {"qft20/line20", Table::Dense, 0xe93e1ed9d4d9259dULL, 0x2ac2170eb974a83cULL},
    {"random200/line20", Table::Dense, 0xb91d424c1cc809b8ULL, 0xb43658eec1255ae9ULL},
    {"qv20d6/line20", Table::Dense, 0xd593b1cb629f8babULL, 0x278056ea3cd26187ULL},
    {"qft27/hh27", Table::Dense, 0x34cc46aff82a0e1bULL, 0x917e3a355e22a80bULL},
    {"random270/hh27", Table::Dense, 0x215f5f82267857f9ULL, 0x7952f6d210c37a96ULL},
    {"qv27d8/hh27", Table::Dense, 0x926341b4b97a0c91ULL, 0x80fb67245eb82f56ULL},
    {"qft40/hh127", Table::Dense, 0x53f3fc6ab6d9157dULL, 0xedeb594cf3e29105ULL},
    {"random400/hh127", Table::Dense, 0xd6532709f3d155a4ULL, 0x7255b88ea107371cULL},
    {"qv127d3/hh127", Table::Dense, 0x758962626b480277ULL, 0xee6246efdcb3f197ULL},
    {"mixed300/random12", Table::Dense, 0xd3304c719e90df19ULL, 0xfd97cb131347d956ULL},
    {"qft20/line20", Table::Shipped, 0x24a24f94894995a8ULL, 0x020418343a3cf3fdULL},
    {"random200/line20", Table::Shipped, 0x92de138ed960038cULL, 0x927affe6142a12ceULL},
    {"qv20d6/line20", Table::Shipped, 0xa91c41cd201eca2bULL, 0xf50b52c99983628bULL},
    {"qft27/hh27", Table::Shipped, 0xc08e8d2794cf39a3ULL, 0xa6079693fa4f1de5ULL},
    {"random270/hh27", Table::Shipped, 0x7cd329441200f75dULL, 0xcedebecc6bfb0443ULL},
    {"qv27d8/hh27", Table::Shipped, 0xad855f7e18cb1965ULL, 0x359335b4fbee895fULL},
    {"qft40/hh127", Table::Shipped, 0x093c8b8a61b62c8eULL, 0x1116a566bc6e3d5eULL},
    {"random400/hh127", Table::Shipped, 0x9fe5b7f2c52d413dULL, 0xcb24b711e8eced4bULL},
    {"qv127d3/hh127", Table::Shipped, 0x60265ef99b6685c9ULL, 0x2b23f8e23d362faaULL},
    {"mixed300/random12", Table::Shipped, 0x3e0587e8d80441bdULL, 0x13470d5d6c0fa100ULL},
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
