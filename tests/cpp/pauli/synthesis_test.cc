// PauliSynthesis rollouts on hand-built lookup networks: signs and order of emitted
// rotations, step counting, best of runs, and the failure paths.
#include "pauli/synthesis.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clifford/fixture_models.h"
#include "common/error.h"

namespace vestrel {
namespace {

using Bytes8 = std::vector<std::uint8_t>;
using Labels = std::vector<std::string>;
using fixtures::LookupTable;

constexpr std::string_view kPath = "/test/pauli";

// Two qubits: h, s, sx on each, cx both ways; output 8 means nothing.
const std::vector<ActionGateEntry> kActGates2 = {{"h", {0}},  {"h", {1}},  {"s", {0}},      {"s", {1}},
                                                 {"sx", {0}}, {"sx", {1}}, {"cx", {0, 1}}, {"cx", {1, 0}}};
// Entry k is the action to take for network output k. kActSwap exchanges the two qubits, so output
// 0 (h on 0) becomes 1 (h on 1) and the two cx directions trade places; it belongs with the qubit
// permutation {1, 0}.
const Permutation kActIdentity = {0, 1, 2, 3, 4, 5, 6, 7}, kActSwap = {1, 0, 3, 2, 5, 4, 7, 6};
// These index kActGates2, so its order must not change without them. kNothing is one past the last
// of the eight gates.
constexpr std::uint64_t kH0 = 0, kH1 = 1, kCX10 = 7, kNothing = 8;

// valid_perms and act_perms are parallel: entry k of both describes the same symmetry. bytes has
// no usable default and must be filled before make_service is called.
struct ModelSpec {
    std::string name = "m";
    std::uint64_t qubits = 2, horizon = 1, steps = 20;
    std::vector<ActionGateEntry> act_gates = kActGates2;
    std::vector<Permutation> valid_perms = {{0, 1}};
    std::vector<Permutation> act_perms = {kActIdentity};
    std::vector<std::uint8_t> bytes;
};

// The observation has 2n rows of 2n tableau columns plus one column per horizon slot: two qubits
// with horizon 1 give 4 * 5 = 20 inputs.
std::uint64_t width(std::uint64_t n, std::uint64_t horizon) { return 2 * n * (2 * n + horizon); }

PauliSynthesis make_service(const ModelSpec& fixture) {
    const std::string path = std::string(kPath) + "/" + fixture.name + ".safetensors";
    const std::vector<ModelFile> files = {{path, fixture.bytes}};
    const ModelDescriptions info = {{{"model_name", fixture.name},
                                     {"qubits", std::to_string(fixture.qubits)},
                                     {"horizon", std::to_string(fixture.horizon)},
                                     {"default_n_steps", std::to_string(fixture.steps)}}};
    std::vector<std::string> lines;
    PauliSynthesis service(info, {{fixture.name, fixture.act_gates}}, {{fixture.name, fixture.valid_perms}},
                           {{fixture.name, fixture.act_perms}}, std::string(kPath), files,
                           [&](std::string_view line) { lines.emplace_back(line); });
    // A model that fails to load would show up as a reported line or a missing model.
    // lines.front() is evaluated only when the expectation fails, that is, when there is a line to
    // show.
    EXPECT_TRUE(lines.empty()) << lines.front();
    EXPECT_EQ(service.models().size(), 1u);
    return service;
}

// The network gives the same output for any input, so a test knows every step in advance. The
// bytes are sized here for the qubits and the default horizon; changing either afterwards would
// leave them out of step, while steps, gates and permutations can still be replaced.
ModelSpec constant(std::uint64_t output, std::uint64_t qubits = 2) {
    ModelSpec fixture;
    fixture.qubits = qubits;
    fixture.bytes = fixtures::pauli_constant_model(width(qubits, fixture.horizon), 9, output);
    return fixture;
}

// Applies ops in order to the identity through a network without rotations, then reads the entries
// back. The result is a Clifford part that is those gates away from finished.
Bytes8 tableau_of(std::uint64_t n, std::initializer_list<Op> ops) {
    Bytes8 t(4 * n * n, 0);
    for (std::uint64_t i = 0; i < 2 * n; ++i) t[i * 2 * n + i] = 1;
    auto net = PauliNetwork::build(t, Labels{});
    for (const Op& op : ops) net.value().apply_gate(op);
    for (std::uint64_t r = 0; r < 2 * n; ++r)
        for (std::uint64_t c = 0; c < 2 * n; ++c) t[r * 2 * n + c] = net.value().entry(r, c);
    return t;
}

Gate cx(std::uint64_t a, std::uint64_t b) { return {GateName::CX, {a, b}, {0, 0}}; }
Gate h(std::uint64_t q) { return {GateName::H, {q, 0}, {0, 0}}; }
// The last pair holds the index of the rotation in the label list and its sign, so rz(0, 1, -1) is
// rotation 1, negated, on qubit 0.
Gate rz(std::uint64_t q, std::uint64_t k, std::int8_t sign) { return {GateName::RZ, {q, 0}, {k, sign}}; }

std::string internal_error(auto&& f) {
    try {
        f();
    } catch (const InternalError& e) {
        return e.what();
    }
    // Reached only if f returns normally. The marker matches no expected message, so a missing
    // exception fails the comparison; other exception types pass through.
    return "<no InternalError>";
}

TEST(PauliSynthesis, NothingToDoDrawsNothing) {
    const PauliSynthesis service = make_service(constant(kH0));
    Rng rng(4), untouched(4);
    // An identity tableau without rotations is finished before the first step, so the network's
    // standing answer H is not applied and the generator does not move.
    const auto result = service.synthesize("m", tableau_of(2, {}), Labels{}, rng);
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result.value().empty());
    EXPECT_EQ(rng.next_u64(), untouched.next_u64());
}

TEST(PauliSynthesis, EmittedRotationSigns) {
    const PauliSynthesis service = make_service(constant(kCX10));
    struct Case {
        std::string label;
        std::int8_t sign;
    };
    // Only label phase 2 gives sign -1 here. The imaginary coefficients i and -i, with phases 3
    // and 1, both give +1.
    for (const Case& c : std::vector<Case>{{"-ZZ", -1}, {"ZZ", 1}, {"iZZ", 1}, {"-iZZ", 1}, {"-1ZZ", -1}}) {
        Rng rng(1);
        const auto result = service.synthesize("m", tableau_of(2, {}), Labels{c.label}, rng);
        ASSERT_TRUE(result.ok()) << result.error();
        // CX(1, 0) turns ZZ into Z on qubit 1; a second CX restores the identity.
        EXPECT_EQ(result.value(), (std::vector<Gate>{cx(1, 0), rz(1, 0, c.sign), cx(1, 0)})) << c.label;
    }
}

TEST(PauliSynthesis, EmissionsFollowTheirGateInOrder) {
    const PauliSynthesis service = make_service(constant(kCX10));
    Rng rng(1);
    // Rotation 1 is already a single Z on qubit 0, but rotations are emitted only after a CX.
    // CX(1, 0) reduces rotation 0 to qubit 1 and leaves rotation 1 alone, so both follow the same
    // gate, in index order.
    const auto result = service.synthesize("m", tableau_of(2, {}), Labels{"ZZ", "-IZ"}, rng);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value(), (std::vector<Gate>{cx(1, 0), rz(1, 0, 1), rz(0, 1, -1), cx(1, 0)}));
}

TEST(PauliSynthesis, StepLimitZeroAllowsOneStep) {
    ModelSpec fixture = constant(kCX10);
    fixture.steps = 0;
    const PauliSynthesis service = make_service(fixture);
    Rng rng(2);
    const auto solved = service.synthesize("m", tableau_of(2, {Op::cx(1, 0)}), Labels{}, rng);
    ASSERT_TRUE(solved.ok());
    EXPECT_EQ(solved.value(), std::vector<Gate>{cx(1, 0)});
    // The first CX emits the rotation but leaves the Clifford part one CX from the identity, so a
    // second step would be needed.
    const auto failed = service.synthesize("m", tableau_of(2, {}), Labels{"-ZZ"}, rng);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "Solution not found in pauli network synthesis");
}

TEST(PauliSynthesis, OutputPastTheOpsConsumesAStep) {
    ModelSpec fixture = constant(kNothing);
    fixture.steps = 5;
    const PauliSynthesis service = make_service(fixture);
    Rng rng(6), replay(6);
    const auto result = service.synthesize("m", tableau_of(2, {Op::h(0)}), Labels{}, rng);
    EXPECT_EQ(result.error(), "Solution not found in pauli network synthesis");
    // A limit of 5 allows 6 steps. Each draws one of the model's symmetries, here from a single
    // choice, even though output 8 applies no gate.
    for (int i = 0; i < 6; ++i) replay.below(1);
    EXPECT_EQ(rng.next_u64(), replay.next_u64());
}

TEST(PauliSynthesis, SmallerTableauThanModelIsNotRejected) {
    // A one-qubit tableau (4 bytes) seen by a two-qubit model: the missing inputs are 0.
    const PauliSynthesis service = make_service(constant(kH0));
    Rng rng(3);
    // The observation has 2 * (2 + 1) = 6 values for a model with 20 inputs. The answer stays on
    // qubit 0, the only qubit this network has.
    const auto result = service.synthesize("m", tableau_of(1, {Op::h(0)}), Labels{}, rng);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value(), std::vector<Gate>{h(0)});
}

TEST(PauliSynthesis, RunKeepsTheEarlierOfEqualCircuits) {
    // H on both qubits looks the same through either symmetry; the network answers H on the
    // first qubit of its view, so the drawn symmetry decides which qubit goes first.
    auto view = [](const Bytes8& t) {
        return PauliNetwork::build(t, Labels{}).value().observation(std::vector<std::uint64_t>{0, 1}, 1);
    };
    const Bytes8 hh = tableau_of(2, {Op::h(0), Op::h(1)});
    ModelSpec fixture;
    fixture.valid_perms = {{0, 1}, {1, 0}};
    fixture.act_perms = {kActIdentity, kActSwap};
    // From hh, output 0 means H on qubit 0 through the identity and H on qubit 1 through the swap.
    // With one H left, the table points at the remaining qubit in either view, so a rollout ends
    // after two gates. Unlisted inputs get kNothing.
    fixture.bytes = fixtures::pauli_lookup_model(
        width(2, 1), 9, {{view(hh), kH0}, {view(tableau_of(2, {Op::h(0)})), kH0}, {view(tableau_of(2, {Op::h(1)})), kH1}},
        kNothing);
    const PauliSynthesis service = make_service(fixture);
    int differing = 0;
    for (std::uint64_t seed = 0; seed < 50; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // Each rollout of run draws from a generator seeded by one draw from the caller's.
        Rng rng(seed), replay(seed);
        // Declarators are initialized left to right, so first_rng takes the first draw, just as
        // the first rollout of run does.
        Rng first_rng(replay.split_seed()), second_rng(replay.split_seed());
        const auto first = service.synthesize("m", hh, Labels{}, first_rng);
        const auto second = service.synthesize("m", hh, Labels{}, second_rng);
        ASSERT_TRUE(first.ok() && second.ok());
        differing += first.value() != second.value();
        const auto best = service.run("m", 2, hh, Labels{}, rng);
        ASSERT_TRUE(best.ok());
        EXPECT_EQ(best.value(), first.value());
    }
    // Without a seed where the two circuits differ, returning the later one would pass as well.
    EXPECT_GT(differing, 0);
}

TEST(PauliSynthesis, ReportedFailures) {
    ModelSpec fixture = constant(kNothing);
    fixture.steps = 2;
    const PauliSynthesis service = make_service(fixture);
    Rng rng(8);
    // The model is looked up before the tableau or the labels are examined.
    EXPECT_EQ(service.synthesize("x", Bytes8(9, 0), Labels{"bad"}, rng).error(), "Model x not found");
    EXPECT_EQ(service.run("x", 2, Bytes8(9, 0), Labels{"bad"}, rng).error(), "Model x not found");
    // With zero runs no rollout starts, so the 9-byte tableau and the bad label go unexamined and
    // no InternalError is thrown.
    EXPECT_EQ(service.run("m", 0, Bytes8(9, 0), Labels{"bad"}, rng).error(),
              "No solution found in 0 pauli network synthesis runs for model m.");
    EXPECT_EQ(service.run("m", 3, tableau_of(2, {}), Labels{"XX"}, rng).error(),
              "No solution found in 3 pauli network synthesis runs for model m.");
    // A rotation without a non-identity factor is refused by name, by run as well.
    const std::string identity = "Rotation 1 (\"-II\") is the identity on every qubit and cannot be synthesized";
    EXPECT_EQ(service.synthesize("m", tableau_of(2, {}), Labels{"XX", "-II"}, rng).error(), identity);
    // run passes this message on unchanged instead of reporting that 3 runs found no solution.
    EXPECT_EQ(service.run("m", 3, tableau_of(2, {}), Labels{"XX", "-II"}, rng).error(), identity);
}

TEST(PauliSynthesis, MalformedInputsAndModelsAreInternalErrors) {
    struct Case {
        std::string what;
        ModelSpec fixture;
        Bytes8 tableau;
        Labels labels;
        std::string message;
    };
    // One gate from finished, so a rollout has to take a step; an identity tableau without
    // rotations would end before any permutation or gate is used.
    const Bytes8 one_away = tableau_of(2, {Op::h(0)});
    std::vector<Case> cases = {
        {"invalid label", constant(kH0), one_away, {"XX", "X Y"}, "Pauli string label is not valid."},
        {"tableau length", constant(kH0), Bytes8(15, 0), {}, "Clifford tableau of 15 bytes"},
        {"qubit counts", constant(kH0), one_away, {"XXX"}, "Number of qubits differ for Clifford (2 qubits) and Paulis (3 qubits)"},
    };
    {
        ModelSpec s = constant(kH0);
        s.valid_perms = {};
        cases.push_back({"no valid permutations", s, one_away, {}, "no valid permutations"});
    }
    {
        ModelSpec s = constant(kH0);
        s.valid_perms = {{0}};
        cases.push_back({"short valid permutation", s, one_away, {}, "valid permutation of length 1"});
    }
    {
        ModelSpec s = constant(kH0);
        s.valid_perms = {{0, 2}};
        cases.push_back({"valid permutation entry", s, one_away, {}, "valid permutation entry 2"});
    }
    {
        ModelSpec s = constant(kH0);
        // The fault appears only when the second symmetry is drawn, as act_perms has one entry.
        // Drawing the first one simply solves the tableau with H.
        s.valid_perms = {{0, 1}, {0, 1}};
        cases.push_back({"missing action permutation", s, one_away, {}, "index out of range"});
    }
    {
        ModelSpec s = constant(kCX10);
        // Output 7 is looked up in a permutation of three entries.
        s.act_perms = {{0, 1, 2}};
        cases.push_back({"short action permutation", s, one_away, {}, "index out of range"});
    }
    {
        ModelSpec s = constant(kH0);
        s.act_perms = {{8, 1, 2, 3, 4, 5, 6, 7}};
        cases.push_back({"op index", s, one_away, {}, "index out of range"});
    }
    {
        ModelSpec s = constant(kH0);
        s.act_gates[0] = {"h", {2}};
        cases.push_back({"op qubit", s, one_away, {}, "index out of range"});
    }
    {
        // A one-qubit model (6 inputs) on a two-qubit tableau: ones beyond its inputs.
        ModelSpec s = constant(kH0, 1);
        // The permutation fits the two-qubit tableau, so the input width is what fails: row 1
        // starts at index 5 and has its one at index 6, just past inputs 0 to 5.
        s.valid_perms = {{0, 1}};
        cases.push_back({"observation beyond the inputs", s, one_away, {}, "beyond the network's 6 inputs"});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The faulty models still have to load without a reported line; their faults surface only
        // in synthesize.
        const PauliSynthesis service = make_service(c.fixture);
        const std::string message = internal_error([&] {
            Rng rng(11);
            // Repeated on one generator because some faults depend on the symmetry drawn; with two
            // to choose from, a single rollout could miss the bad one.
            for (int i = 0; i < 20; ++i) (void)service.synthesize("m", c.tableau, c.labels, rng);
        });
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
}

}  // namespace
}  // namespace vestrel
