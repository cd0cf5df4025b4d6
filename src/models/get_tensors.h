#pragma once
/// Fetching the weight and bias of one layer from a `TensorMap`.
#include <string_view>
#include <utility>

#include "common/result.h"
#include "models/safetensors.h"

namespace vestrel {

/// The tensors named prefix + ".weight" and prefix + ".bias", pointing into `map` (valid
/// while the map lives). The weight is looked up first: a map missing both reports
/// "Weights <prefix>.weight not found"; a missing bias "Bias <prefix>.bias not found".
Result<std::pair<const Tensor*, const Tensor*>> get_tensors(const TensorMap& map, std::string_view prefix);

}  // namespace vestrel
