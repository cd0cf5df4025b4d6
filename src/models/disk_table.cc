/*
 * Reads a file whole into a heap-held record and lists a view of it; growing files_ moves only the
 * pointers, so spans returned earlier stay valid while the table object lives.
 */
#include "models/disk_table.h"

#include <fstream>
#include <iterator>

namespace vestrel {

Result<Bytes> DiskModelTable::add(std::string path, const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail("Cannot read model file: " + file);
    auto owned = std::make_unique<Owned>();
    owned->path = std::move(path);
    owned->bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return fail("Cannot read model file: " + file);
    files_.push_back(std::move(owned));
    const Owned& f = *files_.back();
    entries_.push_back(ModelFile{f.path, Bytes(f.bytes)});
    return entries_.back().bytes;
}

}  // namespace vestrel
