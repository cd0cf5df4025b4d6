/*
 * Evaluates small multilayer perceptrons on binary inputs, one at a time or in batches, and builds
 * them from tensor files. The first layer usually sums just the weight columns of the active
 * inputs, while later layers run through shared loops that swap two workspace buffers. Each
 * evaluation leaves the activated first-layer output in `ws.a`, sized exactly, because those loops
 * take the whole vector as their input. Returned logits are views into the workspace, so the next
 * evaluation with it overwrites them. The loading functions decide whether the input shift is
 * folded into the first bias, which must suit the forward function used later.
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

// Resizing keeps old values in place, so callers must overwrite or clear the span before
// accumulating into it. A later resize of the same vector can invalidate the span.
std::span<float> sized(std::vector<float>& v, std::size_t n) {
    v.resize(n);
    return std::span<float>(v.data(), n);
}

// The forward functions read outputs() bias entries through a raw pointer or an index loop, so the
// length has to be settled before either runs.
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
        // The sparse path relies on `ws.nonzero` describing the current `h`: the caller fills it
        // for the first pass, and `act` refreshes it after each hidden layer.
        if (sparse_input) {
            layers[i].forward_sparse_into(h, ws.nonzero, out);
        } else {
            layers[i].forward_into(h, out);
        }
        // The swap exchanges the buffers without copying, so the output just written becomes
        // `ws.a`. The next iteration then resizes and writes the other buffer, leaving its input
        // `h` untouched.
        std::swap(ws.a, ws.b);
        h = std::span<float>(ws.a.data(), out.size());
        if (i + 1 < layers.size()) act(h);
    }
    return h;
}

// The layers after the first for a batch: ws.a holds count activated first-layer outputs.
template <class Activate>
std::span<const float> run_hidden_batch(std::span<const LinearLayer> layers, std::size_t count, NetWorkspace& ws,
                                        Activate act) {
    std::span<float> x(ws.a.data(), ws.a.size());
    for (std::size_t i = 0; i < layers.size(); ++i) {
        // Outputs are stored observation after observation: with count 3 and 4 outputs,
        // observation 2 occupies entries 8 to 11.
        ws.b.resize(count * layers[i].outputs());
        std::span<float> out(ws.b.data(), ws.b.size());
        layers[i].forward_batch_into(x, count, out);
        std::swap(ws.a, ws.b);
        x = std::span<float>(ws.a.data(), out.size());
        // The activation works element by element, so one call covers the whole batch. The last
        // layer is skipped because its raw sums are the logits.
        if (i + 1 < layers.size()) act(x);
    }
    return x;
}

}  // namespace

std::span<const float> PermNet::forward_perm(std::span<const std::uint64_t> active, NetWorkspace& ws) const {
    check_first_layer(*this);
    for (const std::uint64_t k : active) checked_index(k, input.inputs(), "PermNet input");
    std::span<float> h = sized(ws.a, input.outputs());
    // add_columns_into adds to what is already there, and the resized buffer may still hold values
    // from an earlier evaluation.
    std::fill(h.begin(), h.end(), 0.0f);
    input.add_columns_into(active, h);
    // The bias goes in after the columns. Float addition depends on order, so forward_perm_batch
    // repeats this order to give identical bits.
    for (std::size_t r = 0; r < h.size(); ++r) h[r] += input.bias[static_cast<Eigen::Index>(r)];
    detail::tanh_in_place(h);
    // Dense evaluation is required here, since tanh does not update `ws.nonzero`.
    return run_hidden(layers, ws, false, [](std::span<float> v) { detail::tanh_in_place(v); });
}

std::span<const float> PermNet::forward_pauli(std::span<const std::uint8_t> x, NetWorkspace& ws) const {
    check_first_layer(*this);
    require(x.size() == input.inputs(), "PermNet: input of length ", x.size(), " for ", input.inputs(), " inputs");
    ws.active.clear();
    for (std::size_t k = 0; k < x.size(); ++k) {
        if (x[k] == 1) ws.active.push_back(k);
    }
    std::span<float> h = sized(ws.a, input.outputs());
    // Starting from the bias both initialises the buffer and fixes the summation order, which
    // forward_pauli_batch repeats.
    std::copy(input.bias.data(), input.bias.data() + h.size(), h.begin());
    input.add_columns_into(ws.active, h);
    // Besides clamping, this records the indices of the nonzero activations that the first pass of
    // run_hidden reads.
    detail::relu_in_place(h, ws.nonzero);
    return run_hidden(layers, ws, true, [&ws](std::span<float> v) { detail::relu_in_place(v, ws.nonzero); });
}

std::span<const float> tanh_mlp_batch(const LinearLayer& first, std::span<const LinearLayer> rest,
                                      std::span<const float> x, std::size_t count, NetWorkspace& ws) {
    // With no further layers, the result would be the tanh of the first layer's sums instead of
    // logits.
    require(!rest.empty(), "tanh MLP: no layers after the first");
    require(static_cast<std::size_t>(first.bias.size()) == first.outputs(), "tanh MLP: first bias of length ",
            first.bias.size(), " for ", first.outputs(), " outputs");
    const std::size_t width = first.inputs(), rows = first.outputs();
    require(count != 0 && x.size() == count * width, "tanh MLP: ", x.size(), " inputs for ", count,
            " observations of ", width);
    // A dense product: the zero inputs add exact zeros (for finite weights), so each
    // output has the bits of the sum over the nonzero inputs alone, and the batch reads each
    // weight once.
    ws.a.resize(count * rows);
    first.forward_batch_into(x, count, std::span<float>(ws.a.data(), count * rows));
    detail::tanh_in_place(std::span<float>(ws.a.data(), count * rows));
    return run_hidden_batch(rest, count, ws, [](std::span<float> v) { detail::tanh_in_place(v); });
}

std::span<const float> PermNet::forward_perm_batch(std::span<const std::uint64_t> active,
                                                   std::span<const std::size_t> ends, NetWorkspace& ws) const {
    check_first_layer(*this);
    require(!ends.empty() && ends.back() == active.size(), "PermNet: ", active.size(),
            " active inputs, the batch lists ", ends.empty() ? 0 : ends.back());
    const std::size_t rows = input.outputs(), count = ends.size();
    ws.a.resize(count * rows);
    // `begin` carries the previous end. With ends {2, 2, 5}, observation 0 takes active entries 0
    // and 1, observation 1 takes none and so gets the bias alone, and observation 2 takes entries
    // 2 to 4.
    std::size_t begin = 0;
    for (std::size_t b = 0; b < count; ++b) {
        require(ends[b] >= begin, "PermNet: batch ends decrease");
        float* h = ws.a.data() + b * rows;
        std::fill(h, h + rows, 0.0f);
        input.add_columns_into(active.subspan(begin, ends[b] - begin), std::span<float>(h, rows));
        for (std::size_t r = 0; r < rows; ++r) h[r] += input.bias[static_cast<Eigen::Index>(r)];
        begin = ends[b];
    }
    detail::tanh_in_place(std::span<float>(ws.a.data(), count * rows));
    return run_hidden_batch(layers, count, ws, [](std::span<float> v) { detail::tanh_in_place(v); });
}
std::span<const float> PermNet::forward_pauli_batch(std::span<const std::uint8_t> x, std::size_t count,
                                                    NetWorkspace& ws) const {
    check_first_layer(*this);
    const std::size_t width = input.inputs(), rows = input.outputs();
    require(count != 0 && x.size() == count * width, "PermNet: ", x.size(), " inputs for ", count,
            " observations of ", width);
    ws.a.resize(count * rows);
    for (std::size_t b = 0; b < count; ++b) {
        // The list is rebuilt for each observation, as leftover indices would add another
        // observation's columns. Clearing keeps the capacity for reuse.
        ws.active.clear();
        for (std::size_t k = 0; k < width; ++k) {
            if (x[b * width + k] == 1) ws.active.push_back(k);
        }
        float* h = ws.a.data() + b * rows;
        std::copy(input.bias.data(), input.bias.data() + rows, h);
        input.add_columns_into(ws.active, std::span<float>(h, rows));
    }
    // After this call `ws.nonzero` holds positions across the whole batch, not per observation.
    // The dense batch loop does not read it.
    const auto relu = [&ws](std::span<float> v) { detail::relu_in_place(v, ws.nonzero); };
    relu(std::span<float>(ws.a.data(), count * rows));
    return run_hidden_batch(layers, count, ws, relu);
}

Eigen::VectorXf PermNet::forward_perm(std::span<const std::uint64_t> active) const {
    NetWorkspace ws;
    const std::span<const float> logits = forward_perm(active, ws);
    // The conversion to VectorXf copies the logits before the local workspace, which owns them, is
    // destroyed.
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
    // The order matters: layers are appended as they are read, so "2" must precede "4" for the
    // shapes to chain.
    for (const char* prefix : {"0", "2", "4"}) {
        auto wb = get_tensors(tensors, prefix);
        if (!wb) return wb.failure();
        Result<LinearLayer> layer = LinearLayer::from_tensor(*wb.value().first, *wb.value().second);
        if (!layer) return layer.failure();
        if (prefix[0] == '0') {
            net.input = std::move(layer).value();
            // Folding needs the weights in `weight`, which pack() would empty. The input layer is
            // left unpacked, so its columns also stay contiguous for add_columns_into.
            if (fold_input_shift) {
                // b0' = b0 - 0.5 * (sum of the columns of W0), so that W0 x + b0' on a 0/1 input
                // equals W0 (x - 0.5) + b0.
                LinearLayer& in = net.input;
                require(static_cast<std::size_t>(in.bias.size()) == in.outputs(),
                        "PermNet: first bias of length " + std::to_string(in.bias.size()) + " for " +
                            std::to_string(in.outputs()) + " outputs");
                // For a row with weights 1 and 3 and bias 2, the half sum is 2 and the folded bias
                // 0. Input (1, 0) then gives 1, the same as 0.5*1 - 0.5*3 + 2.
                Eigen::VectorXf s = Eigen::VectorXf::Zero(in.weight.rows());
                for (Eigen::Index c = 0; c < in.weight.cols(); ++c) s += in.weight.col(c);
                s *= 0.5f;
                in.bias -= s;
            }
        } else {
            net.layers.push_back(std::move(layer).value());
            net.layers.back().pack();  // a dense product
        }
    }
    return net;
}

Result<PermNet> load_perm_model(ModelFileTable table, std::string_view path) {
    Result<Bytes> bytes = find_embedded_model(table, path);
    if (!bytes) return bytes.failure();
    // forward_perm adds plain columns for the ones and applies no shift itself, so the shift has
    // to be in the bias already.
    return read_perm_net(bytes.value(), true);
}

Result<PermNet> load_pauli_model(ModelFileTable table, std::string_view path) {
    Result<Bytes> bytes = find_embedded_model(table, path);
    if (!bytes) return bytes.failure();
    // forward_pauli treats its input as plain 0/1 values, so folding here would change every
    // first-layer sum whose weight row does not add up to zero.
    return read_perm_net(bytes.value(), false);
}

}  // namespace vestrel
