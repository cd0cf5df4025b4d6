/*
 * Builds a small random three-layer network for each catalogue entry, writes it as model file
 * bytes and feeds the set to load_linear_models. One test compares evaluate_linear_model with a
 * plain reference computed from the loaded layers. The other replaces or drops one file of a good
 * set at a time and checks which error the loader reports.
 */
#include "linear_function/models.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/error.h"
#include "common/rng.h"
#include "fixtures/tiny_models.h"
#include "linear_function/catalogue.h"

namespace vestrel {
namespace {

using FileBytes = std::vector<std::uint8_t>;

LinearLayer random_layer(Rng& rng, Eigen::Index outputs, Eigen::Index inputs) {
    LinearLayer l = fixtures::zero_layer(outputs, inputs);
    for (Eigen::Index r = 0; r < outputs; ++r) {
        for (Eigen::Index c = 0; c < inputs; ++c) l.weight(r, c) = rng.unit_f32() - 0.5f;
        l.bias[r] = rng.unit_f32() - 0.5f;
    }
    return l;
}

// Entry id must sit at index id, since the loader checks each file against the qubit count of its
// position. A model on n qubits takes the n * n matrix entries and gives 2n - 1 scores: 9 inputs
// and 5 outputs for n = 3.
std::vector<FileBytes> catalogue_files(Rng& rng) {
    std::vector<FileBytes> files;
    for (std::size_t id = 0; id < LINEAR_MODEL_COUNT; ++id) {
        const auto n = static_cast<Eigen::Index>(LINEAR_MODEL_QUBITS[id]);
        files.push_back(fixtures::mlp_file(random_layer(rng, 5, n * n), random_layer(rng, 4, 5),
                                           random_layer(rng, 2 * n - 1, 4)));
    }
    return files;
}

// Each entry is built from a pointer into files, which the callers keep alive while the table is
// in use.
std::vector<ModelFile> table_of(const std::vector<FileBytes>& files) {
    std::vector<ModelFile> table;
    for (const auto& f : files) table.push_back({"", Bytes(f.data(), f.size())});
    return table;
}

// Reference: x * W^T + b, with tanh between layers, on the raw tensor values.
std::vector<float> dense_reference(const LinearModel& m, std::vector<float> x) {
    for (std::size_t k = 0; k < m.layers.size(); ++k) {
        const auto& l = m.layers[k];
        std::vector<float> y(static_cast<std::size_t>(l.weight.rows()));
        for (Eigen::Index r = 0; r < l.weight.rows(); ++r) {
            // The sum runs in double to keep the reference's own rounding small next to the 1e-4
            // tolerance of the comparison.
            double s = l.bias[r];
            for (Eigen::Index c = 0; c < l.weight.cols(); ++c) s += double(x[static_cast<std::size_t>(c)]) * l.weight(r, c);
            // The last layer has no tanh; its raw sums are the scores.
            y[static_cast<std::size_t>(r)] = k + 1 < m.layers.size() ? std::tanh(float(s)) : float(s);
        }
        x = y;
    }
    return x;
}

TEST(LinearModels, LoadsTheCatalogueAndEvaluatesLikeDenseLayers) {
    Rng rng(12);
    const auto files = catalogue_files(rng);
    const auto table = table_of(files);
    const auto models = load_linear_models(table);
    ASSERT_EQ(models.size(), LINEAR_MODEL_COUNT);
    for (std::size_t id : {0, 13, 28}) {
        const std::uint64_t n = LINEAR_MODEL_QUBITS[id];
        std::vector<float> x(n * n);
        // About a third of the entries are zero and the rest lie in [0, 2), so an evaluation that
        // only handled 0 and 1 inputs would differ from the reference.
        for (auto& v : x) v = rng.below(3) == 0 ? 0.0f : rng.unit_f32() * 2.0f;  // not only bits
        const Eigen::VectorXf got = evaluate_linear_model(models[id], x);
        const auto want = dense_reference(models[id], x);
        ASSERT_EQ(static_cast<std::size_t>(got.size()), 2 * n - 1);
        for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[static_cast<Eigen::Index>(i)], want[i], 1e-4f);
    }
}

TEST(LinearModels, FaultyFilesAreInternalErrors) {
    Rng rng(13);
    const auto good = catalogue_files(rng);

    auto expect_error = [](const std::vector<FileBytes>& files, const std::string& text) {
        const auto table = table_of(files);
        try {
            (void)load_linear_models(table);
            ADD_FAILURE() << "no error, expected: " << text;
        } catch (const InternalError& e) {
            // Only the start of the message is compared, so the expected text may stop before
            // details that follow it.
            EXPECT_EQ(std::string(e.what()).substr(0, text.size()), text);
        }
    };
    expect_error(std::vector<FileBytes>(good.begin(), good.end() - 1),
                 "the linear-function catalogue needs 29 model files, got 28");

    auto unreadable = good;
    unreadable[5] = {1, 2, 3};
    expect_error(unreadable, "Error loading model");

    auto missing = good;
    std::vector<fixtures::TensorSpec> only_first;
    // The file itself is well formed but holds just the first layer, so the first tensor found
    // missing is 2.weight.
    fixtures::add_layer(only_first, "0", random_layer(rng, 5, 9));
    missing[0] = fixtures::safetensors_bytes(only_first);
    expect_error(missing, "Error loading linear model 0: Weights 2.weight not found");

    auto wrong_outputs = good;
    // Model 0 has 3 qubits and needs 2 * 3 - 1 = 5 outputs; the last layer here gives 6.
    wrong_outputs[0] = fixtures::mlp_file(random_layer(rng, 5, 9), random_layer(rng, 4, 5), random_layer(rng, 6, 4));
    expect_error(wrong_outputs, "linear model 0 must have 5 outputs, it has 6");

    auto wrong_inputs = good;
    // Model 1 has 4 qubits, so 7 outputs is right and only the input width is wrong: 9 instead of
    // 4 * 4 = 16.
    wrong_inputs[1] = fixtures::mlp_file(random_layer(rng, 5, 9), random_layer(rng, 4, 5), random_layer(rng, 7, 4));
    expect_error(wrong_inputs, "linear model 1 must take 16 inputs, its first layer takes 9");

    auto broken_chain = good;
    // Input and output widths fit model 0, but the middle layer takes 6 values where the first one
    // gives 5.
    broken_chain[0] = fixtures::mlp_file(random_layer(rng, 5, 9), random_layer(rng, 4, 6), random_layer(rng, 5, 4));
    expect_error(broken_chain, "linear model 0: layer 2 does not fit the layer before it");
}

}  // namespace
}  // namespace vestrel
