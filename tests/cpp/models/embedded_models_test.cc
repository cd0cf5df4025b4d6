// The model files linked into the extension: the catalogue's paths, the bytes of the files
// they were made from, and networks of the catalogue's shapes.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>

#include "embedded/model_files.h"
#include "models/clifford_net.h"
#include "models/perm_net.h"

namespace vestrel {
namespace {

namespace fs = std::filesystem;

// Parsed afresh on each call. The JSON parser throws on a missing, empty or malformed file, so the
// calling test fails instead of going on with an empty catalogue.
nlohmann::json catalog() {
    std::ifstream in(fs::path(VESTREL_SOURCE_DIR) / "models" / "catalog.json");
    return nlohmann::json::parse(in);
}

// Binary mode keeps the bytes free of newline translation. A file that cannot be opened gives an
// empty vector rather than an error, so its absence shows only when the caller compares contents.
std::vector<std::uint8_t> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One service's embedded table with its key in the catalogue. The count is a literal, so an entry
// lost from both the catalogue and the table is still noticed.
struct Service {
    const char* key;
    ModelFileTable table;
    std::size_t count;
};

std::vector<Service> services() {
    return {{"permutation", perm_model_files(), 4},
            {"pauli", pauli_model_files(), 7},
            {"clifford", clifford_model_files(), 27},
            {"linear_function", linear_model_files(), 29}};
}

TEST(EmbeddedModels, TablesHoldTheCatalogueFilesAndTheirBytes) {
    const auto cat = catalog();
    for (const Service& s : services()) {
        SCOPED_TRACE(s.key);
        ASSERT_EQ(s.table.size(), s.count);
        const std::string dir = cat[s.key]["directory"];
        // Duplicates collapse in the set, so it reaches the full count only if no two table
        // entries share a path.
        std::set<std::string_view> paths;
        for (const ModelFile& f : s.table) paths.insert(f.path);
        EXPECT_EQ(paths.size(), s.count);  // unique
        for (const auto& [name, entry] : cat[s.key]["files"].items()) {
            const std::string path = "/models/" + dir + "/" + name;
            auto bytes = find_embedded_model(s.table, path);
            ASSERT_TRUE(bytes) << bytes.error();
            // A trained file under models/ is embedded as it is; any other entry embeds the
            // test weights made in the build tree.
            const fs::path trained = fs::path(VESTREL_SOURCE_DIR) / "models" / dir / name;
            const fs::path stand_in = fs::path(VESTREL_BINARY_DIR) / "test-weights" / dir / name;
            // An entry without the flag counts as untrained and is compared with the test weights.
            const bool is_trained = entry.value("trained", false);
            // This fails both ways: for a flag without a file under models/ and for a file there
            // without the flag. The byte comparison below follows the flag, not the file's
            // presence.
            EXPECT_EQ(is_trained, fs::exists(trained)) << name << ": the catalogue's trained flag disagrees with models/";
            const auto expected = read_file(is_trained ? trained : stand_in);
            // The four-iterator form of std::equal compares lengths as well, so a truncated
            // embedded copy fails even when its bytes are a prefix of the file.
            EXPECT_TRUE(std::equal(bytes.value().begin(), bytes.value().end(), expected.begin(), expected.end()))
                << path;
        }
    }
}

// A model's id is its index in the table, so the order matters as well as the contents: the entry
// at index 7 must have a file name that starts with linear_07_.
TEST(EmbeddedModels, LinearFunctionFilesAreInModelOrder) {
    const ModelFileTable t = linear_model_files();
    for (std::size_t id = 0; id < t.size(); ++id) {
        char prefix[64];
        std::snprintf(prefix, sizeof prefix, "/models/linear-function-models/linear_%02zu_", id);
        // rfind with position 0 can match only at the start of the path, which makes it a prefix
        // test; the rest of the file name is left open.
        EXPECT_EQ(t[id].path.rfind(prefix, 0), 0u) << t[id].path;
    }
}

/// The qubit count in a catalogue file name: the digits before "q".
std::uint64_t qubits_in_name(std::string_view path) {
    // Starting at the last slash keeps a "q" in a directory name from being taken. For
    // permutation_sb3_8qL_v1 the walk back from "q" takes the 8 and stops at the underscore, so
    // the 3 of sb3 is not read and the result is 8.
    const auto q = path.find('q', path.rfind('/'));
    std::size_t b = q;
    while (b > 0 && std::isdigit(static_cast<unsigned char>(path[b - 1]))) --b;
    // A "q" with no digit before it leaves an empty string, on which stoull throws instead of
    // returning 0.
    return std::stoull(std::string(path.substr(b, q - b)));
}

// Widths by the services' rules, independent of the catalogue: inputs n*n for permutation
// and linear-function models, 2n(2n+6) for Pauli networks, 16 n*n for Clifford models;
// outputs h and s per qubit (sx too for Pauli networks) plus cx both ways per tree edge plus
// one for Clifford and Pauli networks, 2n - 1 for linear functions.
TEST(EmbeddedModels, EveryNetworkLoadsWithTheServicesWidths) {
    // Permutation output counts are listed by qubit count instead of computed. The lookup with
    // at() throws for a count that is not listed, so a model of a new size needs a new entry here.
    const std::map<std::uint64_t, std::size_t> perm_outputs = {{8, 8}, {12, 13}, {27, 29}, {33, 35}};
    for (const ModelFile& f : perm_model_files()) {
        const auto n = qubits_in_name(f.path);
        auto net = load_perm_model(perm_model_files(), f.path);
        ASSERT_TRUE(net) << f.path << ": " << net.error();
        EXPECT_EQ(net.value().input.inputs(), n * n) << f.path;
        std::vector<std::uint64_t> identity;
        // Row i of the identity has its single one in column i; for n = 8 the active inputs are 0,
        // 9, 18 and so on up to 63.
        for (std::uint64_t i = 0; i < n; ++i) identity.push_back(i * n + i);
        EXPECT_EQ(std::size_t(net.value().forward_perm(identity).size()), perm_outputs.at(n)) << f.path;
    }
    for (const ModelFile& f : pauli_model_files()) {
        const auto n = qubits_in_name(f.path);
        auto net = load_pauli_model(pauli_model_files(), f.path);
        ASSERT_TRUE(net) << f.path << ": " << net.error();
        // This must hold before the evaluation below, whose input is built to the same length. For
        // n = 4 it is 8 * 14 = 112 inputs, with 12 + 6 + 1 = 19 outputs.
        ASSERT_EQ(net.value().input.inputs(), 2 * n * (2 * n + 6)) << f.path;
        std::vector<std::uint8_t> x(2 * n * (2 * n + 6), 0);
        EXPECT_EQ(std::size_t(net.value().forward_pauli(x).size()), 3 * n + 2 * (n - 1) + 1) << f.path;
    }
    for (const ModelFile& f : clifford_model_files()) {
        const auto n = qubits_in_name(f.path);
        auto net = load_clifford_model(clifford_model_files(), f.path, n);
        ASSERT_TRUE(net) << f.path << ": " << net.error();
        const std::size_t h1 = net.value().layers[0].outputs();
        // The first dense layer has 1024 outputs for the files matched here and 512 for the
        // others; the second layer halves either width.
        const bool wide = f.path.find("mc_ft_5q") != std::string_view::npos || f.path.find("mc_ft_7qH") != std::string_view::npos;
        EXPECT_EQ(h1, wide ? 1024u : 512u) << f.path;
        EXPECT_EQ(net.value().layers[1].outputs(), h1 / 2) << f.path;
        std::vector<std::uint64_t> identity(n * n, 0);
        // A cell holds four bits, one for each input plane, and 9 sets bits 0 and 3. Cells off the
        // diagonal stay 0. For n = 4 the output count is 8 + 6 + 1 = 15.
        for (std::uint64_t i = 0; i < n; ++i) identity[i * n + i] = 9;
        EXPECT_EQ(std::size_t(net.value().forward(identity).size()), 2 * n + 2 * (n - 1) + 1) << f.path;
    }
    for (const ModelFile& f : linear_model_files()) {
        const auto n = qubits_in_name(f.path);
        // Read straight from the embedded bytes, without a lookup by path.
        auto net = read_perm_net(f.bytes, false);
        ASSERT_TRUE(net) << f.path << ": " << net.error();
        EXPECT_EQ(net.value().input.inputs(), n * n) << f.path;
        EXPECT_EQ(net.value().outputs(), 2 * n - 1) << f.path;
    }
}

// Paths are compared as plain text, with no clean-up of slashes, extensions or leading parts, and
// each loader sees only the table it is given. Every rejected path must come back in the message
// exactly as it was passed in.
TEST(ModelLoaders, PathsAreLookupKeysOfTheirOwnTable) {
    struct Case {
        const char* what;
        // The loaders return different network types; reducing each outcome to Result<bool> lets
        // them share one case table while keeping the error text.
        Result<bool> result;
        std::string want;
    };
    auto perm = [](const std::string& p) -> Result<bool> {
        auto r = load_perm_model(perm_model_files(), p);
        return r ? Result<bool>(true) : r.failure();
    };
    auto pauli = [](const std::string& p) -> Result<bool> {
        auto r = load_pauli_model(pauli_model_files(), p);
        return r ? Result<bool>(true) : r.failure();
    };
    auto cliff = [](const std::string& p) -> Result<bool> {
        // The qubit count is fixed at 4 to suit the 4-qubit file that has to load at the end.
        auto r = load_clifford_model(clifford_model_files(), p, 4);
        return r ? Result<bool>(true) : r.failure();
    };
    const Case cases[] = {
        {"unknown name", cliff("/models/clifford-ai-models/vec_4qX_v1.safetensors"),
         "Model not found: /models/clifford-ai-models/vec_4qX_v1.safetensors"},
        {"trailing slash", cliff("/models/clifford-ai-models//vec_4qL_v1.safetensors"),
         "Model not found: /models/clifford-ai-models//vec_4qL_v1.safetensors"},
        {"extension twice", cliff("/models/clifford-ai-models/vec_4qL_v1.safetensors.safetensors"),
         "Model not found: /models/clifford-ai-models/vec_4qL_v1.safetensors.safetensors"},
        {"Pauli file from the Clifford loader", cliff("/models/pauli-ai-models/pauli_network_4q_L_4.safetensors"),
         "Model not found: /models/pauli-ai-models/pauli_network_4q_L_4.safetensors"},
        {"Clifford file from the Pauli loader", pauli("/models/clifford-ai-models/vec_4qL_v1.safetensors"),
         "Model not found: /models/clifford-ai-models/vec_4qL_v1.safetensors"},
        {"permutation file from the Pauli loader", pauli("/models/permutation-ai-models/permutation_sb3_8qL_v1.safetensors"),
         "Model not found: /models/permutation-ai-models/permutation_sb3_8qL_v1.safetensors"},
        {"relative path", perm("models/permutation-ai-models/permutation_sb3_8qL_v1.safetensors"),
         "Model not found: models/permutation-ai-models/permutation_sb3_8qL_v1.safetensors"},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.result) << c.what;
        EXPECT_EQ(c.result.error(), c.want) << c.what;
    }
    // The correctly spelled paths load through the same helpers, so the Clifford and permutation
    // failures above come from the paths and not from the helpers or the files.
    EXPECT_TRUE(cliff("/models/clifford-ai-models/vec_4qL_v1.safetensors"));
    EXPECT_TRUE(perm("/models/permutation-ai-models/permutation_sb3_8qL_v1.safetensors"));
}

}  // namespace
}  // namespace vestrel
