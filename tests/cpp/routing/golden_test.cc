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
    {"qft20/line20", Table::Test, 0x4983e8cbe055abe5ULL, 0x3e7e86fba7e79e3cULL},
    {"random200/line20", Table::Test, 0x2bce303e03a7b874ULL, 0x414d988328fb54f7ULL},
    {"qv20d6/line20", Table::Test, 0xbc78e606172fd7afULL, 0xe78365b693557884ULL},
    {"qft27/hh27", Table::Test, 0xc07ee12f673a6d77ULL, 0xe7f1f979a3459eb9ULL},
    {"random270/hh27", Table::Test, 0x053e4d2c777be23dULL, 0xff79e1b993e8a806ULL},
    {"qv27d8/hh27", Table::Test, 0x5dd8b035189ef5deULL, 0x2c747881b7799f00ULL},
    {"qft40/hh127", Table::Test, 0x67e4e82e572bbaafULL, 0x4d4b747b29ef1000ULL},
    {"random400/hh127", Table::Test, 0x50f8a1faf705143cULL, 0xccc9ad4a036b8788ULL},
    {"qv127d3/hh127", Table::Test, 0x16d52c609a4674adULL, 0xec3438e07346e8bdULL},
    {"mixed300/random12", Table::Test, 0x082f8ef2f1158475ULL, 0x2b0da6d7fccff24eULL},
    {"qft20/line20", Table::Sparse, 0x43bcce89d20e28edULL, 0x3e7e86fba7e79e3cULL},
    {"random200/line20", Table::Sparse, 0x02bd418d024db4e1ULL, 0x3c055b29c4384e7cULL},
    {"qv20d6/line20", Table::Sparse, 0x7fd9664b2d56cd3fULL, 0x064fdda27ac0812cULL},
    {"qft27/hh27", Table::Sparse, 0x8fb153fb143191b3ULL, 0x674960e9e41278a0ULL},
    {"random270/hh27", Table::Sparse, 0x9ee0f3ed17b96895ULL, 0x889be795a04706f7ULL},
    {"qv27d8/hh27", Table::Sparse, 0xdaf68e09b0b8f222ULL, 0x4f5b70e30940da5bULL},
    {"qft40/hh127", Table::Sparse, 0x42bcbd4bd5f40549ULL, 0x50c91e9e54eed582ULL},
    {"random400/hh127", Table::Sparse, 0xae7d8f04dd76a438ULL, 0xb567bdc1621fb4fbULL},
    {"qv127d3/hh127", Table::Sparse, 0xc2b57486361c574aULL, 0x3ea4c367c5991762ULL},
    {"mixed300/random12", Table::Sparse, 0x4f203e564fdab737ULL, 0x54009ec97bf6df3cULL},
    {"qft20/line20", Table::Dense, 0xaa81af3291437191ULL, 0x3e7e86fba7e79e3cULL},
    {"random200/line20", Table::Dense, 0x5d8c5ccf8e576048ULL, 0xacb9258aa019a512ULL},
    {"qv20d6/line20", Table::Dense, 0xcc9bb21b8ae98127ULL, 0x2888ccf8350dc74aULL},
    {"qft27/hh27", Table::Dense, 0x0118b059faf2a9bfULL, 0x97ed3e3f5f111c2fULL},
    {"random270/hh27", Table::Dense, 0xd2b23723c15c73b9ULL, 0xa86e7478d3835d8bULL},
    {"qv27d8/hh27", Table::Dense, 0xdc838a194623eff6ULL, 0xf1535e0f2aac9aceULL},
    {"qft40/hh127", Table::Dense, 0x37509f1c213e2347ULL, 0x4339d93eb66f5b5cULL},
    {"random400/hh127", Table::Dense, 0xfc283650099f58d3ULL, 0xbfb1dfe629da0a59ULL},
    {"qv127d3/hh127", Table::Dense, 0xd1dbab8e35697421ULL, 0x7eee1ff671e40905ULL},
    {"mixed300/random12", Table::Dense, 0xe431f07790a08763ULL, 0x47546336b863b62fULL},
    {"qft20/line20", Table::Shipped, 0x2575c58cc15feb62ULL, 0x83a67cf6636f54beULL},
    {"random200/line20", Table::Shipped, 0xe29c768653a11580ULL, 0x36109488f0a2362bULL},
    {"qv20d6/line20", Table::Shipped, 0xbc78e606172fd7afULL, 0xe78365b693557884ULL},
    {"qft27/hh27", Table::Shipped, 0x43fb04ad0a9121a4ULL, 0x25999efd59777710ULL},
    {"random270/hh27", Table::Shipped, 0xef2ef2431bf13e8cULL, 0x85307a3e836c64bfULL},
    {"qv27d8/hh27", Table::Shipped, 0x5dd8b035189ef5deULL, 0x2c747881b7799f00ULL},
    {"qft40/hh127", Table::Shipped, 0x075cead07bd4586cULL, 0x3908718bdd884fbbULL},
    {"random400/hh127", Table::Shipped, 0x3b2ee1b3b1dab431ULL, 0x22a82a54c3dbd0deULL},
    {"qv127d3/hh127", Table::Shipped, 0x2e1d45c843abb4bcULL, 0x31260f3a899ac4d3ULL},
    {"mixed300/random12", Table::Shipped, 0xc7cede8d770206c1ULL, 0x96a0e5da27a58650ULL},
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
