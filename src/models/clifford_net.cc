/*
 * Builds the Clifford policy network from safetensors bytes and computes its logits from cells
 * holding 4-bit codes. The convolution becomes a lookup table over the 16 codes, and where
 * possible fold_first_layer merges it, its ReLU and the first dense layer into one column per cell
 * and code. A nonempty first_offset marks a folded network and selects forward_folded; otherwise
 * forward runs layer by layer. Folding reads the first dense weight, so release_unfolded_weight
 * may only follow it. Returned spans point into the workspace and last until its next use.
 */
#include "models/clifford_net.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "common/error.h"
#include "models/activations.h"
#include "models/column_sums.h"
#include "models/get_tensors.h"

namespace vestrel {
namespace {

// A code has one bit per channel, so kCodes must stay 2^kChannels. Table rows are per code: the
// response of filter f to a code sits at code * kFilters + f.
constexpr std::size_t kFilters = 16;
constexpr std::size_t kChannels = 4;
constexpr std::size_t kCodes = 16;

// The first layer's pre-activation from the folded table, then the remaining layers, for
// `count` observations of `cells.size() / count` cells each. Every layer reads its weights
// once for the whole batch; each observation's values get the same operations in the same
// order whatever the batch holds.
std::span<const float> forward_folded(const CliffordNet& net, std::span<const std::uint64_t> cells,
                                      std::size_t count, NetWorkspace& ws) {
    // `rows` is the output width of the first dense layer, because the folded columns already
    // include that layer's product.
    const std::size_t rows = net.first_offset.size();
    const std::size_t nn = count == 0 ? 0 : cells.size() / count;
    ws.a.resize(count * rows);
    for (std::size_t b = 0; b < count; ++b) {
        const std::span<const std::uint64_t> obs = cells.subspan(b * nn, nn);
        ws.active.clear();
        for (std::size_t k = 0; k < nn; ++k) {
            const std::uint64_t code = obs[k];
            if (code >= kCodes) checked_index(code, kCodes, "Clifford cell code");  // throws; kept off the hot path
            // Columns are numbered by cell, then code: cell 2 with code 5 is column 37. Code 0 is
            // skipped since its share is already in first_offset.
            if (code != 0) ws.active.push_back(k * kCodes + code);
        }
        float* h = ws.a.data() + b * rows;
        std::copy(net.first_offset.begin(), net.first_offset.end(), h);
        detail::add_columns(net.first_columns.data(), rows, ws.active.data(), ws.active.size(), h);
    }
    std::span<float> x(ws.a.data(), count * rows);
    detail::tanh_in_place(x);
    // Starts at 1 because layer 0 is contained in the folded table.
    for (std::size_t i = 1; i < net.layers.size(); ++i) {
        ws.b.resize(count * net.layers[i].outputs());
        std::span<float> out(ws.b.data(), ws.b.size());
        net.layers[i].forward_batch_into(x, count, out);
        // The swap makes this layer's output the next layer's input without copying. x has to be
        // pointed at ws.a again, since its old storage now belongs to ws.b and will be
        // overwritten.
        std::swap(ws.a, ws.b);
        x = std::span<float>(ws.a.data(), out.size());
        // The last layer's output stays without tanh, as these are the logits.
        if (i + 1 < net.layers.size()) detail::tanh_in_place(x);
    }
    return x;
}

// Only the dtype is looked at; read_clifford_net checks the element counts of the convolution
// separately.
Result<bool> check_f32(const Tensor& t, const char* what) {
    if (t.dtype != "F32") return fail(std::string(what) + " tensor has dtype " + t.dtype + ", expected F32");
    return true;
}

}  // namespace

std::span<const float> CliffordNet::forward(std::span<const std::uint64_t> cells, NetWorkspace& ws) const {
    const std::size_t nn = static_cast<std::size_t>(input.cells);
    require(cells.size() == nn, "CliffordNet: ", cells.size(), " cells for a network on ", nn, " cells");
    require(input.table.size() == kCodes * kFilters && input.bias.size() == kFilters * nn,
            "CliffordNet: input layer does not match its cell count");
    require(!layers.empty(), "CliffordNet: no dense layers");

    // A single folded observation takes the same path as a batch, with count 1, so both do the
    // same arithmetic.
    if (!first_offset.empty()) return forward_folded(*this, cells, 1, ws);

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
    // Besides clipping, this fills ws.nonzero with the columns the sparse product of layer 0
    // reads; the two must come from the same pass.
    detail::relu_in_place(std::span<float>(ws.a), ws.nonzero);

    // Dense layers: the first reads only the columns left nonzero by the ReLU.
    std::span<float> x(ws.a.data(), ws.a.size());
    for (std::size_t i = 0; i < layers.size(); ++i) {
        // A wrong bias length in layer 0 makes fold_first_layer give up, so such a network ends
        // here and is refused.
        require(static_cast<std::size_t>(layers[i].bias.size()) == layers[i].outputs(),
                "CliffordNet: layer bias does not match its weight");
        ws.b.resize(layers[i].outputs());
        std::span<float> out(ws.b.data(), ws.b.size());
        if (i == 0) {
            // The index list describes the convolution output only. After layer 0 the values are
            // dense tanh results, and the list no longer applies.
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

std::span<const float> CliffordNet::forward_batch(std::span<const std::uint64_t> cells, std::size_t count,
                                                 NetWorkspace& ws) const {
    const std::size_t nn = static_cast<std::size_t>(input.cells);
    // The count is tested first so that the divisions never see zero. Both divisions are needed:
    // for 3 observations of 4 cells, 13 cells still give the quotient 4 but leave a remainder of
    // 1.
    require(count != 0 && cells.size() / count == nn && cells.size() % count == 0, "CliffordNet: ", cells.size(),
            " cells for ", count, " observations of a network on ", nn, " cells");
    if (!first_offset.empty() && count > 1) {
        require(input.table.size() == kCodes * kFilters && input.bias.size() == kFilters * nn,
                "CliffordNet: input layer does not match its cell count");
        return forward_folded(*this, cells, count, ws);
    }
    // Unfolded networks (and single observations) go one observation at a time.
    const std::size_t width = outputs();
    // The results gather in a separate buffer because every forward call overwrites ws.a and ws.b.
    ws.logits.resize(count * width);
    for (std::size_t b = 0; b < count; ++b) {
        const std::span<const float> one = forward(cells.subspan(b * nn, nn), ws);
        require(one.size() == width, "CliffordNet: ", one.size(), " logits for ", width, " outputs");
        std::copy(one.begin(), one.end(), ws.logits.begin() + static_cast<std::ptrdiff_t>(b * width));
    }
    return ws.logits;
}

Eigen::VectorXf CliffordNet::forward(std::span<const std::uint64_t> cells) const {
    NetWorkspace ws;
    const std::span<const float> logits = forward(cells, ws);
    // Copies the logits out before the local workspace that holds them is destroyed.
    return Eigen::Map<const Eigen::VectorXf>(logits.data(), static_cast<Eigen::Index>(logits.size()));
}

// Folding works because cell k reaches the first dense layer only through its own 16 filter
// outputs, at f * nn + k, so its effect depends on its code alone. The offset collects the bias
// and what all cells add with code 0; each column holds the change when one cell has another code.
// Both members are cleared first, so an early return leaves a network that forward evaluates layer
// by layer.
void CliffordNet::fold_first_layer() {
    first_columns.clear();
    first_offset.clear();
    const std::size_t nn = static_cast<std::size_t>(input.cells);
    if (layers.empty() || layers[0].inputs() != kFilters * nn || input.table.size() != kCodes * kFilters ||
        input.bias.size() != kFilters * nn || static_cast<std::size_t>(layers[0].bias.size()) != layers[0].outputs()) {
        return;
    }
    // A NaN in the convolution must reach the logits, which the folded ReLU would hide.
    const auto is_nan = [](float v) { return std::isnan(v); };
    if (std::any_of(input.table.begin(), input.table.end(), is_nan) ||
        std::any_of(input.bias.begin(), input.bias.end(), is_nan)) {
        return;
    }
    const LinearLayer& first = layers[0];
    const std::size_t rows = first.outputs();
    // Sums in double, rounded once: the folded network stays within float rounding of the
    // layer-by-layer one.
    std::vector<double> offset(rows), column(rows);
    for (std::size_t r = 0; r < rows; ++r) offset[r] = first.bias[static_cast<Eigen::Index>(r)];
    // The columns of code 0 stay zero and are not read, but keeping them makes the index simply k
    // * kCodes + code.
    first_columns.assign(nn * kCodes * rows, 0.0f);
    for (std::size_t k = 0; k < nn; ++k) {
        for (std::size_t code = 0; code < kCodes; ++code) {
            std::fill(column.begin(), column.end(), 0.0);
            for (std::size_t f = 0; f < kFilters; ++f) {
                const float pre = input.bias[f * nn + k] + (code == 0 ? 0.0f : input.table[code * kFilters + f]);
                const float zero = input.bias[f * nn + k];
                const double post = pre > 0.0f ? double(pre) : 0.0;
                const double base = zero > 0.0f ? double(zero) : 0.0;
                // The change is taken after the ReLU, since clipping is not additive. With bias
                // -0.5 and table value 2, post is 1.5 and base 0, so the change is 1.5; with bias
                // 1 and table value -3, post is 0 and the change is -1.
                const double change = code == 0 ? base : post - base;
                if (change == 0.0) continue;
                const auto c = static_cast<Eigen::Index>(f * nn + k);
                for (std::size_t r = 0; r < rows; ++r) {
                    column[r] += double(first.weight(static_cast<Eigen::Index>(r), c)) * change;
                }
            }
            if (code == 0) {
                for (std::size_t r = 0; r < rows; ++r) offset[r] += column[r];
            } else {
                float* out = first_columns.data() + (k * kCodes + code) * rows;
                for (std::size_t r = 0; r < rows; ++r) out[r] = static_cast<float>(column[r]);
            }
        }
    }
    // Filled last, because a nonempty first_offset is what tells the forward methods that the
    // columns are ready.
    first_offset.assign(offset.begin(), offset.end());
}

// Drops the columns of the first dense weight but keeps its row count. The folded path does not
// read this weight; an unfolded network still needs it, hence the early return.
void CliffordNet::release_unfolded_weight() {
    if (first_offset.empty() || layers.empty()) return;
    layers[0].weight = Eigen::MatrixXf(layers[0].weight.rows(), 0);
}

std::size_t CliffordNet::outputs() const { return layers.empty() ? 0 : layers.back().outputs(); }

Result<CliffordNet> read_clifford_net(Bytes bytes, std::uint64_t qubits) {
    // The bound also keeps qubits * qubits, at most 1048576, and the buffer sizes derived from it
    // far from overflow.
    require(qubits <= 1024, "CliffordNet: ", qubits, " qubits is beyond any Clifford model");
    Result<TensorMap> map = read_safetensors(bytes);
    if (!map) return map.failure();
    const TensorMap& tensors = map.value();

    auto conv = get_tensors(tensors, "0");
    if (!conv) return conv.failure();
    const Tensor& w = *conv.value().first;
    const Tensor& b = *conv.value().second;
    if (auto ok = check_f32(w, "weight"); !ok) return ok.failure();
    if (auto ok = check_f32(b, "bias"); !ok) return ok.failure();
    // The loops below index up to 15 * 4 + 3 = 63 in the weight and 15 in the bias. A shorter
    // tensor throws, while a missing or wrongly typed one is returned as a failure.
    require(w.values.size() >= kFilters * kChannels, "CliffordNet: convolution weight has ", w.values.size(),
            " elements, needs 64");
    require(b.values.size() >= kFilters, "CliffordNet: convolution bias has ", b.values.size(), " elements, needs 16");

    CliffordNet net;
    CLiffordInputLayer& in = net.input;
    in.qubits = qubits;
    in.cells = qubits * qubits;
    in.table.assign(kCodes * kFilters, 0.0f);
    for (std::size_t code = 0; code < kCodes; ++code) {
        for (std::size_t f = 0; f < kFilters; ++f) {
            for (std::size_t c = 0; c < kChannels; ++c) {
                // Sums the weights of the channels whose bits are set: code 5 (binary 101) takes
                // channels 0 and 2. Row 0 stays zero and row 15 holds the sum over all channels.
                if (code & (std::size_t{1} << c)) in.table[code * kFilters + f] += w.values[f * kChannels + c];
            }
        }
    }
    // Planes of -0.5/+0.5 instead of 0/1: every filter loses half its all-channel sum.
    const std::size_t nn = static_cast<std::size_t>(in.cells);
    in.bias.resize(kFilters * nn);
    for (std::size_t f = 0; f < kFilters; ++f) {
        // With weights 1, 2, 3, 4 and bias 1, row 15 holds 10 and v is -5 + 1 = -4. Code 5 then
        // adds 1 + 3 and gives 0, the same as 0.5 - 1 + 1.5 - 2 + 1 with the shifted planes.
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
    net.fold_first_layer();
    // Layer 0 is left out: a folded network does not multiply by it, and an unfolded one reads it
    // through the sparse product.
    for (std::size_t i = 1; i < net.layers.size(); ++i) net.layers[i].pack();  // dense products
    return net;
}

Result<CliffordNet> load_clifford_model(ModelFileTable table, std::string_view path, std::uint64_t qubits) {
    Result<Bytes> bytes = find_embedded_model(table, path);
    if (!bytes) return bytes.failure();
    Result<CliffordNet> net = read_clifford_net(bytes.value(), qubits);
    // The weight is released only on this loading path; a network from read_clifford_net keeps it
    // and can be folded again.
    if (net) net.value().release_unfolded_weight();
    return net;
}

}  // namespace vestrel
