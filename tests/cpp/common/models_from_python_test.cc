// Model descriptions to records: the order of checks of each record kind and the lines
// reported for skipped descriptions.
#include "common/models_from_python.h"

#include <gtest/gtest.h>

#include <functional>

#include "models/safetensors_writer.h"

namespace vestrel {
namespace {

using testing::make_safetensors;
using testing::NamedTensor;
using testing::ramp;

// Three dense layers, in to 8 to 4 to out, with each weight shaped {outputs, inputs}. The even
// numbers in the names are the ones the loader is given for a plain network.
std::vector<NamedTensor> mlp(std::uint64_t in, std::uint64_t out) {
    return {{"0.weight", {8, in}, ramp(8 * in, 0.01f)}, {"0.bias", {8}, ramp(8)},
            {"2.weight", {4, 8}, ramp(32, 0.01f)},      {"2.bias", {4}, ramp(4)},
            {"4.weight", {out, 4}, ramp(4 * out)},     {"4.bias", {out}, ramp(out)}};
}

// Puts a layer of 16 channels over 4 inputs per cell in front, so the first dense layer takes 16 *
// n * n values, 64 for two qubits. The dense tensors are renamed first, which frees the names
// 0.weight and 0.bias for the new layer.
std::vector<NamedTensor> clifford(std::uint64_t n, std::uint64_t out) {
    auto t = mlp(16 * n * n, out);
    t[0].name = "3.weight", t[1].name = "3.bias", t[2].name = "5.weight", t[3].name = "5.bias";
    t[4].name = "7.weight", t[5].name = "7.bias";
    t.push_back({"0.weight", {16, 4, 1, 1}, ramp(64, 0.01f)});
    t.push_back({"0.bias", {16}, ramp(16)});
    return t;
}

/// Collects reported lines.
struct Lines {
    std::vector<std::string> lines;
    // The sink holds a pointer to this object, so the Lines must outlive it and must not be moved
    // or copied while it is in use.
    LineSink sink() {
        return [this](std::string_view l) { lines.emplace_back(l); };
    }
};

// The arguments of one build, kept together so that an edit can spoil one of them. The maps are
// keyed by model name, apart from the descriptions, so a model can have a description and still
// lack its map entry.
struct PermInputs {
    ModelDescriptions info;
    ByModelName<std::vector<Edge>> cmap;
    ByModelName<std::vector<Permutation>> valid;
    std::string models_path = "/pm";
};

class PermRecords : public ::testing::Test {
   protected:
    // Must stay above the table, whose initializer reads these bytes: members are initialized in
    // the order they are declared. Four inputs and two outputs suit the two-qubit description
    // below.
    std::vector<std::uint8_t> bytes = make_safetensors(mlp(4, 2));
    std::vector<ModelFile> table = {{"/pm/p1.safetensors", Bytes(bytes)}, {"/pm/p2.safetensors", Bytes(bytes)}};

    // Inputs that build without a reported line. The three-cycle {2, 0, 1} is there because it
    // differs from its inverse, unlike the other two, and the extra key "unused" must be ignored.
    static PermInputs valid_inputs(const std::string& name = "p1") {
        PermInputs in;
        in.info = {{{"model_name", name}, {"qubits", "2"}, {"topology", "line"}, {"coupling_map_hash", "h"},
                    {"default_n_steps", "10"}, {"unused", "x"}}};
        in.cmap[name] = {{0, 1}};
        in.valid[name] = {{0, 1}, {1, 0}, {2, 0, 1}};
        return in;
    }
    ByModelName<PermModelInfo> build(const PermInputs& in, Lines& out) {
        return get_perm_models_from_python(in.info, in.cmap, in.valid, in.models_path, table, out.sink());
    }
};

using Edit = std::function<void(PermInputs&)>;

// Where a case has two faults, the single reported line shows which check comes first: the
// coupling map before the file, the hash before the steps, and the steps before the file.
TEST_F(PermRecords, ChecksInOrderWithTheNetworkLoadReportedLast) {
    const std::string prefix = "Error loading model infor for p1: ";
    auto erase = [](const char* key) { return [key](PermInputs& in) { in.info[0].erase(key); }; };
    auto set = [](const char* key, const char* v) { return [key, v](PermInputs& in) { in.info[0][key] = v; }; };
    // The path is joined as plain text, so the added slash gives "/pm//p1.safetensors", which
    // matches no entry of the table. This stands in for a missing file.
    auto unknown_file = [](PermInputs& in) { in.models_path = "/pm/"; };
    struct Case {
        const char* what;
        std::vector<Edit> edits;
        std::string line;
    };
    // The number cases fix the accepted syntax: no blanks, no decimal point, no empty text, and
    // nothing above 64 bits. 18446744073709551616 is 2^64, one more than the largest value that
    // fits.
    const std::vector<Case> cases = {
        {"no model_name", {erase("model_name")}, "Error getting model_name"},
        {"trailing slash", {unknown_file}, prefix + "Model not found: /pm//p1.safetensors"},
        {"no cmap", {unknown_file, [](PermInputs& in) { in.cmap.clear(); }}, prefix + "Mising coupling map"},
        {"no valid perms", {[](PermInputs& in) { in.valid.clear(); }}, prefix + "Mising valid perms"},
        {"no qubits", {erase("qubits")}, prefix + "Mising num qubits"},
        {"blank in qubits", {set("qubits", " 4")}, prefix + "invalid digit found in string"},
        {"4.0 qubits", {set("qubits", "4.0")}, prefix + "invalid digit found in string"},
        {"no hash and no steps", {erase("coupling_map_hash"), erase("default_n_steps")},
         prefix + "Missing coupling map hash"},
        {"no steps", {erase("default_n_steps")}, prefix + "Missing default_n_steps"},
        {"empty steps", {set("default_n_steps", "")}, prefix + "cannot parse integer from empty string"},
        {"no steps and no file", {unknown_file, erase("default_n_steps")}, prefix + "Missing default_n_steps"},
        {"steps too large", {set("default_n_steps", "18446744073709551616")},
         prefix + "number too large to fit in target type"},
    };
    for (const Case& c : cases) {
        // Fresh inputs for each case, so that no edit carries over to the next.
        PermInputs in = valid_inputs();
        for (const Edit& e : c.edits) e(in);
        Lines out;
        // A description that fails a check leaves no record behind and reports exactly one line,
        // even when it has several faults.
        EXPECT_TRUE(build(in, out).empty()) << c.what;
        EXPECT_EQ(out.lines, std::vector<std::string>{c.line}) << c.what;
    }
}

TEST_F(PermRecords, RecordHoldsTheDescription) {
    PermInputs in = valid_inputs();
    // A leading plus is accepted and read as 2, in contrast to the blank and the "4.0" refused in
    // the test above.
    in.info[0]["qubits"] = "+2";
    Lines out;
    auto records = build(in, out);
    EXPECT_TRUE(out.lines.empty());
    ASSERT_EQ(records.count("p1"), 1u);
    const PermModelInfo& r = records.at("p1");
    EXPECT_EQ(r.topology, "line");
    EXPECT_EQ(r.edges, (std::vector<Edge>{{0, 1}}));
    EXPECT_EQ(r.valid_perms, in.valid["p1"]);
    // Each entry q satisfies q[p[i]] = i. For p = {2, 0, 1} this gives q[2] = 0, q[0] = 1 and q[1]
    // = 2, hence {1, 2, 0}.
    EXPECT_EQ(r.inverse_perms, (std::vector<Permutation>{{0, 1}, {1, 0}, {1, 2, 0}}));
    EXPECT_EQ(r.coupling_map_hash, "h");
    EXPECT_EQ(r.qubits, 2u);
    EXPECT_EQ(r.default_n_steps, 10u);
    EXPECT_EQ(r.network.outputs(), 2u);
    // The permutation network's first bias is folded: 0/1 input = trained on -0.5/+0.5.
    EXPECT_NE(r.network.input.bias[0], 0.0f);
}

TEST_F(PermRecords, LaterDescriptionsReplaceEarlierOnesAndLinesKeepTheirOrder) {
    PermInputs in = valid_inputs();
    ModelDescription later = in.info[0];
    later["default_n_steps"] = "20";
    // Topology is optional. Removing it from the later description shows that the record is
    // replaced as a whole, since a merge would keep "line" from the first.
    later.erase("topology");
    ModelDescription broken = in.info[0];
    broken.erase("qubits");
    // The list copies in.info[0] before the assignment replaces the vector, so reading from it
    // here is well defined. The second entry has no name, so its line cannot name a model.
    in.info = {in.info[0], {{"qubits", "3"}}, later, broken};
    Lines out;
    auto records = build(in, out);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records.at("p1").default_n_steps, 20u);  // the later valid one, not undone by the broken one
    EXPECT_EQ(records.at("p1").topology, "");
    EXPECT_EQ(out.lines, (std::vector<std::string>{"Error getting model_name",
                                                   "Error loading model infor for p1: Mising num qubits"}));
    Lines none;
    // With no descriptions there is nothing to look up, so empty maps cause neither a record nor a
    // line.
    EXPECT_TRUE(get_perm_models_from_python({}, {}, {}, "/pm", table, none.sink()).empty());
    EXPECT_TRUE(none.lines.empty());
}

// One set of inputs for both the Clifford and the Pauli-network builds, which take the same
// arguments and differ in the description keys they need.
struct GateInputs {
    ModelDescriptions info;
    ByModelName<std::vector<ActionGateEntry>> gates;
    ByModelName<std::vector<Permutation>> valid, actions;
    std::string models_path;
};
using GateEdit = std::function<void(GateInputs&)>;

// A valid set for model "m". Only the Pauli description gets a horizon, so the Clifford tests also
// show that the key is not required there.
GateInputs gate_inputs(const std::string& path, bool pauli) {
    GateInputs in;
    in.info = {{{"model_name", "m"}, {"qubits", "2"}, {"default_n_steps", "7"}}};
    if (pauli) in.info[0]["horizon"] = "6";
    in.gates["m"] = {{"h", {0}}, {"s", {1}}, {"cx", {0, 1}}};
    in.valid["m"] = {{0, 1, 2, 3}};
    in.actions["m"] = {{0, 1, 2, 3}};
    in.models_path = path;
    return in;
}

struct GateCase {
    const char* what;
    std::vector<GateEdit> edits;
    std::string error;  // after "Error loading model infor for m: "
};

// Both helpers capture the bare pointers, not the text, so they must be given string literals or
// other strings that outlive the edit.
GateEdit erase_key(const char* key) {
    return [key](GateInputs& in) { in.info[0].erase(key); };
}
GateEdit set_key(const char* key, const char* v) {
    return [key, v](GateInputs& in) { in.info[0][key] = v; };
}
const GateEdit no_gates = [](GateInputs& in) { in.gates.clear(); };
const GateEdit no_actions = [](GateInputs& in) { in.actions.clear(); };
const GateEdit no_valid = [](GateInputs& in) { in.valid.clear(); };
// Spoils the path by a slash instead of changing the table, so the reported error contains the
// doubled slash.
const GateEdit no_file = [](GateInputs& in) { in.models_path += "/"; };

// The build is passed in as a callable, so one loop serves both record kinds. Each case must yield
// no record and exactly one line, compared in full with the common prefix put in front.
template <class Build>
void check_cases(const std::vector<GateCase>& cases, const std::string& path, bool pauli, Build build) {
    for (const GateCase& c : cases) {
        GateInputs in = gate_inputs(path, pauli);
        for (const GateEdit& e : c.edits) e(in);
        Lines out;
        EXPECT_TRUE(build(in, out).empty()) << c.what;
        EXPECT_EQ(out.lines, std::vector<std::string>{"Error loading model infor for m: " + c.error}) << c.what;
    }
}

class GateRecords : public ::testing::Test {
   protected:
    // The byte vectors come before the tables built from them, as the tables' initializers read
    // them.
    std::vector<std::uint8_t> cliff_bytes = make_safetensors(clifford(2, 9));
    std::vector<std::uint8_t> pauli_bytes = make_safetensors(mlp(40, 9));
    std::vector<ModelFile> cliff_table = {{"/cm/m.safetensors", Bytes(cliff_bytes)}};
    std::vector<ModelFile> pauli_table = {{"/qm/m.safetensors", Bytes(pauli_bytes)}};

    ByModelName<CliffordModelInfo> clifford_records(const GateInputs& in, Lines& out) {
        return get_clifford_models_from_python(in.info, in.gates, in.valid, in.actions, in.models_path, cliff_table,
                                               out.sink());
    }
    ByModelName<PauliNetworkModelInfo> pauli_records(const GateInputs& in, Lines& out) {
        return get_pauli_models_from_python(in.info, in.gates, in.valid, in.actions, in.models_path, pauli_table,
                                            out.sink());
    }
};

// The cases are chained in pairs, each removing two things and expecting the earlier check to
// speak: qubits, gates, action permutations, valid permutations, steps, then the file. The qubit
// count 5000000000 is a valid number, but its square, 2.5e19, exceeds 64 bits. It must be reported
// as one more skipped model.
TEST_F(GateRecords, CliffordChecksInOrderAndLoadsLast) {
    check_cases(
        {
            {"no qubits and no gates", {erase_key("qubits"), no_gates}, "Mising num qubits"},
            {"qubits +", {set_key("qubits", "+")}, "invalid digit found in string"},
            {"no gates", {no_gates, no_actions}, "Mising action gates"},
            {"no action perms", {no_actions, no_valid}, "Mising action permutations"},
            {"no valid perms", {no_valid, no_file}, "Mising valid permutations"},
            {"no steps and no file", {erase_key("default_n_steps"), no_file}, "Missing default_n_steps"},
            {"steps -1", {set_key("default_n_steps", "-1")}, "invalid digit found in string"},
            {"trailing slash", {no_file}, "Model not found: /cm//m.safetensors"},
            {"absurd qubit count", {set_key("qubits", "5000000000")}, "Too many qubits for a Clifford model: 5000000000"},
        },
        "/cm", false, [&](const GateInputs& in, Lines& out) { return clifford_records(in, out); });
}

// Pairing a missing entry with a missing file shows that the description is checked before the
// load is reported. The horizon follows the same number syntax as the other counts, so "6.0" is
// refused.
TEST_F(GateRecords, PauliChecksInOrderAndReportsTheLoadLast) {
    check_cases(
        {
            {"no qubits and no file", {erase_key("qubits"), no_file}, "Mising num qubits"},
            {"no gates and no file", {no_gates, no_file}, "Mising action gates"},
            {"no action perms", {no_actions, no_valid}, "Mising action permutations"},
            {"no valid perms", {no_valid}, "Mising valid permutations"},
            {"no horizon and no file", {erase_key("horizon"), no_file}, "Missing horizon value in model config."},
            {"horizon 6.0", {set_key("horizon", "6.0")}, "invalid digit found in string"},
            {"no steps", {erase_key("default_n_steps")}, "Missing default_n_steps"},
            {"trailing slash", {no_file}, "Model not found: /qm//m.safetensors"},
        },
        "/qm", true, [&](const GateInputs& in, Lines& out) { return pauli_records(in, out); });
}

TEST_F(GateRecords, RecordsHoldTheDescription) {
    GateInputs in = gate_inputs("/cm", false);
    in.gates["m"].push_back({"rz", {1}});  // accepted as SX; the Clifford rollout cannot apply it
    Lines out;
    auto cliff = clifford_records(in, out);
    ASSERT_TRUE(out.lines.empty()) << out.lines[0];
    const CliffordModelInfo& c = cliff.at("m");
    EXPECT_EQ(c.ops, (std::vector<Op>{Op::h(0), Op::s(1), Op::cx(0, 1), Op::sx(1)}));
    // For two qubits, cells (0, 1) and (1, 0) at indices 1 and 2 change places and the diagonal
    // stays.
    EXPECT_EQ(c.transpose, (std::vector<std::uint64_t>{0, 2, 1, 3}));
    EXPECT_EQ(c.network.input.cells, 4u);
    EXPECT_EQ(c.qubits, 2u);
    EXPECT_EQ(c.default_n_steps, 7u);
    // The description has no topology key, which leaves the field empty and does not cause the
    // model to be skipped.
    EXPECT_EQ(c.topology, "");

    GateInputs p = gate_inputs("/qm", true);
    p.info[0]["topology"] = "T";
    auto pauli = pauli_records(p, out);
    ASSERT_TRUE(out.lines.empty()) << out.lines[0];
    const PauliNetworkModelInfo& q = pauli.at("m");
    EXPECT_EQ(q.horizon, 6u);
    EXPECT_EQ(q.topology, "T");
    EXPECT_EQ(q.act_perms, p.actions["m"]);
    // The Pauli network keeps its first bias as stored.
    EXPECT_EQ(q.network.input.bias[3], 3.0f);
}

// A malformed gate is not treated like a missing entry: the exception leaves the build, so no
// records are returned for any model, and no line takes its place.
TEST_F(GateRecords, ActionGateWithTooFewQubitsFailsTheWholeBuild) {
    GateInputs in = gate_inputs("/cm", false);
    in.gates["m"].push_back({"cx", {3}});
    Lines out;
    EXPECT_THROW(clifford_records(in, out), InternalError);
    // The trailing slash makes the file lookup fail as well. The throw shows that the gates are
    // converted before a failed load is reported.
    GateInputs p = gate_inputs("/qm/", true);  // even when the model file is missing
    p.gates["m"] = {{"h", {}}};
    EXPECT_THROW(pauli_records(p, out), InternalError);
}

}  // namespace
}  // namespace vestrel
