#pragma once
/// The 29 linear-function networks: loading them from model files and evaluating one.
#include <Eigen/Dense>
#include <span>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "models/linear_layer.h"
#include "models/model_file.h"
#include "models/net_workspace.h"
#include "models/safetensors.h"

namespace vestrel {

/// Three dense layers in file order ("0", "2", "4"), tanh after all but the last.
struct LinearModel {
    std::vector<LinearLayer> layers;
};

/// The dense layer of tensors prefix + ".weight" and prefix + ".bias" (weight looked up first).
Result<LinearLayer> generate_linear(const TensorMap& tensors, std::string_view prefix);

/// Loads the catalogue from `files`, one file per `model_id` in order (paths are ignored).
/// The files are build data, so any fault is an InternalError: "Error loading model" for
/// an unreadable file, and a text naming the model for a missing tensor or a layer whose
/// shape does not fit its catalogue entry (n*n inputs, 2n - 1 outputs, chained widths).
/// Requires: files.size() == LINEAR_MODEL_COUNT.
std::vector<LinearModel> load_linear_models(ModelFileTable files);

/// Checks the shapes of `model` against catalogue entry `model_id` (as loading does).
void check_linear_model(const LinearModel& model, std::size_t model_id);

/// The scores (2n - 1 of them) of `model` on the matrix `x`: tanh after layers "0" and "2"
/// (see tanh_mlp_batch).
/// Requires: x.size() equals the first layer's input count.
Eigen::VectorXf evaluate_linear_model(const LinearModel& model, std::span<const float> x);

/// The scores of `count` matrices stored one after another in x, each with the bits
/// evaluate_linear_model gives it alone; each weight of the dense layers is read once for
/// the batch. They live in `ws` until its next use. Requires: as evaluate_linear_model, per
/// matrix (InternalError).
std::span<const float> evaluate_linear_batch(const LinearModel& model, std::span<const float> x, std::size_t count,
                                             NetWorkspace& ws);

}  // namespace vestrel
