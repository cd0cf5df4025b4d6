#pragma once
/// `PermNet`: the multilayer perceptron of permutation and Pauli-network models, with
/// a sparsely evaluated first layer (its inputs are binary).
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

struct PermNet {
    /// First layer (tensors "0"). For permutation models its bias is folded: b0 - W0*0.5,
    /// so a 0/1 input gives what the trained layer gives on -0.5/+0.5.
    LinearLayer input;
    /// The following layers in order ("2", "4"); the last one gives the logits.
    std::vector<LinearLayer> layers;

    /// tanh MLP on the 0/1 input whose ones are at `active` (added in the given order,
    /// repeats count twice). Requires: every index < input.inputs() (InternalError).
    Eigen::VectorXf forward_perm(std::span<const std::uint64_t> active) const;
    /// ReLU MLP on the full input `x`; position k is active exactly when x[k] == 1.
    /// Requires: x.size() == input.inputs() (InternalError).
    Eigen::VectorXf forward_pauli(std::span<const std::uint8_t> x) const;

    /// Allocation-free forms: the logits live in `ws` until its next use.
    std::span<const float> forward_perm(std::span<const std::uint64_t> active, NetWorkspace& ws) const;
    std::span<const float> forward_pauli(std::span<const std::uint8_t> x, NetWorkspace& ws) const;

    /// Logits of several observations at once, each with exactly the bits its own
    /// forward_perm gives it (observation b's ones are active[ends[b-1] .. ends[b]), with
    /// ends[-1] = 0; its logits are entries b*outputs() ..). Each weight of the dense layers
    /// is read once for the whole batch. The logits live in `ws` until its next use.
    /// Requires: ends nondecreasing, ends.back() == active.size(), every index <
    /// input.inputs() (InternalError).
    std::span<const float> forward_perm_batch(std::span<const std::uint64_t> active,
                                              std::span<const std::size_t> ends, NetWorkspace& ws) const;
    /// forward_pauli for `count` inputs stored one after another in x (input.inputs() each).
    /// The hidden layers are dense products over the ReLU outputs, whose zeros add exact
    /// zeros: each observation gets the logits of its own forward_pauli (for finite weights).
    std::span<const float> forward_pauli_batch(std::span<const std::uint8_t> x, std::size_t count,
                                               NetWorkspace& ws) const;

    /// Number of logits.
    std::size_t outputs() const;
};

/// A tanh MLP given as its layers (`first`, then `rest`, tanh after all but the last) on
/// `count` inputs stored one after another in x (first.inputs() values each), every layer a
/// dense product that reads each weight once for the whole batch. Observation b's logits
/// are entries b*outputs .. of the result, which lives in `ws` until its next use. Serves
/// the linear-function catalogue (its inputs are the matrix entries, mostly zero: with
/// finite weights, a zero input adds an exact zero, so the sums are those of the nonzero
/// inputs in increasing order).
/// Requires: count > 0, x.size() == count * first.inputs(), shapes that chain (InternalError).
std::span<const float> tanh_mlp_batch(const LinearLayer& first, std::span<const LinearLayer> rest,
                                      std::span<const float> x, std::size_t count, NetWorkspace& ws);

/// Reads a three-layer MLP ("0", "2", "4") from the bytes of a model file. With
/// `fold_input_shift` the first bias is folded as for permutation models. Also serves the
/// linear-function catalogue (0/1 inputs, no shift, tanh: evaluate with `forward_perm`).
Result<PermNet> read_perm_net(Bytes bytes, bool fold_input_shift);

/// The permutation model at `path` in `table`, first bias folded.
Result<PermNet> load_perm_model(ModelFileTable table, std::string_view path);
/// The Pauli-network model at `path` in `table`, first bias as stored.
Result<PermNet> load_pauli_model(ModelFileTable table, std::string_view path);

}  // namespace vestrel
