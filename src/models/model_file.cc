/*
 * Scans the table linearly and returns the stored span, without copying the bytes it views.
 */
#include "models/model_file.h"

#include <string>

namespace vestrel {

Result<Bytes> find_embedded_model(ModelFileTable table, std::string_view path) {
    for (const ModelFile& file : table) {
        if (file.path == path) return file.bytes;
    }
    return fail("Model not found: " + std::string(path));
}

}  // namespace vestrel
