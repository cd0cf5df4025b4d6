/*
 * Builds a dense layer from a weight and a bias tensor, then evaluates W x + b for one input, a
 * batch or a sparse input, or adds chosen weight columns to a running sum. The weights sit either
 * in one column-major matrix or, after `pack`, in panels of rows that replace it; `for_each_block`
 * hides the difference from the summing loops. Sizes and column indices are checked before any
 * summing, because the column_sums kernels take raw pointers and check neither.
 */
#include "models/linear_layer.h"

#include <algorithm>
#include <string>

#include "common/error.h"
#include "models/column_sums.h"

namespace vestrel {
namespace {

// With both dimensions at most 2^31, rows * cols is at most 2^62, which still fits a signed 64-bit
// index.
constexpr std::uint64_t kMaxDimension = std::uint64_t{1} << 31;

// Rank is tested first, so after success the caller may read shape[0] up to shape[rank - 1].
Result<bool> check_float_tensor(const Tensor& t, std::size_t rank, const char* what) {
    if (t.shape.size() != rank) {
        return fail(std::string(what) + " tensor has rank " + std::to_string(t.shape.size()) + ", expected " +
                    std::to_string(rank));
    }
    if (t.dtype != "F32") return fail(std::string(what) + " tensor has dtype " + t.dtype + ", expected F32");
    return true;
}

// Called on every evaluation: the error texts are built only when a check fails.
void check_sizes(const LinearLayer& layer, std::size_t x_size, std::size_t y_size) {
    require(x_size == layer.inputs(), "LinearLayer: input of length ", x_size, " for a layer with ", layer.inputs(),
            " inputs");
    // `from_tensor` does not compare the bias length with the weight's rows, so a mismatch
    // surfaces here, before the bias is read once per output.
    require(static_cast<std::size_t>(layer.bias.size()) == layer.outputs(), "LinearLayer: bias of length ",
            layer.bias.size(), " for a layer with ", layer.outputs(), " outputs");
    require(y_size == layer.outputs(), "LinearLayer: output of length ", y_size, " for a layer with ",
            layer.outputs(), " outputs");
}

// Calls f(w, h, r0) for every block of rows r0 .. r0 + h - 1 of the weights, each a column-major
// h x C matrix: the whole weight, or each panel.
template <class F>
void for_each_block(const LinearLayer& layer, F f) {
    if (layer.panels.empty()) {
        f(layer.weight.data(), layer.outputs(), std::size_t{0});
        return;
    }
    const std::size_t rows = layer.outputs(), cols = layer.inputs();
    for (std::size_t r0 = 0; r0 < rows; r0 += detail::kPanelRows) {
        // Every earlier panel is full, so r0 * cols values precede this one. With 150 rows and 10
        // columns the panels start at 0, 640 and 1280 and hold 64, 64 and 22 rows.
        f(layer.panels.data() + r0 * cols, std::min(detail::kPanelRows, rows - r0), r0);
    }
}

}  // namespace

void LinearLayer::pack() {
    // A second call changes nothing, and a weight without columns stays as it is, which keeps its
    // row count.
    if (!panels.empty() || weight.cols() == 0) return;
    // The shape is saved now because the matrix that carries it is emptied below.
    packed_rows = static_cast<std::size_t>(weight.rows());
    packed_cols = static_cast<std::size_t>(weight.cols());
    panels.resize(packed_rows * packed_cols);
    detail::pack_panels(weight.data(), packed_rows, packed_cols, panels.data());
    // Frees the matrix, leaving the panels as the one copy of the weights.
    weight = Eigen::MatrixXf();
}

// Undoes the packing into a new matrix. Within a panel the column stride is its own height h, not
// kPanelRows, since the last panel may be shorter.
Eigen::MatrixXf LinearLayer::dense_weight() const {
    if (panels.empty()) return weight;
    Eigen::MatrixXf w(static_cast<Eigen::Index>(outputs()), static_cast<Eigen::Index>(inputs()));
    for_each_block(*this, [&](const float* block, std::size_t h, std::size_t r0) {
        for (std::size_t c = 0; c < inputs(); ++c) {
            for (std::size_t r = 0; r < h; ++r) {
                w(static_cast<Eigen::Index>(r0 + r), static_cast<Eigen::Index>(c)) = block[c * h + r];
            }
        }
    });
    return w;
}

// Adds to what y already holds: it neither clears y nor applies the bias. A column listed twice
// counts twice.
void LinearLayer::add_columns_into(std::span<const std::uint64_t> columns, std::span<float> y) const {
    require(y.size() == outputs(), "LinearLayer: output of length ", y.size(), " for a layer with ", outputs(),
            " outputs");
    // All indices are checked before the first addition, so a bad one leaves y untouched.
    for (const std::uint64_t c : columns) checked_index(c, inputs(), "LinearLayer column");
    for_each_block(*this, [&](const float* block, std::size_t h, std::size_t r0) {
        detail::add_columns(block, h, columns.data(), columns.size(), y.data() + r0);
    });
}

Result<LinearLayer> LinearLayer::from_tensor(const Tensor& weight, const Tensor& bias) {
    if (auto ok = check_float_tensor(weight, 2, "weight"); !ok) return ok.failure();
    const std::uint64_t rows = weight.shape[0], cols = weight.shape[1];
    // Must precede the division by rows in the values check below.
    require(rows != 0, "LinearLayer: weight tensor has no rows");
    // An empty weight may name any dimensions without holding data; keep them within what a
    // matrix index can address.
    if (rows > kMaxDimension || cols > kMaxDimension) {
        return fail("weight tensor of shape [" + std::to_string(rows) + ", " + std::to_string(cols) + "] is too large");
    }
    // The reader guarantees values.size() == rows * cols for a tensor it made; a tensor built
    // by hand must keep that promise too.
    require(weight.values.size() / rows == cols && weight.values.size() % rows == 0,
            "LinearLayer: weight values do not match the shape");
    if (auto ok = check_float_tensor(bias, 1, "bias"); !ok) return ok.failure();
    require(bias.values.size() == bias.shape[0], "LinearLayer: bias values do not match the shape");

    using RowMajor = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    LinearLayer layer;
    // The tensor is row-major; assigning through the map copies it into the layer's column-major
    // matrix, so the layer does not depend on the tensor's lifetime.
    layer.weight = Eigen::Map<const RowMajor>(weight.values.data(), static_cast<Eigen::Index>(rows),
                                              static_cast<Eigen::Index>(cols));
    layer.bias = Eigen::Map<const Eigen::VectorXf>(bias.values.data(), static_cast<Eigen::Index>(bias.values.size()));
    return layer;
}

Eigen::VectorXf LinearLayer::forward(const Eigen::VectorXf& x) const {
    check_sizes(*this, static_cast<std::size_t>(x.size()), outputs());  // before allocating the output
    Eigen::VectorXf y(weight.rows());
    forward_into(std::span<const float>(x.data(), static_cast<std::size_t>(x.size())),
                 std::span<float>(y.data(), static_cast<std::size_t>(y.size())));
    return y;
}

void LinearLayer::forward_into(std::span<const float> x, std::span<float> y) const {
    check_sizes(*this, x.size(), y.size());
    // The kernel accumulates into y, so old contents must be cleared. The bias comes last, since
    // adding it first could round differently from the batched form.
    std::fill(y.begin(), y.end(), 0.0f);
    for_each_block(*this, [&](const float* block, std::size_t h, std::size_t r0) {
        detail::add_scaled_columns(block, h, inputs(), x.data(), y.data() + r0);
    });
    for (std::size_t r = 0; r < y.size(); ++r) y[r] += bias[static_cast<Eigen::Index>(r)];
}

void LinearLayer::forward_batch_into(std::span<const float> x, std::size_t count, std::span<float> y) const {
    const std::size_t in = inputs(), out = outputs();
    // The count is tested first so that the remainders never divide by zero.
    require(count != 0 && x.size() % count == 0 && y.size() % count == 0, "LinearLayer: batch of ", count,
            " with ", x.size(), " inputs and ", y.size(), " outputs");
    check_sizes(*this, x.size() / count, y.size() / count);
    // The bias goes in as each block's sums are stored: the bits of summing from zero, then
    // adding it.
    for_each_block(*this, [&](const float* block, std::size_t h, std::size_t r0) {
        // Inputs lie `in` values apart and outputs `out` apart, whatever the block height; only
        // the output and bias pointers move down by r0. Since a bias is passed, y is not read and
        // needs no clearing.
        detail::add_scaled_columns_batch(block, h, in, x.data(), in, count, y.data() + r0, out, bias.data() + r0);
    });
}

// Entries of x not listed in `nonzero` are taken as zero without being looked at, and a repeated
// index adds its column again. x still has full length, because the listed indices address both x
// and the weight columns.
void LinearLayer::forward_sparse_into(std::span<const float> x, std::span<const std::uint32_t> nonzero,
                                      std::span<float> y) const {
    check_sizes(*this, x.size(), y.size());
    for (const std::uint32_t c : nonzero) checked_index(c, x.size(), "LinearLayer sparse input");
    std::fill(y.begin(), y.end(), 0.0f);
    for_each_block(*this, [&](const float* block, std::size_t h, std::size_t r0) {
        detail::add_scaled_columns(block, h, nonzero.data(), nonzero.size(), x.data(), y.data() + r0);
    });
    for (std::size_t r = 0; r < y.size(); ++r) y[r] += bias[static_cast<Eigen::Index>(r)];
}

}  // namespace vestrel
