// LinearLayer, PermNet and CliffordNet against direct dense evaluations of the same
// tensors, in double precision and on the trained networks' -0.5/+0.5 inputs.
#include <gtest/gtest.h>

#include <cmath>

#include "common/rng.h"
#include "models/clifford_net.h"
#include "models/first_argmax.h"
#include "models/perm_net.h"
#include "models/simd.h"
#include "models/safetensors_writer.h"

namespace vestrel {
namespace {

using testing::make_safetensors;
using testing::NamedTensor;

// Draws one value per element in index order, so the seed and the call order fix the data. A draw
// of 0.75 with bound 0.5 becomes (1.5 - 1) * 0.5 = 0.25.
std::vector<float> random_values(Rng& rng, std::size_t n, float bound) {
    std::vector<float> v(n);
    for (float& x : v) x = (rng.unit_f32() * 2.0f - 1.0f) * bound;
    return v;
}

// The value count is the product of the dimensions: {16, 4, 1, 1} gives 64. A zero dimension gives
// an empty tensor, which the LinearLayer test uses for layers without inputs.
NamedTensor random_tensor(Rng& rng, std::string name, std::vector<std::uint64_t> shape) {
    std::size_t n = 1;
    for (auto d : shape) n *= d;
    return {std::move(name), shape, random_values(rng, n, 0.5f)};
}

/// A file with dense layers of the given widths under the given prefixes.
std::vector<NamedTensor> mlp_tensors(Rng& rng, const std::vector<std::uint64_t>& widths,
                                     const std::vector<std::string>& prefixes) {
    // Layer i maps widths[i] inputs to widths[i + 1] outputs, so k widths make k - 1 layers and
    // `prefixes` must hold at least that many names; the loop does not check it. Weights are
    // stored as [out, in].
    std::vector<NamedTensor> t;
    for (std::size_t i = 0; i + 1 < widths.size(); ++i) {
        t.push_back(random_tensor(rng, prefixes[i] + ".weight", {widths[i + 1], widths[i]}));
        t.push_back(random_tensor(rng, prefixes[i] + ".bias", {widths[i + 1]}));
    }
    return t;
}

// Returns a reference into `t`, so the list must outlive the result. A misspelt name throws and
// fails the test instead of comparing against nothing.
const NamedTensor& named(const std::vector<NamedTensor>& t, const std::string& name) {
    for (const auto& x : t)
        if (x.name == name) return x;
    throw std::runtime_error("no tensor " + name);
}

/// x W^T + b in double, W row-major [out, in] as stored.
std::vector<double> dense(const NamedTensor& w, const NamedTensor& b, const std::vector<double>& x) {
    // The sizes come from the weight's shape alone: `x` must hold at least `cols` values and `b`
    // at least `rows`, as nothing here checks them.
    const std::size_t rows = w.shape[0], cols = w.shape[1];
    std::vector<double> y(rows);
    for (std::size_t r = 0; r < rows; ++r) {
        // The sum starts from the bias, whereas the layers add it last. That order is harmless
        // here because results of this helper are compared within a tolerance, not bit for bit.
        double s = b.values[r];
        for (std::size_t c = 0; c < cols; ++c) s += double(w.values[r * cols + c]) * x[c];
        y[r] = s;
    }
    return y;
}

// Takes the vector by value and returns the changed copy, so a layer's output can be passed
// straight in and reassigned to the same variable.
template <class F>
std::vector<double> map(std::vector<double> v, F f) {
    for (double& x : v) x = f(x);
    return v;
}

double relu(double x) { return x > 0 ? x : 0; }

// The tolerance is absolute near zero and relative for large values: 1e-4 for a wanted 0, 4e-4 for
// a wanted 3. It absorbs the gap between float and double sums. A size mismatch ends this helper
// before the loop can index past either end.
void expect_close(std::span<const float> got, const std::vector<double>& want, std::uint64_t seed) {
    ASSERT_EQ(got.size(), want.size()) << "seed " << seed;
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_NEAR(got[i], want[i], 1e-4 * (1 + std::abs(want[i]))) << "seed " << seed << " output " << i;
    }
}

// One scalar loop gives the expected value `s` for each row, and eight results must equal it:
// dense, sparse and two batch entries, first on the plain layout and then on the packed one.
TEST(LinearLayer, ForwardSumsColumnsInIncreasingOrderThenAddsBias) {
    // Bit-exact against the plain loop: the kernel must not reorder the sums. On a CPU with
    // fused multiply-adds the kernel fuses each product into its sum, and so does the loop.
    const bool fused = detail::best_simd() != detail::Simd::baseline;
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
        Rng rng(seed);
        // Rows across several 64-row panels once packed.
        const std::uint64_t rows = 1 + rng.below(seed % 4 == 0 ? 200 : 70), cols = rng.below(40);
        // With `cols` at 0 the weight has no values, and each output must then be the bias alone.
        auto file = make_safetensors({random_tensor(rng, "w", {rows, cols}), random_tensor(rng, "b", {rows})});
        // This local hides the `map` helper for the rest of the loop body.
        auto map = read_safetensors(file);
        ASSERT_TRUE(map);
        auto layer = LinearLayer::from_tensor(map.value().at("w"), map.value().at("b"));
        ASSERT_TRUE(layer) << layer.error();
        // The mapped vector is a temporary that dies at the end of this statement. That is enough,
        // because initialising a VectorXf from the Map copies the values.
        Eigen::VectorXf x = Eigen::Map<Eigen::VectorXf>(random_values(rng, cols, 2.0f).data(), Eigen::Index(cols));
        // Zero about a third of the inputs, so the sparse form can be compared too.
        std::vector<std::uint32_t> nonzero;
        // Indices are collected in increasing order, so the sparse sum adds its columns in the
        // same order as the dense one. The skipped columns would add zero products, which leave
        // the sum unchanged.
        for (std::uint64_t c = 0; c < cols; ++c) {
            if (rng.below(3) == 0) x[Eigen::Index(c)] = 0.0f; else nonzero.push_back(std::uint32_t(c));
        }
        const auto& w = map.value().at("w").values;
        const auto& b = map.value().at("b").values;
        Eigen::VectorXf y = layer.value().forward(x);
        std::vector<float> sparse(rows);
        layer.value().forward_sparse_into(std::span<const float>(x.data(), cols), nonzero, sparse);
        // The batched form, for x twice.
        std::vector<float> xx(x.data(), x.data() + cols), yy(2 * rows);
        // The two observations lie back to back: the second starts at xx[cols] and its outputs at
        // yy[rows]. Equal inputs must give equal halves, whatever the position in the batch.
        xx.insert(xx.end(), x.data(), x.data() + cols);
        layer.value().forward_batch_into(xx, 2, yy);
        // All three again on the packed layout, which holds the same weights.
        LinearLayer packed = layer.value();
        // Packing is done on a copy, so the original weight is still there to compare with what
        // dense_weight() rebuilds.
        packed.pack();
        ASSERT_EQ(packed.inputs(), cols);
        ASSERT_EQ(packed.outputs(), rows);
        if (cols > 0) EXPECT_EQ(packed.dense_weight(), layer.value().weight);
        std::vector<float> py(rows), ps(rows), pyy(2 * rows);
        packed.forward_into(std::span<const float>(x.data(), cols), py);
        packed.forward_sparse_into(std::span<const float>(x.data(), cols), nonzero, ps);
        packed.forward_batch_into(xx, 2, pyy);
        for (std::uint64_t r = 0; r < rows; ++r) {
            // Starts at zero and adds the bias after the loop. Float addition is not associative,
            // so starting from the bias could change the last bits and break the exact comparisons
            // below.
            float s = 0.0f;
            for (std::uint64_t c = 0; c < cols; ++c) {
                const float p = x[Eigen::Index(c)], q = w[r * cols + c];
                // std::fma rounds once, after the addition, while the separate form rounds the
                // product and then the sum. The loop has to follow the kernel's choice to match
                // its bits.
                s = fused ? std::fma(p, q, s) : s + p * q;
            }
            s += b[r];
            EXPECT_EQ(y[Eigen::Index(r)], s) << "seed " << seed << " row " << r;
            EXPECT_EQ(sparse[r], s) << "seed " << seed << " row " << r;
            EXPECT_EQ(yy[r], s) << "seed " << seed << " row " << r;
            EXPECT_EQ(yy[rows + r], s) << "seed " << seed << " row " << r;
            EXPECT_EQ(py[r], s) << "packed, seed " << seed << " row " << r;
            EXPECT_EQ(ps[r], s) << "packed, seed " << seed << " row " << r;
            EXPECT_EQ(pyy[r], s) << "packed, seed " << seed << " row " << r;
            EXPECT_EQ(pyy[rows + r], s) << "packed, seed " << seed << " row " << r;
        }
    }
}

// Two kinds of failure are kept apart: a wrong rank or dtype comes back as an error text, while a
// weight with zero rows, or lengths that disagree at evaluation, throw InternalError.
TEST(LinearLayer, FromTensorChecksRankAndDtype) {
    Tensor w{"F32", {2, 2}, {1, 2, 3, 4}}, b{"F32", {2}, {0, 0}};
    EXPECT_TRUE(LinearLayer::from_tensor(w, b));
    Tensor w3{"F32", {1, 2, 2}, {1, 2, 3, 4}};
    EXPECT_EQ(LinearLayer::from_tensor(w3, b).error(), "weight tensor has rank 3, expected 2");
    // The values are left empty, yet the expected message names the dtype, so that is the
    // complaint a caller gets for such a tensor.
    Tensor w16{"F16", {2, 2}, {}};
    EXPECT_EQ(LinearLayer::from_tensor(w16, b).error(), "weight tensor has dtype F16, expected F32");
    Tensor b2{"F32", {1, 2}, {0, 0}};
    EXPECT_EQ(LinearLayer::from_tensor(w, b2).error(), "bias tensor has rank 2, expected 1");
    Tensor w0{"F32", {0, 3}, {}};
    EXPECT_THROW((void)LinearLayer::from_tensor(w0, b), InternalError);
    // A bias of the wrong length loads and fails at evaluation.
    Tensor b3{"F32", {3}, {0, 0, 0}};
    auto layer = LinearLayer::from_tensor(w, b3);
    ASSERT_TRUE(layer);
    EXPECT_THROW(layer.value().forward(Eigen::VectorXf::Zero(2)), InternalError);
    // Here weight and bias agree, and it is the input that is wrong: 3 values for 2 columns.
    EXPECT_THROW(LinearLayer::from_tensor(w, b).value().forward(Eigen::VectorXf::Zero(3)), InternalError);
}

TEST(LinearLayer, BatchChecksItsShapes) {
    LinearLayer layer{Eigen::MatrixXf::Ones(3, 2), Eigen::VectorXf::Zero(3)};
    const std::vector<float> x = {1, 2, 3, 4};
    std::vector<float> y(6);
    // With all weights 1 and no bias, each output is the sum of its observation: 1 + 2 = 3 three
    // times, then 3 + 4 = 7 three times. The expected vector also pins the layout, one whole
    // observation after another.
    layer.forward_batch_into(x, 2, y);
    EXPECT_EQ(y, (std::vector<float>{3, 3, 3, 7, 7, 7}));
    std::vector<float> y5(5);
    // Two observations of three outputs need exactly 6 slots, so 5 is refused.
    EXPECT_THROW(layer.forward_batch_into(x, 2, y5), InternalError);
    EXPECT_THROW(layer.forward_batch_into(x, 0, y), InternalError);
    layer.bias = Eigen::VectorXf::Zero(2);  // disagrees with the weight
    EXPECT_THROW(layer.forward_batch_into(x, 2, y), InternalError);
}

ModelFile file_entry(const char* path, const std::vector<std::uint8_t>& bytes) { return {path, Bytes(bytes)}; }

// Trained inputs are -0.5 or +0.5, but forward_perm takes just the active indices. Both agree if
// each bias is lowered by half its row's weight sum. For weights {2, 4}, bias 1 and the second
// input active, the trained sum is -1 + 2 + 1 = 2; folded, the bias is 1 - 3 = -2 and adding 4
// gives 2 again.
TEST(PermNet, FoldedBiasEqualsTrainedNetworkOnHalfShiftedInputs) {
    for (std::uint64_t seed = 1; seed <= 10; ++seed) {
        Rng rng(seed);
        const std::uint64_t n = 2 + rng.below(6);
        // The layer names skip 1 and 3 because activations hold no tensors. The last layer has no
        // activation, so its raw sums are the logits.
        const auto t = mlp_tensors(rng, {n * n, 24, 16, 2 + rng.below(9)}, {"0", "2", "4"});
        const auto bytes = make_safetensors(t);
        const ModelFile table[] = {file_entry("/m/p.safetensors", bytes)};
        auto net = load_perm_model(table, "/m/p.safetensors");
        ASSERT_TRUE(net) << net.error();

        // A random permutation, one-hot row by row, as the permutation service encodes it.
        std::vector<std::uint64_t> perm(n);
        for (std::uint64_t i = 0; i < n; ++i) perm[i] = i;
        rng.shuffle(perm.begin(), perm.end());
        std::vector<std::uint64_t> active;
        std::vector<double> x(n * n, -0.5);
        for (std::uint64_t i = 0; i < n; ++i) {
            // Row i has its single one at column perm[i]. For n = 3 and perm {2, 0, 1} the active
            // indices are 2, 3 and 7.
            active.push_back(i * n + perm[i]);
            x[i * n + perm[i]] = 0.5;
        }
        auto th = [](double v) { return std::tanh(v); };
        auto h = map(dense(named(t, "0.weight"), named(t, "0.bias"), x), th);
        h = map(dense(named(t, "2.weight"), named(t, "2.bias"), h), th);
        const auto want = dense(named(t, "4.weight"), named(t, "4.bias"), h);

        const Eigen::VectorXf got = net.value().forward_perm(active);
        expect_close(std::span<const float>(got.data(), std::size_t(got.size())), want, seed);
        NetWorkspace ws;
        for (int again = 0; again < 2; ++again) {  // a reused workspace gives the same logits
            const auto into = net.value().forward_perm(active, ws);
            // Exact equality, unlike the check against the double reference: a reused workspace
            // must leave no trace of the previous call in the logits.
            EXPECT_TRUE(std::equal(into.begin(), into.end(), got.data(), got.data() + got.size()));
        }

        // No active input: the all -0.5 input of the trained network.
        std::vector<double> zeros(n * n, -0.5);
        auto h0 = map(dense(named(t, "0.weight"), named(t, "0.bias"), zeros), th);
        h0 = map(dense(named(t, "2.weight"), named(t, "2.bias"), h0), th);
        const Eigen::VectorXf empty = net.value().forward_perm(std::span<const std::uint64_t>());
        expect_close(std::span<const float>(empty.data(), std::size_t(empty.size())),
                     dense(named(t, "4.weight"), named(t, "4.bias"), h0), seed);

        // Valid indices run from 0 to n * n - 1, so this is the first one out of range.
        std::vector<std::uint64_t> beyond = {n * n};
        EXPECT_THROW(net.value().forward_perm(beyond), InternalError);
    }
}

// This network was trained on plain 0/1 inputs, with ReLU between the layers. The reference
// therefore uses the bias as stored, with no half shift, and an observation without ones yields
// what the biases alone produce.
TEST(PermNet, PauliNetworkKeepsBiasAndCountsOnlyOnes) {
    for (std::uint64_t seed = 1; seed <= 10; ++seed) {
        Rng rng(seed);
        const std::uint64_t in = 5 + rng.below(60);
        const auto t = mlp_tensors(rng, {in, 32, 16, 3 + rng.below(9)}, {"0", "2", "4"});
        const auto bytes = make_safetensors(t);
        const ModelFile table[] = {file_entry("/m/q.safetensors", bytes)};
        auto net = load_pauli_model(table, "/m/q.safetensors");
        ASSERT_TRUE(net) << net.error();

        std::vector<std::uint8_t> obs(in);
        std::vector<double> x(in);
        for (std::uint64_t k = 0; k < in; ++k) {
            obs[k] = std::uint8_t(rng.below(3));  // a 2 counts as inactive
            x[k] = obs[k] == 1 ? 1.0 : 0.0;
        }
        auto h = map(dense(named(t, "0.weight"), named(t, "0.bias"), x), relu);
        h = map(dense(named(t, "2.weight"), named(t, "2.bias"), h), relu);
        const auto want = dense(named(t, "4.weight"), named(t, "4.bias"), h);
        const Eigen::VectorXf got = net.value().forward_pauli(obs);
        expect_close(std::span<const float>(got.data(), std::size_t(got.size())), want, seed);

        // One entry more than the first layer's inputs. The added value is an inactive 0, so it
        // must be the length that is refused, not the contents.
        obs.push_back(0);
        EXPECT_THROW(net.value().forward_pauli(obs), InternalError);
    }
}

/// The Clifford network as trained: 1x1 convolution over -0.5/+0.5 planes, ReLU, flatten
/// filter by filter, then three dense layers with tanh between them.
std::vector<double> clifford_reference(const std::vector<NamedTensor>& t, std::uint64_t n,
                                       const std::vector<std::uint64_t>& cells) {
    // Bit c of a cell code is the cell's value in plane c: code 9 (binary 1001) puts planes 0 and
    // 3 at +0.5 and planes 1 and 2 at -0.5. The 1x1 kernel means each cell is computed from its
    // own four planes, with weight f * 4 + c for filter f.
    const auto& w = named(t, "0.weight").values;
    const auto& b = named(t, "0.bias").values;
    const std::uint64_t nn = n * n;
    std::vector<double> h(16 * nn);
    for (std::uint64_t f = 0; f < 16; ++f) {
        for (std::uint64_t k = 0; k < nn; ++k) {
            double s = b[f];
            for (std::uint64_t c = 0; c < 4; ++c) s += double(w[f * 4 + c]) * (((cells[k] >> c) & 1) ? 0.5 : -0.5);
            // Filter-major order, which the first dense layer's weights rely on: with n = 2,
            // filter 1 at cell 2 lands at 1 * 4 + 2 = 6.
            h[f * nn + k] = relu(s);
        }
    }
    auto th = [](double v) { return std::tanh(v); };
    h = map(dense(named(t, "3.weight"), named(t, "3.bias"), h), th);
    h = map(dense(named(t, "5.weight"), named(t, "5.bias"), h), th);
    return dense(named(t, "7.weight"), named(t, "7.bias"), h);
}

TEST(CliffordNet, FoldedBiasAndTableEqualTrainedNetwork) {
    for (std::uint64_t seed = 1; seed <= 10; ++seed) {
        Rng rng(seed);
        const std::uint64_t n = 1 + rng.below(5), nn = n * n;
        // The widths follow from the qubit count: n = 2 gives 16 * 4 = 64 convolution outputs into
        // the first dense layer and 4 * 2 - 1 = 7 logits.
        auto t = mlp_tensors(rng, {16 * nn, 24, 12, 4 * n - 1}, {"3", "5", "7"});
        t.push_back(random_tensor(rng, "0.weight", {16, 4, 1, 1}));
        t.push_back(random_tensor(rng, "0.bias", {16}));
        const auto bytes = make_safetensors(t);
        const ModelFile table[] = {file_entry("/m/c.safetensors", bytes)};
        auto net = load_clifford_model(table, "/m/c.safetensors", n);
        ASSERT_TRUE(net) << net.error();

        std::vector<std::uint64_t> cells(nn), identity(nn, 0), zero(nn, 0);
        for (auto& c : cells) c = rng.below(16);
        // Code 9 sets bits 0 and 3 on the diagonal, leaving the other cells 0. Together with the
        // random and the all-zero input this covers dense, sparse and empty observations.
        for (std::uint64_t i = 0; i < n; ++i) identity[i * n + i] = 9;
        for (const auto* input : {&cells, &identity, &zero}) {
            const Eigen::VectorXf got = net.value().forward(*input);
            expect_close(std::span<const float>(got.data(), std::size_t(got.size())),
                         clifford_reference(t, n, *input), seed);
        }
        // Codes have four bits, so 16 is the first invalid one. The change comes after the loop
        // because the loop still evaluates `cells`.
        cells[0] = 16;
        EXPECT_THROW(net.value().forward(cells), InternalError);
        zero.push_back(0);
        EXPECT_THROW(net.value().forward(zero), InternalError);
    }
}

// The tensors fit n = 2. Loading them with another count must succeed, and the mismatch must
// surface as an InternalError from forward.
TEST(CliffordNet, WrongQubitCountShowsOnlyAtEvaluation) {
    Rng rng(7);
    auto t = mlp_tensors(rng, {16 * 4, 8, 8, 7}, {"3", "5", "7"});
    t.push_back(random_tensor(rng, "0.weight", {16, 4, 1, 1}));
    t.push_back(random_tensor(rng, "0.bias", {16}));
    const auto bytes = make_safetensors(t);
    const ModelFile table[] = {file_entry("/m/c.safetensors", bytes)};
    auto none = load_clifford_model(table, "/m/c.safetensors", 0);
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none.value().input.bias.empty());
    EXPECT_THROW(none.value().forward(std::span<const std::uint64_t>()), InternalError);
    auto three = load_clifford_model(table, "/m/c.safetensors", 3);
    ASSERT_TRUE(three);
    // Nine cells are the right number for 3 qubits, so the input itself is well formed. The
    // conflict is inside the network: 16 * 9 = 144 features meet a dense layer with 64 inputs.
    EXPECT_THROW(three.value().forward(std::vector<std::uint64_t>(9, 0)), InternalError);
}

// The folded first layer (one table column per nonzero cell) against the layer-by-layer path
// of the same network, and the cases where folding must be declined.
TEST(CliffordNet, FoldedFirstLayerAgreesWithLayerByLayer) {
    for (std::uint64_t seed = 11; seed <= 20; ++seed) {
        Rng rng(seed);
        const std::uint64_t n = 1 + rng.below(6), nn = n * n;
        auto t = mlp_tensors(rng, {16 * nn, 32, 16, 4 * n - 1}, {"3", "5", "7"});
        t.push_back(random_tensor(rng, "0.weight", {16, 4, 1, 1}));
        t.push_back(random_tensor(rng, "0.bias", {16}));
        // Uses the reader rather than load_clifford_model because the plain copy below still needs
        // the unfolded first weight.
        auto folded = read_clifford_net(make_safetensors(t), n);
        ASSERT_TRUE(folded) << folded.error();
        // Without this check a network that was not folded would be compared with itself and the
        // test would pass without testing anything.
        ASSERT_FALSE(folded.value().first_offset.empty()) << "seed " << seed;
        CliffordNet plain = folded.value();
        // Emptying the folded table and its offset makes the copy evaluate layer by layer from the
        // same weights.
        plain.first_columns.clear();
        plain.first_offset.clear();
        NetWorkspace ws;  // shared by both paths, as one rollout shares it between steps
        for (int trial = 0; trial < 20; ++trial) {
            std::vector<std::uint64_t> cells(nn, 0);
            // Cells are zero with probability 1/4 + 3/4 * 1/16, about 30%, so both the skipped and
            // the looked-up cells occur often.
            for (auto& c : cells) c = rng.below(4) == 0 ? 0 : rng.below(16);
            const auto a = folded.value().forward(cells, ws);
            // The logits are copied out before the second call, because that call reuses the same
            // workspace and could overwrite them.
            const std::vector<float> got(a.begin(), a.end());
            const auto b = plain.forward(cells, ws);
            const std::vector<double> want(b.begin(), b.end());
            // Compared within a tolerance, since folding combines the weights beforehand and so
            // rounds differently from the layer-by-layer path.
            expect_close(got, want, seed);
        }
    }

    Rng rng(5);
    auto t = mlp_tensors(rng, {16 * 4, 8, 8, 7}, {"3", "5", "7"});
    t.push_back(random_tensor(rng, "0.weight", {16, 4, 1, 1}));
    t.push_back(random_tensor(rng, "0.bias", {16}));
    // Widths that disagree with the qubit count leave it unfolded; evaluation reports them.
    auto wrong = read_clifford_net(make_safetensors(t), 3);
    ASSERT_TRUE(wrong);
    EXPECT_TRUE(wrong.value().first_offset.empty());
    // A NaN in the convolution must still reach the logits, so that network is not folded.
    t.back().values[3] = std::nanf("");
    // The last tensor pushed is "0.bias", so the NaN sits in filter 3's bias. The qubit count fits
    // the widths this time, which leaves the NaN as the sole reason to decline folding.
    auto with_nan = read_clifford_net(make_safetensors(t), 2);
    ASSERT_TRUE(with_nan) << with_nan.error();
    EXPECT_TRUE(with_nan.value().first_offset.empty());
    const Eigen::VectorXf logits = with_nan.value().forward(std::vector<std::uint64_t>{9, 0, 0, 9});
    EXPECT_TRUE(logits.array().isNaN().any());
}

// The kernel has 3 input planes instead of 4, hence 48 values instead of 64. The dense widths are
// right for n = 1, so the convolution alone causes the throw, and it happens while reading, not at
// evaluation.
TEST(CliffordNet, ShortConvolutionIsAnInternalError) {
    Rng rng(3);
    auto t = mlp_tensors(rng, {16, 4, 4, 3}, {"3", "5", "7"});
    t.push_back(random_tensor(rng, "0.weight", {16, 3, 1, 1}));
    t.push_back(random_tensor(rng, "0.bias", {16}));
    const auto bytes = make_safetensors(t);
    EXPECT_THROW((void)read_clifford_net(bytes, 1), InternalError);
}

TEST(FirstArgmax, LowestIndexWinsAndNaNNeverWins) {
    const float nan = std::nanf("");
    struct Case {
        std::vector<float> logits;
        std::size_t want;
    };
    // Ties go to the lower index, and 0.0 and -0.0 count as a tie. A NaN after a number is passed
    // over, but a leading NaN keeps index 0, as in a scan that starts there and moves on a
    // strictly greater value: comparisons with NaN are false.
    const Case cases[] = {
        {{1, 3, 3}, 1}, {{0.5f, nan}, 0}, {{nan, 0.5f}, 0}, {{2.0f}, 0},
        {{-1, nan, 4, nan, 4}, 2}, {{-INFINITY, -1e30f}, 1}, {{0.0f, -0.0f}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(first_argmax(c.logits), c.want);
    // An empty list has no index to return, so it throws rather than answering 0.
    EXPECT_THROW(first_argmax(std::span<const float>()), InternalError);
}

}  // namespace
}  // namespace vestrel
