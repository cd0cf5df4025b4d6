#pragma once
// Hand-built model files for rollout tests: "lookup" networks that answer a fixed output
// for each of a few exact observations and a fallback output for everything else. They
// are written as safetensors bytes in memory, so the tests run the real loaders and
// networks on them.
//
// Clifford (conv "0", dense "3", "5", "7"): filter f of the convolution fires (0.5 after
// ReLU) exactly on cells of code f; unit u of "3" fires (tanh saturates to +1, else -1)
// when every cell of the observation equals entry u; unit a of "5" is +1 when the firing
// entry maps to output a; "7" adds 0.5 to the fallback output.
//
// Pauli network ("0", "2", "4", ReLU): unit u of "0" gives 0.5 exactly when the 0/1
// observation equals entry u; "2" collects the units per output; "4" adds 0.5 to the
// fallback output.
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace vestrel::fixtures {

struct TensorSpec {
    std::string name;
    std::vector<std::uint64_t> shape;
    std::vector<float> values;
};

/// A safetensors file: 8-byte little-endian header length, JSON header, F32 data.
inline std::vector<std::uint8_t> safetensors_bytes(const std::vector<TensorSpec>& tensors) {
    nlohmann::json header = nlohmann::json::object();
    std::vector<std::uint8_t> data;
    for (const auto& t : tensors) {
        const std::size_t begin = data.size();
        data.resize(begin + t.values.size() * 4);
        std::memcpy(data.data() + begin, t.values.data(), t.values.size() * 4);
        header[t.name] = {{"dtype", "F32"}, {"shape", t.shape}, {"data_offsets", {begin, data.size()}}};
    }
    const std::string text = header.dump();
    std::vector<std::uint8_t> bytes(8);
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(text.size()) >> (8 * i));
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

/// Dense [rows, cols] tensor, row-major, zero-filled.
struct Dense {
    std::uint64_t rows, cols;
    std::vector<float> w;
    Dense(std::uint64_t r, std::uint64_t c) : rows(r), cols(c), w(r * c, 0.0f) {}
    float& at(std::uint64_t r, std::uint64_t c) { return w[r * cols + c]; }
};

template <class Obs>
using LookupTable = std::vector<std::pair<Obs, std::uint64_t>>;  // observation -> output

// Dense layer from table units to outputs (+1 per output whose entry fired, else -1
// through tanh, or 0/1 through ReLU), and the final layer that favours the fallback.
inline void add_vote_layers(std::vector<TensorSpec>& tensors, const std::vector<std::uint64_t>& unit_output,
                            std::uint64_t outputs, std::uint64_t fallback, bool tanh_net, const std::string& vote,
                            const std::string& last) {
    const std::uint64_t units = unit_output.size();
    Dense votes(outputs, units);
    std::vector<float> vote_bias(outputs, 0.0f);
    const float s = 40.0f;  // tanh(40) is exactly 1 in single precision
    for (std::uint64_t u = 0; u < units; ++u) {
        if (unit_output[u] >= outputs) continue;  // padding unit
        votes.at(unit_output[u], u) = tanh_net ? s : 2.0f;
        if (tanh_net) vote_bias[unit_output[u]] += s;
    }
    if (tanh_net) {
        // Units answer +1 or -1: sum s*h over the output's c units is s*(2 - c) when one of
        // them fired and -s*c otherwise; the bias s*(c - 1) centres that on +-s.
        for (auto& b : vote_bias) b = b == 0.0f ? -s : b - s;
    }
    tensors.push_back({vote + ".weight", {outputs, units}, votes.w});
    tensors.push_back({vote + ".bias", {outputs}, vote_bias});
    Dense identity(outputs, outputs);
    for (std::uint64_t a = 0; a < outputs; ++a) identity.at(a, a) = 1.0f;
    std::vector<float> bias(outputs, 0.0f);
    bias[fallback] = 0.5f;
    tensors.push_back({last + ".weight", {outputs, outputs}, identity.w});
    tensors.push_back({last + ".bias", {outputs}, bias});
}

/// A Clifford model file for n qubits with `outputs` outputs. Requires: distinct entries of
/// n*n codes each.
inline std::vector<std::uint8_t> clifford_lookup_model(std::uint64_t n, std::uint64_t outputs,
                                                       const LookupTable<std::vector<std::uint64_t>>& table,
                                                       std::uint64_t fallback) {
    const std::uint64_t cells = n * n;
    std::vector<TensorSpec> tensors;
    std::vector<float> conv(64), conv_bias(16);
    for (unsigned f = 0; f < 16; ++f) {
        const int pop = __builtin_popcount(f);
        for (unsigned c = 0; c < 4; ++c) conv[f * 4 + c] = (f >> c) & 1U ? 1.0f : -2.0f;
        // The loader folds -0.5 * (sum of the filter's weights) into the bias; this leaves
        // 0.5 - popcount(f), so the filter is positive only on code f.
        conv_bias[f] = 0.5f * static_cast<float>(pop) - 3.5f;
    }
    tensors.push_back({"0.weight", {16, 4, 1, 1}, conv});
    tensors.push_back({"0.bias", {16}, conv_bias});

    const float s = 40.0f;
    const std::uint64_t units = std::max<std::uint64_t>(table.size(), 1);
    Dense match(units, 16 * cells);
    std::vector<float> match_bias(units, -s);
    std::vector<std::uint64_t> unit_output(units, outputs);
    for (std::uint64_t u = 0; u < table.size(); ++u) {
        for (std::uint64_t k = 0; k < cells; ++k) match.at(u, table[u].first[k] * cells + k) = 2.0f * s;
        match_bias[u] = -s * static_cast<float>(cells) + s / 2;
        unit_output[u] = table[u].second;
    }
    tensors.push_back({"3.weight", {units, 16 * cells}, match.w});
    tensors.push_back({"3.bias", {units}, match_bias});
    add_vote_layers(tensors, unit_output, outputs, fallback, true, "5", "7");
    return safetensors_bytes(tensors);
}

/// A Pauli-network model file with `inputs` inputs and `outputs` outputs. Requires:
/// distinct entries of at most `inputs` 0/1 values each.
inline std::vector<std::uint8_t> pauli_lookup_model(std::uint64_t inputs, std::uint64_t outputs,
                                                    const LookupTable<std::vector<std::uint8_t>>& table,
                                                    std::uint64_t fallback) {
    std::vector<TensorSpec> tensors;
    const std::uint64_t units = std::max<std::uint64_t>(table.size(), 1);
    Dense match(units, inputs);
    std::vector<float> match_bias(units, -1.0f);
    std::vector<std::uint64_t> unit_output(units, outputs);
    for (std::uint64_t u = 0; u < table.size(); ++u) {
        int ones = 0;
        for (std::uint64_t k = 0; k < inputs; ++k) {
            const bool one = k < table[u].first.size() && table[u].first[k] == 1;
            match.at(u, k) = one ? 1.0f : -1.0f;
            ones += one;
        }
        match_bias[u] = 0.5f - static_cast<float>(ones);
        unit_output[u] = table[u].second;
    }
    tensors.push_back({"0.weight", {units, inputs}, match.w});
    tensors.push_back({"0.bias", {units}, match_bias});
    add_vote_layers(tensors, unit_output, outputs, fallback, false, "2", "4");
    return safetensors_bytes(tensors);
}

/// A network that always answers `output` (a lookup with no entries).
inline std::vector<std::uint8_t> clifford_constant_model(std::uint64_t n, std::uint64_t outputs, std::uint64_t output) {
    return clifford_lookup_model(n, outputs, {}, output);
}
inline std::vector<std::uint8_t> pauli_constant_model(std::uint64_t inputs, std::uint64_t outputs,
                                                      std::uint64_t output) {
    return pauli_lookup_model(inputs, outputs, {}, output);
}

}  // namespace vestrel::fixtures
