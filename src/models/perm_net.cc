/*
 * Evaluates perceptrons whose first layer sees a binary input, and builds them from model files.
 * Both forward passes sum the weight columns of the active inputs into ws.a, activate the result
 * and hand it to run_hidden, which alternates between ws.a and ws.b until the logits are left in
 * ws.a. In the ReLU path ws.nonzero carries the indices from each activation to the next layer.
 * Loading runs from the table lookup through the tensor map to LinearLayer::from_tensor, and the
 * first failure ends it.
 */
#include "models/perm_net.h"

#include <algorithm>
#include <string>

#include "common/error.h"
#include "models/activations.h"
#include "models/column_sums.h"
#include "models/get_tensors.h"

namespace vestrel {
namespace {

// Shrinking keeps the capacity, so a warmed-up workspace stops allocating. Old values survive the
// resize, so the caller has to overwrite the whole span; a later growing resize of v invalidates
// it.
std::span<float> sized(std::vector<float>& v, std::size_t n) {
    v.resize(n);
    return std::span<float>(v.data(), n);
}

void check_first_layer(const PermNet& net) {
    require(!net.layers.empty(), "PermNet: no layers after the input layer");
    require(static_cast<std::size_t>(net.input.bias.size()) == net.input.outputs(), "PermNet: first bias of length ",
            net.input.bias.size(), " for ", net.input.outputs(), " outputs");
}

/// Runs `layers` on ws.a (the first layer's activated output): `act` after every layer
/// but the last. Returns the logits.
template <class Activate>
std::span<const float> run_hidden(const std::vector<LinearLayer>& layers, NetWorkspace& ws, bool sparse_input,
                                  Activate act) {
    std::span<float> h(ws.a.data(), ws.a.size());
    for (std::size_t i = 0; i < layers.size(); ++i) {
        // Check before sizing the output: a bias disagreeing with the weight is an error,
        // not an allocation of the weight's claimed width.
        require(static_cast<std::size_t>(layers[i].bias.size()) == layers[i].outputs(),
                "PermNet: layer bias does not match its weight");
        std::span<float> out = sized(ws.b, layers[i].outputs());
        if (sparse_input) {
            layers[i].forward_sparse_into(h, ws.nonzero, out);
        } else {
            layers[i].forward_into(h, out);
        }
        // Swapping vectors exchanges their buffers without copying, so out's data now belongs to
        // ws.a and h must be rebound; ws.b, the former input, becomes the next output.
        std::swap(ws.a, ws.b);
        h = std::span<float>(ws.a.data(), out.size());
        // With sparse input this also rewrites ws.nonzero, which the next layer reads. The last
        // layer stays unactivated, giving the logits.
        if (i + 1 < layers.size()) act(h);
    }
    return h;
}

}  // namespace

std::span<const float> PermNet::forward_perm(std::span<const std::uint64_t> active, NetWorkspace& ws) const {
    check_first_layer(*this);
    for (const std::uint64_t k : active) checked_index(k, input.inputs(), "PermNet input");
    std::span<float> h = sized(ws.a, input.outputs());
    std::fill(h.begin(), h.end(), 0.0f);
    detail::add_columns(input.weight.data(), h.size(), active.data(), active.size(), h.data());
    for (std::size_t r = 0; r < h.size(); ++r) h[r] += input.bias[static_cast<Eigen::Index>(r)];
    detail::tanh_in_place(h);
    return run_hidden(layers, ws, false, [](std::span<float> v) { detail::tanh_in_place(v); });
}

std::span<const float> PermNet::forward_pauli(std::span<const std::uint8_t> x, NetWorkspace& ws) const {
    check_first_layer(*this);
    require(x.size() == input.inputs(), "PermNet: input of length ", x.size(), " for ", input.inputs(), " inputs");
    ws.active.clear();
    for (std::size_t k = 0; k < x.size(); ++k) {
        // Values other than 1 are ignored: x = {0, 1, 2, 1} gives active = {1, 3}.
        if (x[k] == 1) ws.active.push_back(k);
    }
    std::span<float> h = sized(ws.a, input.outputs());
    // Here the sum starts from the bias, while forward_perm adds it last; float addition is not
    // associative, so unifying the two could change low bits of the logits.
    std::copy(input.bias.data(), input.bias.data() + h.size(), h.begin());
    detail::add_columns(input.weight.data(), h.size(), ws.active.data(), ws.active.size(), h.data());
    detail::relu_in_place(h, ws.nonzero);
    return run_hidden(layers, ws, true, [&ws](std::span<float> v) { detail::relu_in_place(v, ws.nonzero); });
}

Eigen::VectorXf PermNet::forward_perm(std::span<const std::uint64_t> active) const {
    NetWorkspace ws;
    const std::span<const float> logits = forward_perm(active, ws);
    // The logits point into the local workspace, so they are copied into the returned vector
    // before it is destroyed.
    return Eigen::Map<const Eigen::VectorXf>(logits.data(), static_cast<Eigen::Index>(logits.size()));
}

Eigen::VectorXf PermNet::forward_pauli(std::span<const std::uint8_t> x) const {
    NetWorkspace ws;
    const std::span<const float> logits = forward_pauli(x, ws);
    return Eigen::Map<const Eigen::VectorXf>(logits.data(), static_cast<Eigen::Index>(logits.size()));
}

std::size_t PermNet::outputs() const { return layers.empty() ? input.outputs() : layers.back().outputs(); }

Result<PermNet> read_perm_net(Bytes bytes, bool fold_input_shift) {
    Result<TensorMap> map = read_safetensors(bytes);
    if (!map) return map.failure();
    const TensorMap& tensors = map.value();

    PermNet net;
    for (const char* prefix : {"0", "2", "4"}) {
        auto wb = get_tensors(tensors, prefix);
        if (!wb) return wb.failure();
        Result<LinearLayer> layer = LinearLayer::from_tensor(*wb.value().first, *wb.value().second);
        if (!layer) return layer.failure();
        if (prefix[0] == '0') {
            net.input = std::move(layer).value();
            if (fold_input_shift) {
                // b0' = b0 - 0.5 * (sum of the columns of W0), so that W0 x + b0' on a 0/1 input
                // equals W0 (x - 0.5) + b0.
                LinearLayer& in = net.input;
                // from_tensor lets the two lengths differ, but the subtraction below needs equal
                // ones.
                require(static_cast<std::size_t>(in.bias.size()) == in.outputs(),
                        "PermNet: first bias of length " + std::to_string(in.bias.size()) + " for " +
                            std::to_string(in.outputs()) + " outputs");
                // For a row with weights 1 and 3 and bias 2, s ends as 2 and the folded bias as 0.
                // Input (1, 0) then gives 1, the same as 0.5 * 1 - 0.5 * 3 + 2.
                Eigen::VectorXf s = Eigen::VectorXf::Zero(in.weight.rows());
                for (Eigen::Index c = 0; c < in.weight.cols(); ++c) s += in.weight.col(c);
                s *= 0.5f;
                in.bias -= s;
            }
        } else {
            net.layers.push_back(std::move(layer).value());
        }
    }
    return net;
}

Result<PermNet> load_perm_model(ModelFileTable table, std::string_view path) {
    Result<Bytes> bytes = find_embedded_model(table, path);
    if (!bytes) return bytes.failure();
    return read_perm_net(bytes.value(), true);
}

Result<PermNet> load_pauli_model(ModelFileTable table, std::string_view path) {
    Result<Bytes> bytes = find_embedded_model(table, path);
    if (!bytes) return bytes.failure();
    return read_perm_net(bytes.value(), false);
}

}  // namespace vestrel
