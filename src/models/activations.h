#pragma once
/// Element-wise activations shared by the networks. Internal to src/models.
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "models/tanh.h"

namespace vestrel::detail {

/// h = tanh(h), rounded from double precision (see tanh.h).
inline void tanh_in_place(std::span<float> h) { tanh_in_place(h.data(), h.size()); }

/// h = max(h, 0); `nonzero` receives the indices of the entries left nonzero, in
/// increasing order, so that the next layer reads only those columns.
inline void relu_in_place(std::span<float> h, std::vector<std::uint32_t>& nonzero) {
    nonzero.clear();
    for (std::size_t i = 0; i < h.size(); ++i) {
        if (h[i] > 0.0f) {
            nonzero.push_back(static_cast<std::uint32_t>(i));
        } else if (!std::isnan(h[i])) {
            h[i] = 0.0f;
        } else {
            nonzero.push_back(static_cast<std::uint32_t>(i));  // a NaN must reach the logits
        }
    }
}

}  // namespace vestrel::detail
