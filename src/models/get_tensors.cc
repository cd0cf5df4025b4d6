/*
 * Joins a layer prefix with the two fixed suffixes and returns the addresses of the map's own
 * elements, so no tensor is copied and a missing name becomes a returned failure.
 */
#include "models/get_tensors.h"

#include <string>

namespace vestrel {

Result<std::pair<const Tensor*, const Tensor*>> get_tensors(const TensorMap& map, std::string_view prefix) {
    const std::string key_w = std::string(prefix) + ".weight";
    const auto w = map.find(key_w);
    if (w == map.end()) return fail("Weights " + key_w + " not found");
    const std::string key_b = std::string(prefix) + ".bias";
    const auto b = map.find(key_b);
    if (b == map.end()) return fail("Bias " + key_b + " not found");
    return std::pair<const Tensor*, const Tensor*>{&w->second, &b->second};
}

}  // namespace vestrel
