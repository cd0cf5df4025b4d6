#pragma once
/// Model files as the core sees them: bytes from any source. The extension hands in the
/// tables linked into it; tools and tests hand in files they read from disk.
#include <cstdint>
#include <span>
#include <string_view>

#include "common/result.h"

namespace vestrel {

using Bytes = std::span<const std::uint8_t>;

struct ModelFile {
    std::string_view path;  // lookup key, compared byte for byte
    Bytes bytes;
};

using ModelFileTable = std::span<const ModelFile>;

/// The bytes of the first entry whose path equals `path`, or "Model not found: " + path.
Result<Bytes> find_embedded_model(ModelFileTable table, std::string_view path);

}  // namespace vestrel
