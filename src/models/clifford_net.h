#pragma once
/// `CliffordNet`: the network of Clifford models, a 1x1 convolution with 16 filters over
/// the four bit planes of the tableau cells, then a three-layer MLP.
#include <Eigen/Core>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "models/linear_layer.h"
#include "models/model_file.h"
#include "models/net_workspace.h"

namespace vestrel {

/// The convolution, precomputed for binary planes.
struct CLiffordInputLayer {
    /// 256 entries; entry code*16 + f is the sum of filter f's weights over the channels
    /// whose bit is set in code (channel c = bit c of the cell code).
    std::vector<float> table;
    /// 16*cells entries; entry f*cells + k is filter f's bias with the -0.5 input shift
    /// folded in, repeated for every cell k.
    std::vector<float> bias;
    std::uint64_t qubits, cells;  // n and n*n
};

struct CliffordNet {
    CLiffordInputLayer input;         // tensors "0"
    std::vector<LinearLayer> layers;  // tensors "3", "5", "7"; the last gives the logits
    /// The convolution, its ReLU and the first dense layer folded into one table (built by
    /// `fold_first_layer`; empty when the widths disagree): with h1 = layers[0].outputs(),
    /// column k*16 + code (h1 entries) is the change of the first layer's pre-activation when
    /// cell k holds `code` instead of 0, and `first_offset` is the pre-activation of the
    /// all-zero tableau. One step then reads one column per nonzero cell instead of 16.
    std::vector<float> first_columns, first_offset;

    /// Logits for the n*n cell codes `cells` (row-major tableau cells, each 0..15).
    /// Requires: cells.size() == input.cells, every code < 16, and layer widths that
    /// agree with 16*cells (InternalError otherwise).
    Eigen::VectorXf forward(std::span<const std::uint64_t> cells) const;
    /// Allocation-free form: the logits live in `ws` until its next use.
    std::span<const float> forward(std::span<const std::uint64_t> cells, NetWorkspace& ws) const;

    /// Logits of `count` observations at once: `cells` holds them one after another,
    /// input.cells codes each. Observation b's logits are entries b*outputs() .. of the
    /// result, with exactly the bits forward() gives it alone; each weight of the dense
    /// layers is read once for the whole batch. The logits live in `ws` until its next use.
    /// Requires: count > 0, cells.size() == count * input.cells, and as forward.
    std::span<const float> forward_batch(std::span<const std::uint64_t> cells, std::size_t count,
                                         NetWorkspace& ws) const;

    std::size_t outputs() const;

    /// Fills `first_columns` and `first_offset` when layers[0] reads 16 * input.cells values
    /// (otherwise leaves them empty, and `forward` reports the mismatch).
    void fold_first_layer();

    /// Once folded, the first layer's weight is read no more: frees it (layers[0] keeps its
    /// rows and bias, with no columns), so the network holds one copy of those weights.
    /// Does nothing to a network that is not folded.
    void release_unfolded_weight();
};

/// Reads a Clifford network for `qubits` qubits from the bytes of a model file.
/// Requires: qubits <= 1024 (InternalError); a width that disagrees with the file shows
/// only when the network is evaluated.
Result<CliffordNet> read_clifford_net(Bytes bytes, std::uint64_t qubits);

/// The Clifford model at `path` in `table`, for `qubits` qubits, folded with its unfolded
/// first-layer weight released (read_clifford_net keeps both).
Result<CliffordNet> load_clifford_model(ModelFileTable table, std::string_view path, std::uint64_t qubits);

}  // namespace vestrel
