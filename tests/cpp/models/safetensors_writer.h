#pragma once
// Builds safetensors files in memory for tests: tensors of chosen shapes and values, or a
// raw header for malformed cases.
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vestrel::testing {

struct NamedTensor {
    std::string name;
    std::vector<std::uint64_t> shape;
    std::vector<float> values;
};

/// 8-byte little-endian length, `header` verbatim, then `data`.
inline std::vector<std::uint8_t> raw_safetensors(const std::string& header, const std::vector<std::uint8_t>& data = {}) {
    std::vector<std::uint8_t> out(8);
    std::uint64_t n = header.size();
    for (int i = 0; i < 8; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

/// A well-formed file holding `tensors` as F32.
inline std::vector<std::uint8_t> make_safetensors(const std::vector<NamedTensor>& tensors) {
    nlohmann::json header = nlohmann::json::object();
    std::vector<std::uint8_t> data;
    for (const NamedTensor& t : tensors) {
        const std::size_t begin = data.size();
        data.resize(begin + 4 * t.values.size());
        if (!t.values.empty()) std::memcpy(data.data() + begin, t.values.data(), 4 * t.values.size());
        header[t.name] = {{"dtype", "F32"}, {"shape", t.shape}, {"data_offsets", {begin, data.size()}}};
    }
    return raw_safetensors(header.dump(), data);
}

/// Values 0, 1, 2, ... scaled by `scale` and shifted by `shift`: distinct, easy to check.
inline std::vector<float> ramp(std::size_t n, float scale = 1.0f, float shift = 0.0f) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i) * scale + shift;
    return v;
}

}  // namespace vestrel::testing
