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
    // The FNV-1a offset basis, so a fingerprint of nothing is this number and not 0.
    std::uint64_t h = 0xcbf29ce484222325ULL;
    // Feeds all eight bytes, lowest first, whatever the byte order of the machine: 0x0102 goes in
    // as 0x02, 0x01 and six zeros. The product wraps modulo 2^64, as the hash intends.
    void add(std::uint64_t x) {
        for (int i = 0; i < 8; ++i, x >>= 8) {
            h ^= x & 0xff;
            h *= 0x100000001b3ULL;
        }
    }
    // The length goes in first so that neighbouring vectors cannot run together: {1}, {2, 3} feeds
    // 1 1 2 2 3, while {1, 2}, {3} feeds 2 1 2 1 3.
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

// Hashes the bit patterns, not the values, so any changed bit counts, even 0.0 against -0.0. The
// memcpy reads the bits without breaking the aliasing rules.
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

// Seven rows of qubits joined by 24 bridge qubits. The rows hold 14 + 5 * 15 + 14 = 103 qubits,
// and the bridges bring the total to 127.
TestDevice heavy_hex_127() {
    CouplingMap c;
    // Half-open ranges: {0, 14} is the chain of qubits 0 to 13, with 13 couplings.
    const std::pair<int, int> rows[] = {{0, 14}, {18, 33}, {37, 52}, {56, 71}, {75, 90}, {94, 109}, {113, 127}};
    for (auto [b, e] : rows) {
        for (int q = b; q + 1 < e; ++q) c.emplace_back(q, q + 1);
    }
    // Each entry is the bridge qubit, its neighbour in the row before and its neighbour in the row
    // after: {14, 0, 18} adds the couplings (0, 14) and (14, 18).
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

// Each pair of qubits meets once, lower index first, which makes n(n - 1)/2 operations: 190 for n
// = 20 and 780 for n = 40.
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
        // The first qubit is drawn in a statement of its own. With both draws among the arguments
        // of one call, their order would be up to the compiler, and so would the recorded circuit.
        const auto a = rng.below(n);
        out.push_back(cx(a, (a + 1 + rng.below(n - 1)) % n));
    }
    return out;
}

// Each layer pairs the qubits at random and puts three CNOTs of alternating direction on each
// pair, which together act as a SWAP. With n = 20 and depth 6 that is 10 * 3 * 6 = 180 operations.
std::vector<PyOperation> quantum_volume_like(std::uint64_t n, std::uint64_t depth, std::uint64_t seed) {
    Rng rng(seed);
    std::vector<PyOperation> out;
    std::vector<std::uint64_t> perm(n);
    for (std::uint64_t d = 0; d < depth; ++d) {
        // Starting again from the identity makes a layer's pairing depend on its own shuffle
        // alone, not on the order the last layer left.
        for (std::uint64_t i = 0; i < n; ++i) perm[i] = i;
        rng.shuffle(perm.begin(), perm.end());
        // With odd n the last entry of the permutation has no partner and sits the layer out: 27
        // qubits give 13 pairs.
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
        // Draws of 7 and 8 turn into codes 10 to 14, so the circuit holds just the codes 0 to 6
        // and 10 to 14. Code 8 itself would be refused by the router.
        if (code == 7 || code == 8) code = 10 + rng.below(5);
        const auto a = rng.below(n);
        // Codes 5 and 6 name the same qubit twice and skip the last draw, so an operation takes
        // two to four draws. Changing that number changes every operation after it.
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
        // A chosen weight takes a second draw, which shifts it by at most 0.001 either way: a draw
        // of 0.75 adds 0.0005. The sequence of draws therefore depends on the fraction too.
        if (rng.unit_f32() < fraction) t[i] += (rng.unit_f32() - 0.5f) * 2e-3f;
    }
    return t;
}

const std::vector<float>& sparse_noisy_table() {
    // Built on the first call and kept until the program ends, which matters because table_of
    // hands out a span into it. The fraction 0.1 stays below the quarter at which the policy turns
    // dense.
    static const std::vector<float> t = noisy_table(0.1, 97);
    return t;
}

const std::vector<float>& dense_noisy_table() {
    // A fraction of 1.0 touches the whole first layer, so these rows cover the dense path.
    static const std::vector<float> t = noisy_table(1.0, 98);
    return t;
}

// ---- the cases ----

struct Case {
    // Golden rows find their case by this name, so names must be unique, and renaming a case means
    // renaming its rows.
    const char* name;
    // Plain function pointers: devices and circuits are built when a case runs, and lambdas
    // without captures convert to them.
    TestDevice (*device)();
    std::vector<PyOperation> (*circuit)();
};

TestDevice line20() { return testing::line_device(20); }
TestDevice ring_with_chords12() {
    // The fixed seed gives the same device on each call, which is needed because both fingerprints
    // build their own.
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

// The order of the enumerators is also the index into the names in table_name.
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
    // Reached only for a value outside the enumerators; the switch covers all four.
    return {};
}
const char* table_name(Table t) {
    // Must follow the order of the enum and its exact spelling, since the printed rows are pasted
    // back as Table::name.
    constexpr const char* kNames[] = {"Test", "Sparse", "Dense", "Shipped"};
    return kNames[static_cast<int>(t)];
}

const ErrorMap kNoErrors;
// A run's values for these metrics go into the fingerprint, so adding, dropping or reordering
// names changes the recorded numbers.
const std::vector<std::string> kNames = {"n_cnots", "layers"};

/// Fingerprint of single runs with seeds 1..3, with and without absorbing leading SWAPs.
std::uint64_t single_runs(const Case& c, std::span<const float> table) {
    const TestDevice td = c.device();
    const Device device(td.coupling, td.dists, td.n);
    const std::vector<Operation> ops = py_to_native(c.circuit());
    const CompiledPolicy compiled(RoutingPolicy::from_table(table));
    // Built once and lent to all six runs by pointer, so it has to outlive them and no run may
    // alter it.
    const TwoQubitDAG input = input_dag(ops, static_cast<std::uint32_t>(td.n));
    Fingerprint f;
    for (const bool absorb : {false, true}) {
        for (std::uint64_t seed = 1; seed <= 3; ++seed) {
            // A new generator for each run: both absorb settings see the same three seeds, and one
            // run's draws cannot shift the next.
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
            // Catches a change that draws more or fewer random numbers yet happens to give the
            // same circuit.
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
    // Both calls share this generator, so the transpile starts where route left it, and an extra
    // draw in route shows up in everything after it.
    Rng rng(42);
    add(router.route(circuit, 8, td.coupling, td.dists, kNoErrors, kNames, td.n, rng).value());
    std::vector<std::vector<std::uint64_t>> layouts(1, std::vector<std::uint64_t>(td.n));
    // The one shot starts from the reversed layout: on 12 qubits entry 0 is 11 and entry 11 is 0.
    for (std::uint64_t i = 0; i < td.n; ++i) layouts[0][i] = td.n - 1 - i;
    // Two runs, three inner iterations, one outer iteration and one shot. The 1000 seconds must
    // not run out, as the result would then depend on the speed of the machine.
    const Result<RoutedCircuit> t =
        router.transpile(circuit, 2, 3, 1, 1, layouts, td.coupling, td.dists, kNoErrors, kNames, td.n, 1000, rng);
    EXPECT_TRUE(t.ok());
    // After a failure there is no circuit to add; the expectation above has already failed the
    // test, and the remaining fields are still hashed.
    if (t.ok()) add(t.value());
    f.add(rng.next_u64());
    return f.h;
}

// One recorded row: single belongs to single_runs and service to service_calls, for the named case
// with the given table.
struct Golden {
    const char* name;
    Table table;
    std::uint64_t single, service;
};

// The shipped table's fingerprint when its rows below were recorded; another table
// (retrained) skips them until they are re-recorded.
constexpr std::uint64_t kShippedTable = 0x79c6d316be300bc5ULL;

// Ten cases for each of four tables. The qv20d6/line20 and qv27d8/hh27 rows are the same under
// Test and Shipped: both tables lead to the same routes and draws there.
const Golden kGolden[] = {
    {"qft20/line20", Table::Test, 0x283de7a4f52039a5ULL, 0x96400fdea8ebc69cULL},
    {"random200/line20", Table::Test, 0x1b683a331c38d1e6ULL, 0xe3252f2872a79cbeULL},
    {"qv20d6/line20", Table::Test, 0x52189c5e7d9bb7dbULL, 0x771d759b94f05ac6ULL},
    {"qft27/hh27", Table::Test, 0x04075e1b0581883bULL, 0xc1743d6780fe5b2bULL},
    {"random270/hh27", Table::Test, 0x2d96913163ae976dULL, 0x2b750ddbe0ff1f6eULL},
    {"qv27d8/hh27", Table::Test, 0x9ad8a13bae09bb77ULL, 0x5b55f719278b2d3eULL},
    {"qft40/hh127", Table::Test, 0x3244f25f63ffcf7eULL, 0xb21a1beb587f7bc0ULL},
    {"random400/hh127", Table::Test, 0xad6623e1e02013ecULL, 0x8596ea1a278f3e40ULL},
    {"qv127d3/hh127", Table::Test, 0x1cf24bbd3325e98aULL, 0x3c27a67d0d42a7b3ULL},
    {"mixed300/random12", Table::Test, 0x81d71f3d9117bb0dULL, 0x99a563279be072e8ULL},
    {"qft20/line20", Table::Sparse, 0xb9d59f912be65499ULL, 0xe4bb3d824a155c9cULL},
    {"random200/line20", Table::Sparse, 0xe66e1d7a31fa7540ULL, 0x569efc0cdf9d71aeULL},
    {"qv20d6/line20", Table::Sparse, 0x33368c078cfaadfbULL, 0x2cb74856c6b2bed0ULL},
    {"qft27/hh27", Table::Sparse, 0x40f1a21bfff6f09bULL, 0xf0e49b8091feb5e6ULL},
    {"random270/hh27", Table::Sparse, 0x5d263c235c7701e1ULL, 0x3b1347baa94c50dcULL},
    {"qv27d8/hh27", Table::Sparse, 0x6c9d897d77d9703dULL, 0x88ba7126638196afULL},
    {"qft40/hh127", Table::Sparse, 0xf6c01a8ba3880a15ULL, 0x91ceac26f87cb28bULL},
    {"random400/hh127", Table::Sparse, 0xa893c9aa129ee72cULL, 0xbe3a18045cb6e3afULL},
    {"qv127d3/hh127", Table::Sparse, 0x65f97e64281ece8eULL, 0x3e2709f3da80d101ULL},
    {"mixed300/random12", Table::Sparse, 0xf4bb7c3bebc0af37ULL, 0x9b56afdd333b6c7cULL},
    {"qft20/line20", Table::Dense, 0x70ed28657db81fd5ULL, 0xe40c644411a87dfcULL},
    {"random200/line20", Table::Dense, 0x4b5a289447f5e364ULL, 0x21eea55d1a83eb9cULL},
    {"qv20d6/line20", Table::Dense, 0xf35d0587eff05cebULL, 0x92de7d6eee289d1dULL},
    {"qft27/hh27", Table::Dense, 0x9562edc14d97d2abULL, 0x061294af4c752838ULL},
    {"random270/hh27", Table::Dense, 0xa7cbb2473a6bd775ULL, 0x86680b9db422183eULL},
    {"qv27d8/hh27", Table::Dense, 0x620441e6bf30b230ULL, 0x0ccb745ba7597d58ULL},
    {"qft40/hh127", Table::Dense, 0xc5be95dc59321b87ULL, 0xa9ba7aa05a82eb86ULL},
    {"random400/hh127", Table::Dense, 0x2421d102e9c97e8eULL, 0x402f4be6f1e4dfe9ULL},
    {"qv127d3/hh127", Table::Dense, 0x1e8ff615ccb7ed3dULL, 0xbf0383c72d559b46ULL},
    {"mixed300/random12", Table::Dense, 0x197bed8d5c79534cULL, 0x1024bb5ca6f8d2d0ULL},
    {"qft20/line20", Table::Shipped, 0x0bfb21aaad1fcd3cULL, 0x8159595e180bee5dULL},
    {"random200/line20", Table::Shipped, 0xd84c00bdc1f6179eULL, 0x4931493752b6cf8fULL},
    {"qv20d6/line20", Table::Shipped, 0x52189c5e7d9bb7dbULL, 0x771d759b94f05ac6ULL},
    {"qft27/hh27", Table::Shipped, 0xb541773115973c70ULL, 0x8ad33c755adca1beULL},
    {"random270/hh27", Table::Shipped, 0xce5d9c61f1feb48bULL, 0xf66014e1df944783ULL},
    {"qv27d8/hh27", Table::Shipped, 0x9ad8a13bae09bb77ULL, 0x5b55f719278b2d3eULL},
    {"qft40/hh127", Table::Shipped, 0x3370644603a38b62ULL, 0xbda729afbf7b41deULL},
    {"random400/hh127", Table::Shipped, 0x150992b9247b5f8aULL, 0xb393597cce3d3db2ULL},
    {"qv127d3/hh127", Table::Shipped, 0xc8db06e6de6c716fULL, 0x693a605f3dc61445ULL},
    {"mixed300/random12", Table::Shipped, 0x50b26b6a42875494ULL, 0x465b2b665a0f36ecULL},
};

// It is enough that the variable exists; its value is not looked at, so 0 turns printing on as
// well.
bool printing() { return std::getenv("VESTREL_GOLDEN_PRINT") != nullptr; }

TEST(RoutingGolden, SeededRunsRouteAsRecorded) {
    if (printing()) {
        std::printf("constexpr std::uint64_t kShippedTable = 0x%016llxULL;\n",
                    static_cast<unsigned long long>(table_fingerprint(routing_policy_table())));
        // Tables outside and cases inside, which is the order of the rows in kGolden, so the
        // output can replace them as it stands.
        for (const Table t : kTables) {
            for (const Case& c : kCases) {
                std::printf("    {\"%s\", Table::%s, 0x%016llxULL, 0x%016llxULL},\n", c.name,
                            table_name(t),
                            static_cast<unsigned long long>(single_runs(c, table_of(t))),
                            static_cast<unsigned long long>(service_calls(c, table_of(t))));
            }
        }
        // Printing compares nothing with the recorded rows.
        return;
    }
    const bool shipped_recorded = table_fingerprint(routing_policy_table()) == kShippedTable;
    ASSERT_GT(std::size(kGolden), 0u);
    // Goes through the recorded rows, not the cases, so a new case is checked only once it has
    // rows here.
    for (const Golden& g : kGolden) {
        // A changed shipped table leaves out its own ten rows; the other thirty are still
        // compared.
        if (g.table == Table::Shipped && !shipped_recorded) continue;
        const Case* c = nullptr;
        for (const Case& k : kCases) {
            // Comparing as std::string looks at the characters; == on two const char pointers
            // would compare addresses.
            if (std::string(k.name) == g.name) c = &k;
        }
        // Ends the test on a row whose name matches no case, before the null pointer is used
        // below.
        ASSERT_NE(c, nullptr) << g.name;
        SCOPED_TRACE(std::string(g.name) + " with the " + table_name(g.table) + " table");
        EXPECT_EQ(single_runs(*c, table_of(g.table)), g.single);
        EXPECT_EQ(service_calls(*c, table_of(g.table)), g.service);
    }
    // The skip comes last because GTEST_SKIP returns at once: placed earlier, it would leave the
    // rows of the other tables unchecked.
    if (!shipped_recorded) GTEST_SKIP() << "the shipped policy table changed: its rows need re-recording";
}

}  // namespace
}  // namespace vestrel
