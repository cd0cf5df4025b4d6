#include "models/clifford_net.h"

#include <algorithm>
#include <string>

#include "common/error.h"
#include "models/activations.h"
#include "models/get_tensors.h"

namespace vestrel {
namespace {

constexpr std::size_t kFilters = 16;
constexpr std::size_t kChannels = 4;
constexpr std::size_t kCodes = 16;

Result<bool> check_f32(const Tensor& t, const char* what) {
    if (t.dtype != "F32") return fail(std::string(what) + " tensor has dtype " + t.dtype + ", expected F32");
    return true;
}

}  // namespace

std::span<const float> CliffordNet::forward(std::span<const std::uint64_t> cells, NetWorkspace& ws) const {
    const std::size_t nn = static_cast<std::size_t>(input.cells);
    require(cells.size() == nn, "CliffordNet: " + std::to_string(cells.size()) + " cells for a network on " +
                                    std::to_string(nn) + " cells");
    require(input.table.size() == kCodes * kFilters && input.bias.size() == kFilters * nn,
            "CliffordNet: input layer does not match its cell count");
    require(!layers.empty(), "CliffordNet: no dense layers");

    // Convolution: start from the folded bias and add, for every cell with a nonzero code,
    // the 16 filter responses of that code (cell k of filter f sits at f*nn + k).
    ws.a.assign(input.bias.begin(), input.bias.end());
    float* h = ws.a.data();
    for (std::size_t k = 0; k < nn; ++k) {
        const std::size_t code = checked_index(cells[k], kCodes, "Clifford cell code");
        if (code == 0) continue;
        const float* row = input.table.data() + code * kFilters;
        for (std::size_t f = 0; f < kFilters; ++f) h[f * nn + k] += row[f];
    }
    detail::relu_in_place(std::span<float>(ws.a), ws.nonzero);

    // Dense layers: the first reads only the columns left nonzero by the ReLU.
    std::span<float> x(ws.a.data(), ws.a.size());
    for (std::size_t i = 0; i < layers.size(); ++i) {
        require(static_cast<std::size_t>(layers[i].bias.size()) == layers[i].outputs(),
                "CliffordNet: layer bias does not match its weight");
        ws.b.resize(layers[i].outputs());
        std::span<float> out(ws.b.data(), ws.b.size());
        if (i == 0) {
            layers[i].forward_sparse_into(x, ws.nonzero, out);
        } else {
            layers[i].forward_into(x, out);
        }
        std::swap(ws.a, ws.b);
        x = std::span<float>(ws.a.data(), out.size());
        if (i + 1 < layers.size()) detail::tanh_in_place(x);
    }
    return x;
}

Eigen::VectorXf CliffordNet::forward(std::span<const std::uint64_t> cells) const {
    NetWorkspace ws;
    const std::span<const float> logits = forward(cells, ws);
    return Eigen::Map<const Eigen::VectorXf>(logits.data(), static_cast<Eigen::Index>(logits.size()));
}

std::size_t CliffordNet::outputs() const { return layers.empty() ? 0 : layers.back().outputs(); }

Result<CliffordNet> read_clifford_net(Bytes bytes, std::uint64_t qubits) {
    require(qubits <= 1024, "CliffordNet: " + std::to_string(qubits) + " qubits is beyond any Clifford model");
    Result<TensorMap> map = read_safetensors(bytes);
    if (!map) return map.failure();
    const TensorMap& tensors = map.value();

    auto conv = get_tensors(tensors, "0");
    if (!conv) return conv.failure();
    const Tensor& w = *conv.value().first;
    const Tensor& b = *conv.value().second;
    if (auto ok = check_f32(w, "weight"); !ok) return ok.failure();
    if (auto ok = check_f32(b, "bias"); !ok) return ok.failure();
    require(w.values.size() >= kFilters * kChannels, "CliffordNet: convolution weight has " +
                                                         std::to_string(w.values.size()) + " elements, needs 64");
    require(b.values.size() >= kFilters,
            "CliffordNet: convolution bias has " + std::to_string(b.values.size()) + " elements, needs 16");

    CliffordNet net;
    CLiffordInputLayer& in = net.input;
    in.qubits = qubits;
    in.cells = qubits * qubits;
    in.table.assign(kCodes * kFilters, 0.0f);
    for (std::size_t code = 0; code < kCodes; ++code) {
        for (std::size_t f = 0; f < kFilters; ++f) {
            for (std::size_t c = 0; c < kChannels; ++c) {
                if (code & (std::size_t{1} << c)) in.table[code * kFilters + f] += w.values[f * kChannels + c];
            }
        }
    }
    // Planes of -0.5/+0.5 instead of 0/1: every filter loses half its all-channel sum.
    const std::size_t nn = static_cast<std::size_t>(in.cells);
    in.bias.resize(kFilters * nn);
    for (std::size_t f = 0; f < kFilters; ++f) {
        const float v = in.table[(kCodes - 1) * kFilters + f] * -0.5f + b.values[f];
        std::fill_n(in.bias.begin() + static_cast<std::ptrdiff_t>(f * nn), nn, v);
    }

    for (const char* prefix : {"3", "5", "7"}) {
        auto wb = get_tensors(tensors, prefix);
        if (!wb) return wb.failure();
        Result<LinearLayer> layer = LinearLayer::from_tensor(*wb.value().first, *wb.value().second);
        if (!layer) return layer.failure();
        net.layers.push_back(std::move(layer).value());
    }
    return net;
}

Result<CliffordNet> load_clifford_model(ModelFileTable table, std::string_view path, std::uint64_t qubits) {
    Result<Bytes> bytes = find_embedded_model(table, path);
    if (!bytes) return bytes.failure();
    return read_clifford_net(bytes.value(), qubits);
}

}  // namespace vestrel
