#pragma once
/// `DiskModelTable`: a model file table built from files on disk, for tools and tests
/// that evaluate weight files with the same code as the extension. The extension itself
/// never reads files; it uses the tables linked into it.
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "models/model_file.h"

namespace vestrel {

class DiskModelTable {
   public:
    /// Reads `file` whole and adds it under `path` (the lookup key, e.g.
    /// "/models/clifford-ai-models/vec_4qL_v1.safetensors"). Fails with
    /// "Cannot read model file: " + file.
    Result<Bytes> add(std::string path, const std::string& file);

    /// The table over the files added so far; valid until the next add().
    ModelFileTable table() const { return entries_; }

   private:
    struct Owned {
        std::string path;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<std::unique_ptr<Owned>> files_;  // stable addresses for the views
    std::vector<ModelFile> entries_;
};

}  // namespace vestrel
