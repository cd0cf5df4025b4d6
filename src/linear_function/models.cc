/*
 * Turns the embedded model files into shape-checked networks and evaluates them on batches of
 * matrices. Loading reads the tensors of one file, builds its layers in file order, checks them
 * against the catalogue entry of the same index and only then packs them. Evaluation hands the
 * first layer and the remaining ones to tanh_mlp_batch, with the caller's workspace holding the
 * scores.
 */
#include "linear_function/models.h"

#include <cmath>
#include <string>

#include "common/error.h"
#include "linear_function/catalogue.h"
#include "models/get_tensors.h"
#include "models/perm_net.h"

namespace vestrel {

namespace {
constexpr const char* LAYER_PREFIXES[] = {"0", "2", "4"};
}

Result<LinearLayer> generate_linear(const TensorMap& tensors, std::string_view prefix) {
    auto pair = get_tensors(tensors, prefix);
    if (!pair) return pair.failure();
    return LinearLayer::from_tensor(*pair.value().first, *pair.value().second);
}

void check_linear_model(const LinearModel& model, std::size_t model_id) {
    const std::uint64_t n = at(LINEAR_MODEL_QUBITS, model_id, "linear model catalogue");
    const std::string name = "linear model " + std::to_string(model_id);
    // Checked before anything else because front() and back() below are undefined on an empty
    // vector, and k also indexes the three LAYER_PREFIXES.
    require(model.layers.size() == 3, name + " must have 3 layers");
    require(model.layers.front().inputs() == n * n,
            name + " must take " + std::to_string(n * n) + " inputs, its first layer takes " +
                std::to_string(model.layers.front().inputs()));
    for (std::size_t k = 0; k < model.layers.size(); ++k) {
        const LinearLayer& layer = model.layers[k];
        require(static_cast<std::size_t>(layer.bias.size()) == layer.outputs(),
                name + ": layer " + LAYER_PREFIXES[k] + " has a bias of the wrong length");
        if (k > 0) {
            require(layer.inputs() == model.layers[k - 1].outputs(),
                    name + ": layer " + LAYER_PREFIXES[k] + " does not fit the layer before it");
        }
    }
    // One output per directed edge, 2(n - 1), plus one for the (0, 0) slot. Model 0 has n = 3 and
    // needs 5 outputs; n = 9 needs 17, exactly LINEAR_ACTION_SLOTS, so an output index fits the
    // action table.
    require(model.layers.back().outputs() == 2 * n - 1,
            name + " must have " + std::to_string(2 * n - 1) + " outputs, it has " +
                std::to_string(model.layers.back().outputs()));
}

std::vector<LinearModel> load_linear_models(ModelFileTable files) {
    require(files.size() == LINEAR_MODEL_COUNT, "the linear-function catalogue needs " +
                                                    std::to_string(LINEAR_MODEL_COUNT) + " model files, got " +
                                                    std::to_string(files.size()));
    std::vector<LinearModel> models;
    models.reserve(files.size());
    // The position in `files` is the model_id, so a reordered table is noticed only where the
    // shapes differ.
    for (std::size_t id = 0; id < files.size(); ++id) {
        const auto tensors = read_safetensors(files[id].bytes);
        require(tensors.ok(), "Error loading model");
        LinearModel model;
        for (const char* prefix : LAYER_PREFIXES) {
            auto layer = generate_linear(tensors.value(), prefix);
            if (!layer) throw InternalError("Error loading linear model " + std::to_string(id) + ": " + layer.error());
            model.layers.push_back(std::move(layer).value());
        }
        check_linear_model(model, id);
        for (LinearLayer& layer : model.layers) layer.pack();  // dense products
        models.push_back(std::move(model));
    }
    return models;
}

Eigen::VectorXf evaluate_linear_model(const LinearModel& model, std::span<const float> x) {
    NetWorkspace ws;
    const std::span<const float> scores = evaluate_linear_batch(model, x, 1, ws);
    // The scores live in the local workspace, so they are copied into the returned vector before
    // it is destroyed.
    return Eigen::Map<const Eigen::VectorXf>(scores.data(), static_cast<Eigen::Index>(scores.size()));
}

std::span<const float> evaluate_linear_batch(const LinearModel& model, std::span<const float> x, std::size_t count,
                                             NetWorkspace& ws) {
    // Two layers are the least that leave a nonempty tail after the first is split off.
    require(model.layers.size() >= 2, "linear model without hidden layers");
    return tanh_mlp_batch(model.layers.front(), std::span<const LinearLayer>(model.layers).subspan(1), x, count, ws);
}

}  // namespace vestrel
