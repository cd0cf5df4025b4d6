#pragma once
/// `LinearLayer`: one dense affine layer, y = weight * x + bias, in single precision.
#include <Eigen/Core>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/result.h"
#include "models/safetensors.h"

namespace vestrel {

struct LinearLayer {
    /// R x C, stored column by column: column c holds the weights of input c, so adding
    /// the columns of the active inputs reads contiguous memory. Empty once `pack()` has
    /// moved the weights into `panels`.
    Eigen::MatrixXf weight;
    /// R entries. Its length is checked against R when the layer is evaluated.
    Eigen::VectorXf bias;
    /// After pack(): the weights in panels of 64 rows (the last one shorter), each stored
    /// column by column, one after another (detail::pack_panels). A product then streams
    /// each panel from contiguous memory, where the rows of one block of a column-major
    /// matrix lie 4R bytes apart. Every evaluation gives the same bits in either layout.
    std::vector<float> panels;
    std::size_t packed_rows = 0, packed_cols = 0;  // R and C once packed

    /// Moves the weights into `panels` (the layer keeps one copy). Layers evaluated with
    /// dense products are packed by their loaders; a layer without columns stays as it is.
    void pack();
    /// The R x C weights, a copy from either layout (for tools and tests).
    Eigen::MatrixXf dense_weight() const;
    /// Builds the layer from a weight tensor of shape [R, C] (row-major, as stored) and a
    /// bias tensor of shape [R']. A tensor of the wrong rank or a dtype other than "F32" is
    /// reported; R = 0 throws InternalError.
    static Result<LinearLayer> from_tensor(const Tensor& weight, const Tensor& bias);

    /// weight * x + bias. Requires: x.size() == inputs(), bias.size() == outputs()
    /// (InternalError otherwise).
    Eigen::VectorXf forward(const Eigen::VectorXf& x) const;

    /// The same into `y` without allocating. Each output is the sum of the products
    /// x[c] * weight(r, c) in increasing c (each product fused into the sum on a CPU with
    /// fused multiply-adds), then plus bias[r]. Requires: x.size() ==
    /// inputs(), y.size() == outputs(), bias.size() == outputs(); x and y do not overlap.
    void forward_into(std::span<const float> x, std::span<float> y) const;

    /// forward_into for `count` inputs stored one after another in x (inputs() values each),
    /// into y (outputs() values each): output b has exactly the bits forward_into gives
    /// input b alone, and each weight is read once for up to six inputs.
    /// Requires: x.size() == count * inputs(), y.size() == count * outputs(), bias.size() ==
    /// outputs(); x and y do not overlap.
    void forward_batch_into(std::span<const float> x, std::size_t count, std::span<float> y) const;

    /// forward_into for an input known to be zero outside `nonzero` (increasing column
    /// indices, each below inputs()): only those columns are read. Used after a ReLU,
    /// where about half of the inputs are zero.
    void forward_sparse_into(std::span<const float> x, std::span<const std::uint32_t> nonzero,
                             std::span<float> y) const;

    /// y += the sum of the listed columns of the weights, in list order (a 0/1 input's
    /// active columns; no bias). Requires: every index < inputs(), y.size() == outputs().
    void add_columns_into(std::span<const std::uint64_t> columns, std::span<float> y) const;

    std::size_t inputs() const { return panels.empty() ? static_cast<std::size_t>(weight.cols()) : packed_cols; }
    std::size_t outputs() const { return panels.empty() ? static_cast<std::size_t>(weight.rows()) : packed_rows; }
};

}  // namespace vestrel
