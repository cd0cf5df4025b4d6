// Loader failures on files that lack a tensor or hold the wrong kind of tensor.
#include <gtest/gtest.h>

#include "models/clifford_net.h"
#include "models/perm_net.h"
#include "models/safetensors_writer.h"

namespace vestrel {
namespace {

using testing::make_safetensors;
using testing::NamedTensor;
using testing::ramp;

// A consistent set for one qubit: 16 filters over a single cell give the 16 columns of "3.weight",
// and each later weight has as many columns as the weight before it has rows. Tests below change
// entries by index, so the order matters.
std::vector<NamedTensor> clifford_tensors() {
    return {{"0.weight", {16, 4, 1, 1}, ramp(64, 0.01f)}, {"0.bias", {16}, ramp(16)},
            {"3.weight", {4, 16}, ramp(64, 0.01f)},       {"3.bias", {4}, ramp(4)},
            {"5.weight", {3, 4}, ramp(12)},               {"5.bias", {3}, ramp(3)},
            {"7.weight", {3, 3}, ramp(9)},                {"7.bias", {3}, ramp(3)}};
}

// Layer widths 4, 4, 3 and 2, with each weight stored as [out, in]. Callers pick entries by index,
// for example 2 for "2.weight".
std::vector<NamedTensor> mlp_tensors() {
    return {{"0.weight", {4, 4}, ramp(16)}, {"0.bias", {4}, ramp(4)}, {"2.weight", {3, 4}, ramp(12)},
            {"2.bias", {3}, ramp(3)},       {"4.weight", {2, 3}, ramp(6)}, {"4.bias", {2}, ramp(2)}};
}

// Works on its own copy, so calls can be nested to drop several tensors. A name that matches
// nothing removes nothing, and the caller then sees "loaded" instead of the error it expects.
std::vector<NamedTensor> without(std::vector<NamedTensor> t, const std::string& name) {
    std::erase_if(t, [&](const NamedTensor& x) { return x.name == name; });
    return t;
}

std::string clifford_error(const std::vector<NamedTensor>& t) {
    const auto bytes = make_safetensors(t);
    const ModelFile table[] = {{"/m/c.safetensors", Bytes(bytes)}};
    auto r = load_clifford_model(table, "/m/c.safetensors", 1);
    return r ? "loaded" : r.error();
}

std::string perm_error(const std::vector<NamedTensor>& t) {
    const auto bytes = make_safetensors(t);
    const ModelFile table[] = {{"/m/p.safetensors", Bytes(bytes)}};
    auto r = load_perm_model(table, "/m/p.safetensors");
    auto q = load_pauli_model(table, "/m/p.safetensors");
    // The two loaders must agree on success and on the message, so the one string returned speaks
    // for both.
    EXPECT_EQ(bool(r), bool(q));
    if (!r && !q) EXPECT_EQ(r.error(), q.error());
    return r ? "loaded" : r.error();
}

TEST(ModelLoaders, ReportTheFirstMissingTensorInLayerOrder) {
    EXPECT_EQ(clifford_error(clifford_tensors()), "loaded");
    EXPECT_EQ(clifford_error(without(clifford_tensors(), "3.bias")), "Bias 3.bias not found");
    // With both tensors of a layer gone, the weight is the one reported.
    EXPECT_EQ(clifford_error(without(without(clifford_tensors(), "3.bias"), "3.weight")), "Weights 3.weight not found");
    // With gaps in two layers, the earlier layer is reported, even though its bias is missing and
    // the later one lacks a weight.
    EXPECT_EQ(clifford_error(without(without(clifford_tensors(), "0.bias"), "7.weight")), "Bias 0.bias not found");
    EXPECT_EQ(clifford_error(without(clifford_tensors(), "7.bias")), "Bias 7.bias not found");
    EXPECT_EQ(perm_error(mlp_tensors()), "loaded");
    EXPECT_EQ(perm_error(without(mlp_tensors(), "0.weight")), "Weights 0.weight not found");
    EXPECT_EQ(perm_error(without(mlp_tensors(), "4.bias")), "Bias 4.bias not found");
    EXPECT_EQ(perm_error(without(mlp_tensors(), "2.bias")), "Bias 2.bias not found");
}

TEST(ModelLoaders, WrongRankOrUnreadableFileIsReported) {
    auto t = mlp_tensors();
    // 3 * 2 * 2 is still 12 values, so the data fits the shape and only the rank is wrong.
    t[2].shape = {3, 2, 2};  // "2.weight" of rank 3
    EXPECT_EQ(perm_error(t), "weight tensor has rank 3, expected 2");
    auto c = clifford_tensors();
    c[3].shape = {2, 2};  // "3.bias" of rank 2
    EXPECT_EQ(clifford_error(c), "bias tensor has rank 2, expected 1");
    // Three bytes are too few even for the 8-byte header length that opens a safetensors file.
    const std::vector<std::uint8_t> junk = {1, 2, 3};
    const ModelFile table[] = {{"/m/p.safetensors", Bytes(junk)}};
    auto r = load_perm_model(table, "/m/p.safetensors");
    ASSERT_FALSE(r);
    // Only the prefix is checked, which leaves the reader free to word the rest.
    EXPECT_EQ(r.error().rfind("safetensors: ", 0), 0u);
}

TEST(ModelLoaders, PermutationBiasLengthDisagreeingWithWeightIsAnInternalError) {
    auto t = mlp_tensors();
    // Shape and values shrink together, so the file itself stays well formed; the bias merely
    // disagrees with the four rows of "0.weight".
    t[1] = {"0.bias", {3}, ramp(3)};
    const auto bytes = make_safetensors(t);
    const ModelFile table[] = {{"/m/p.safetensors", Bytes(bytes)}};
    EXPECT_THROW((void)load_perm_model(table, "/m/p.safetensors"), InternalError);
    // Without folding, the mismatch shows at evaluation.
    auto pauli = load_pauli_model(table, "/m/p.safetensors");
    ASSERT_TRUE(pauli);
    // Four inputs match the weight's columns, so the throw is due to the bias length and not to
    // the input.
    EXPECT_THROW(pauli.value().forward_pauli(std::vector<std::uint8_t>(4, 0)), InternalError);
}

}  // namespace
}  // namespace vestrel
