#pragma once
/// Reading safetensors files held in memory.
///
/// The format: an 8-byte little-endian header length N, N bytes of a JSON object that
/// maps tensor names to {"dtype", "shape", "data_offsets"}, then the data area. An
/// optional "__metadata__" entry is skipped.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/result.h"
#include "models/model_file.h"

namespace vestrel {

/// One tensor read from a file. `values` holds the elements in storage order (row-major,
/// last dimension fastest) for dtype "F32"; for any other dtype it is empty, and code that
/// needs floats reports the dtype (see `LinearLayer::from_tensor`).
struct Tensor {
    std::string dtype;
    std::vector<std::uint64_t> shape;
    std::vector<float> values;
};

using TensorMap = std::map<std::string, Tensor>;

/// Reads every tensor of a safetensors file. Never reads outside `bytes`: a header length
/// beyond the file, a header that is not a JSON object of well-formed entries, an unknown
/// dtype, offsets outside the data area or not matching the shape, and element counts
/// that overflow are all reported with a text starting "safetensors: ".
/// The result owns copies of the numbers; `bytes` is not kept.
Result<TensorMap> read_safetensors(Bytes bytes);

}  // namespace vestrel
