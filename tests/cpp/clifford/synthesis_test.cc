// CliffordSynthesis rollouts on hand-built lookup networks: an exact oracle for two
// qubits, fixed answers for the edge cases, and the failure paths.
#include "clifford/synthesis.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "clifford/clifford.h"
#include "clifford/fixture_models.h"
#include "common/error.h"
#include "fixtures/replay.h"

namespace vestrel {
namespace {

using Cells = std::vector<std::uint64_t>;
using fixtures::apply_columns;
using fixtures::LookupTable;

// Joined with "/", the model name and ".safetensors" to key the file table, and also passed to the
// service as its models path, so the two must agree for a model to be found.
constexpr std::string_view kPath = "/test/clifford";

// Two qubits on a line: h and s on each, cx both ways. The swap symmetry exchanges the
// qubits: cell (r, c) is seen at (1 - r, 1 - c), and ops map to their mirror images.
const std::vector<ActionGateEntry> kActGates2 = {{"h", {0}}, {"h", {1}},     {"s", {0}},
                                                 {"s", {1}}, {"cx", {0, 1}}, {"cx", {1, 0}}};
// Parallel to kActGates2, entry by entry: a network output a means kOps2[a], and output 6, one
// past the end, is the no-move answer.
const std::vector<Op> kOps2 = {Op::h(0), Op::h(1), Op::s(0), Op::s(1), Op::cx(0, 1), Op::cx(1, 0)};
// Cells are stored row by row, so (r, c) sits at 2r + c and its mirror image at 3 - (2r + c). Cell
// (0, 1) at index 1 is therefore seen at index 2, which is why the swap is the list reversed.
const Permutation kIdentity4 = {0, 1, 2, 3}, kSwap4 = {3, 2, 1, 0};
// Indexed by network output. In the swapped view an answer of 0, h on qubit 0, has to be played as
// op 1, h on qubit 1, and 4, cx(0, 1), as 5, cx(1, 0).
const Permutation kActIdentity = {0, 1, 2, 3, 4, 5}, kActSwap = {1, 0, 3, 2, 5, 4};

// The defaults describe a working two-qubit model with the identity as its one symmetry, so a test
// overrides just what it is about. The bytes have no usable default and must be filled in before
// make_service.
struct ModelSpec {
    std::string name = "m";
    std::uint64_t qubits = 2;
    std::vector<ActionGateEntry> act_gates = kActGates2;
    std::vector<Permutation> valid_perms = {kIdentity4};
    std::vector<Permutation> act_perms = {kActIdentity};
    std::uint64_t steps = 20;
    std::vector<std::uint8_t> bytes;
};

// Goes through the constructor that reads descriptions and files, and expects no reported line and
// exactly one model. A fixture that is malformed on purpose must therefore still load, and its
// fault can show only once a rollout runs.
CliffordSynthesis make_service(const ModelSpec& fixture) {
    const std::string path = std::string(kPath) + "/" + fixture.name + ".safetensors";
    const std::vector<ModelFile> files = {{path, fixture.bytes}};
    const ModelDescriptions info = {{{"model_name", fixture.name},
                                     {"qubits", std::to_string(fixture.qubits)},
                                     {"default_n_steps", std::to_string(fixture.steps)}}};
    std::vector<std::string> lines;
    CliffordSynthesis service(info, {{fixture.name, fixture.act_gates}}, {{fixture.name, fixture.valid_perms}},
                              {{fixture.name, fixture.act_perms}}, std::string(kPath), files,
                              [&](std::string_view line) { lines.emplace_back(line); });
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(lines.empty()) << lines.front();
    EXPECT_EQ(service.models().size(), 1u);
    return service;
}

// Ops act in the order listed. On columns each one multiplies from the right, on rows from the
// left, so rows with {a, b} turn T into b a T.
Cells with(Cells cells, std::initializer_list<Op> ops, bool rows) {
    CliffordTableau t(std::move(cells));
    for (const Op& op : ops) rows ? t.apply_on_rows(op) : t.apply_on_columns(op);
    return {t.cells().begin(), t.cells().end()};
}

// Returns the marker text when nothing is thrown, so callers can tell that from an error with an
// unexpected message. Exceptions of other types pass through and fail the test.
std::string internal_error(auto&& f) {
    try {
        f();
    } catch (const InternalError& e) {
        return e.what();
    }
    return "<no InternalError>";
}

// Distance to the identity of every two-qubit tableau under the six ops (all involutions,
// so the distance of T equals that of its inverse and of its mirror image).
std::map<Cells, std::uint64_t> distances() {
    // Breadth-first search from the identity. The queue is first in, first out, so a tableau is
    // first reached along a shortest path, and emplace refuses later, longer ones.
    std::map<Cells, std::uint64_t> dist = {{identity_cells(2), 0}};
    std::deque<Cells> queue = {identity_cells(2)};
    while (!queue.empty()) {
        // Copied, not referenced, because pop_front destroys the element while t is still needed
        // below.
        const Cells t = queue.front();
        queue.pop_front();
        for (const Op& op : kOps2) {
            Cells next = with(t, {op}, false);
            if (dist.emplace(next, dist[t] + 1).second) queue.push_back(next);
        }
    }
    return dist;
}

// The oracle: every non-identity tableau maps to the first op that brings it closer.
TEST(CliffordSynthesis, OracleSolvesEveryTwoQubitClifford) {
    const auto dist = distances();
    // Reaching all 720 also shows that the six ops generate the whole group, so the oracle has an
    // answer for every tableau.
    ASSERT_EQ(dist.size(), 720u);  // |Sp(4, 2)|
    LookupTable<Cells> table;
    std::uint64_t longest = 0;
    for (const auto& [t, d] : dist) {
        longest = std::max(longest, d);
        // The identity needs no entry, as a rollout on it ends before asking the network. Skipping
        // it also keeps the unsigned d - 1 below from wrapping around.
        if (d == 0) continue;
        for (std::uint64_t a = 0; a < kOps2.size(); ++a) {
            // The search guarantees at least one neighbour at distance d - 1. The break keeps the
            // lowest such op, so each tableau enters the table once.
            if (dist.at(with(t, {kOps2[a]}, false)) == d - 1) {
                table.push_back({t, a});
                break;
            }
        }
    }
    ModelSpec fixture;
    // With both symmetries and both views in play the network may be shown T, its inverse or their
    // mirror images. All of these have the same distance, so an answer that shortens one shortens
    // T as well.
    fixture.valid_perms = {kIdentity4, kSwap4};
    fixture.act_perms = {kActIdentity, kActSwap};
    fixture.steps = longest;  // at most longest + 1 steps are needed: the oracle never waits
    fixture.bytes = fixtures::clifford_lookup_model(2, 7, table, 6);
    const CliffordSynthesis service = make_service(fixture);

    const std::uint64_t seed = 2024;
    Rng rng(seed);
    for (const auto& [t, d] : dist) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " tableau " + ::testing::PrintToString(t));
        const auto result = service.synthesize("m", t, rng);
        ASSERT_TRUE(result.ok()) << result.error();
        // Each step must bring the tableau exactly one closer whatever was drawn, so the length
        // equals the distance. A wrongly mapped op or view would give a longer circuit or none.
        EXPECT_EQ(result.value().size(), d);
        EXPECT_EQ(apply_columns(t, result.value()), identity_cells(2));
        for (const Gate& g : result.value()) EXPECT_EQ(g.parameter, (std::pair<std::uint64_t, std::int8_t>{0, 0}));
    }
    // The last key of the map serves as an arbitrary unsolved tableau for a run of several
    // rollouts.
    const auto best = service.run("m", 5, dist.rbegin()->first, rng);
    ASSERT_TRUE(best.ok());
    EXPECT_EQ(apply_columns(dist.rbegin()->first, best.value()), identity_cells(2));
}

// The coins of the first four steps when each step draws below(1) and then a coin.
std::vector<bool> coins(std::uint64_t seed, int steps) {
    Rng rng(seed);
    std::vector<bool> result;
    for (int i = 0; i < steps; ++i) {
        // The value is always 0, but the call stands for the choice among one symmetry and keeps
        // the coins lined up with those a rollout would draw.
        rng.below(1);
        result.push_back(rng.coin());
    }
    return result;
}

TEST(CliffordSynthesis, InverseViewGatesEnterReversed) {
    // Steps g1 (direct), h1 (inverse), g2 (direct), h2 (inverse) reduce T0 when
    // h2 h1 T0 g1 g2 = I, i.e. T0 = h1 h2 g2 g1 (every op is an involution).
    const Op g1 = Op::h(0), h1 = Op::s(1), g2 = Op::cx(0, 1), h2 = Op::h(1);
    // Row ops multiply from the left, so {g1, g2} builds g2 g1 and {h2, h1} then gives h1 h2 g2
    // g1, the T0 derived above.
    const Cells t0 = with(with(identity_cells(2), {g1, g2}, true), {h2, h1}, true);
    // The tableau after each step: T1 = T0 g1, T2 = h1 T0 g1 and T3 = h1 T0 g1 g2, which equals
    // h2. The last row op turns that into the identity. A step in the inverse view acts on rows
    // because the inverse of h T is the inverse of T times h.
    const Cells t1 = with(t0, {g1}, false);
    const Cells t2 = with(t1, {h1}, true);
    const Cells t3 = with(t2, {g2}, false);
    // Position of cell (c, r) for each cell (r, c) of the 2 by 2 list: the off-diagonal indices 1
    // and 2 trade places.
    const auto transpose = std::vector<std::uint64_t>{0, 2, 1, 3};
    auto index = [](const Op& op) {
        // An op missing from kOps2 would yield 6, the no-move output, so only ops of that list may
        // be looked up.
        return static_cast<std::uint64_t>(std::find(kOps2.begin(), kOps2.end(), op) - kOps2.begin());
    };
    // What the network sees at each step: T0, inverse of T1, T2, inverse of T3.
    const LookupTable<Cells> table = {{t0, index(g1)},
                                      {inverse_cells(t1, transpose), index(h1)},
                                      {t2, index(g2)},
                                      {inverse_cells(t3, transpose), index(h2)}};
    // Two equal keys would ask the network for two different answers to one input, so the four
    // views have to be distinct.
    for (std::size_t i = 0; i < table.size(); ++i)
        for (std::size_t j = 0; j < i; ++j) ASSERT_NE(table[i].first, table[j].first);
    ModelSpec fixture;
    fixture.bytes = fixtures::clifford_lookup_model(2, 7, table, 6);
    const CliffordSynthesis service = make_service(fixture);

    // Finds a seed whose first four coins are direct, inverse, direct, inverse, since a rollout
    // cannot be told which views to use. The replay in coins holds only while the model has a
    // single symmetry.
    std::uint64_t seed = 0;
    while (coins(seed, 4) != std::vector<bool>{false, true, false, true}) ++seed;
    Rng rng(seed);
    const auto result = service.synthesize("m", t0, rng);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value(), (std::vector<Gate>{from_op_to_gate(g1), from_op_to_gate(g2), from_op_to_gate(h2),
                                                 from_op_to_gate(h1)}));
    EXPECT_EQ(apply_columns(t0, result.value()), identity_cells(2));
}

TEST(CliffordSynthesis, IdentityDrawsNothing) {
    ModelSpec fixture;
    fixture.bytes = fixtures::clifford_constant_model(2, 7, 0);
    const CliffordSynthesis service = make_service(fixture);
    // Two generators with one seed: if their next values agree after the call, the rollout drew
    // nothing. The network would answer H(0), so a step taken by mistake would also leave a gate
    // in the circuit.
    Rng rng(5), untouched(5);
    const auto result = service.synthesize("m", {9, 0, 0, 9}, rng);
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result.value().empty());
    EXPECT_EQ(rng.next_u64(), untouched.next_u64());
}

TEST(CliffordSynthesis, StepLimitAllowsOneMoreStep) {
    // Always H(0), step limit 0: one step.
    ModelSpec fixture;
    fixture.steps = 0;
    fixture.bytes = fixtures::clifford_constant_model(2, 7, 0);
    const CliffordSynthesis service = make_service(fixture);
    Rng rng(1);
    // H(0) alone is its own inverse, so the one permitted step solves it whichever view the coin
    // picks.
    const Cells one_away = with(identity_cells(2), {Op::h(0)}, false);
    const auto solved = service.synthesize("m", one_away, rng);
    ASSERT_TRUE(solved.ok());
    EXPECT_EQ(solved.value(), std::vector<Gate>{from_op_to_gate(Op::h(0))});
    // This tableau is H S on qubit 0. One more H gives H S H in the direct view and S in the
    // inverse view, neither of them the identity, so the single step is used up and the rollout
    // fails.
    const auto failed = service.synthesize("m", with(one_away, {Op::s(0)}, false), rng);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "Solution not found in clifford synthesis");
}

TEST(CliffordSynthesis, NoMoveOutputCountsAsAStep) {
    ModelSpec fixture;
    fixture.steps = 6;
    fixture.bytes = fixtures::clifford_constant_model(2, 7, 6);  // output 6 = len(ops)
    const CliffordSynthesis service = make_service(fixture);
    Rng rng(3), replay(3);
    // The off-diagonal 1 makes this differ from the identity {9, 0, 0, 9}, and since no move
    // changes it, the rollout runs to its limit of 6 + 1 = 7 steps.
    const auto result = service.synthesize("m", {9, 1, 0, 9}, rng);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Solution not found in clifford synthesis");
    // steps + 1 steps, each drawing a symmetry and then a coin.
    for (int i = 0; i < 7; ++i) {
        replay.below(1);
        replay.coin();
    }
    EXPECT_EQ(rng.next_u64(), replay.next_u64());
}

TEST(CliffordSynthesis, RunKeepsTheEarlierOfEqualCircuits) {
    // H on both qubits is its own mirror image: the network answers H(0) in whichever
    // view, so the symmetry decides which qubit goes first.
    const Cells hh = with(identity_cells(2), {Op::h(0), Op::h(1)}, false);
    const Cells h0 = with(identity_cells(2), {Op::h(0)}, false);
    const Cells h1 = with(identity_cells(2), {Op::h(1)}, false);
    ModelSpec fixture;
    fixture.valid_perms = {kIdentity4, kSwap4};
    fixture.act_perms = {kActIdentity, kActSwap};
    // Under the identity symmetry hh is answered with H(0). Under the swap hh looks the same, but
    // answer 0 is mapped to action 1, H(1). The other two entries then remove whichever H is left,
    // so both circuits have two gates and differ only in order.
    fixture.bytes = fixtures::clifford_lookup_model(2, 7, {{hh, 0}, {h0, 0}, {h1, 1}}, 6);
    const CliffordSynthesis service = make_service(fixture);

    int differing = 0;
    for (std::uint64_t seed = 0; seed < 50; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // Each rollout of run draws from a generator seeded by one draw from the caller's.
        Rng rng(seed), replay(seed);
        // The declarators are evaluated left to right, so first_rng gets the first seed, as the
        // first rollout of run does.
        Rng first_rng(replay.split_seed()), second_rng(replay.split_seed());
        const auto first = service.synthesize("m", hh, first_rng);
        const auto second = service.synthesize("m", hh, second_rng);
        ASSERT_TRUE(first.ok() && second.ok());
        // Counts the seeds on which the two rollouts disagree. The check after the loop needs at
        // least one, or the tie rule would never have been put to the test.
        differing += first.value() != second.value();
        const auto best = service.run("m", 2, hh, rng);
        ASSERT_TRUE(best.ok());
        EXPECT_EQ(best.value(), first.value());
    }
    EXPECT_GT(differing, 0);
}

TEST(CliffordSynthesis, ReportedFailures) {
    ModelSpec fixture;
    fixture.steps = 2;
    fixture.bytes = fixtures::clifford_constant_model(2, 7, 6);
    const CliffordSynthesis service = make_service(fixture);
    Rng rng(8);
    // Unknown model, whatever the cells hold.
    EXPECT_EQ(service.synthesize("other", {99, 1}, rng).error(), "Model other not found");
    EXPECT_EQ(service.run("other", 3, {99, 1}, rng).error(), "Model other not found");
    // Zero runs fail even for the identity, because no rollout exists to return its empty circuit.
    EXPECT_EQ(service.run("m", 0, {9, 0, 0, 9}, rng).error(), "No solution found in 0 clifford synthesis runs.");
    EXPECT_EQ(service.run("m", 4, {9, 1, 0, 9}, rng).error(), "No solution found in 4 clifford synthesis runs.");
    // This network never makes a move, yet the identity succeeds with an empty circuit because it
    // needs no step.
    EXPECT_TRUE(service.run("m", 1, {9, 0, 0, 9}, rng).value().empty());

    // Built straight from an empty map of records, with no descriptions or files, and still
    // expected to report an unknown name as an error result and not to throw.
    const CliffordSynthesis empty(ByModelName<CliffordModelInfo>{});
    EXPECT_EQ(empty.synthesize("m", {9}, rng).error(), "Model m not found");
}

TEST(CliffordSynthesis, MalformedModelsAndTableauxAreInternalErrors) {
    struct Case {
        std::string what;
        ModelSpec fixture;
        Cells cells;
        // Matched as a substring of the thrown text. An empty string matches any text, so that
        // case checks only that an InternalError is thrown.
        std::string message;
    };
    // Not the identity, so a rollout has to take a step and thereby use the malformed data.
    const Cells one_away = {6, 0, 0, 9};
    auto constant = [](std::uint64_t output) { return fixtures::clifford_constant_model(2, 7, output); };
    std::vector<Case> cases;
    {
        ModelSpec s;
        s.bytes = constant(0);
        s.valid_perms = {};
        cases.push_back({"no valid permutations", s, one_away, "no valid permutations"});
    }
    {
        ModelSpec s;
        s.bytes = constant(0);
        // Index 4 is one past the last of the four cells.
        s.valid_perms = {{0, 1, 2, 4}};
        cases.push_back({"cell index beyond the list", s, one_away, "index out of range"});
    }
    {
        ModelSpec s;
        s.bytes = constant(0);
        s.valid_perms = {kIdentity4, kIdentity4};
        s.act_perms = {kActIdentity};
        // Only the second symmetry lacks an action permutation; some draw picks it.
        cases.push_back({"missing action permutation", s, one_away, "index out of range"});
    }
    {
        ModelSpec s;
        // Output 5 is looked up in an action permutation that ends at index 4.
        s.bytes = constant(5);
        s.act_perms = {{0, 1, 2, 3, 4}};
        cases.push_back({"short action permutation", s, one_away, "index out of range"});
    }
    {
        ModelSpec s;
        s.bytes = constant(0);
        // The lookup itself succeeds here, but output 0 maps to op 6, one past the six ops.
        s.act_perms = {{6, 1, 2, 3, 4, 5}};
        cases.push_back({"op index out of range", s, one_away, "index out of range"});
    }
    {
        ModelSpec s;
        s.bytes = constant(0);
        s.act_gates = {{"sx", {0}}, {"h", {1}}, {"s", {0}}, {"s", {1}}, {"cx", {0, 1}}, {"cx", {1, 0}}};
        cases.push_back({"sx op", s, one_away, "Unsupported operation for Cliffords."});
    }
    {
        ModelSpec s;
        s.bytes = constant(0);
        cases.push_back({"cell code above 15", s, {9, 0, 16, 9}, ""});  // the network refuses it
    }
    {
        // The constant answer is 1, so that the rollout picks the h on qubit 2, while the tableau
        // has only qubits 0 and 1.
        ModelSpec s;
        s.bytes = constant(1);
        s.act_gates = {{"h", {0}}, {"h", {2}}, {"s", {0}}, {"s", {1}}, {"cx", {0, 1}}, {"cx", {1, 0}}};
        cases.push_back({"op qubit beyond the tableau", s, one_away, "qubit 2"});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CliffordSynthesis service = make_service(c.fixture);
        // One rollout at a time, and run's rollouts stepped together.
        const std::string single = internal_error([&] {
            Rng rng(11);
            // Repeated because some faults depend on the draws, such as which symmetry is picked.
            // The first throw ends the loop.
            for (int i = 0; i < 20; ++i) (void)service.synthesize("m", c.cells, rng);
        });
        const std::string batched = internal_error([&] {
            Rng rng(11);
            // Five runs of four rollouts, as many as the twenty single ones above.
            for (int i = 0; i < 5; ++i) (void)service.run("m", 4, c.cells, rng);
        });
        for (const std::string& message : {single, batched}) {
            EXPECT_NE(message, "<no InternalError>");
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
        }
    }
}

}  // namespace
}  // namespace vestrel
