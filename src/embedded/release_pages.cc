#include "embedded/release_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace vestrel {

void release_model_pages(ModelFileTable table) {
    const long page_size = sysconf(_SC_PAGESIZE);
    if (page_size <= 0) return;
    const auto page = static_cast<std::uintptr_t>(page_size);
    for (const ModelFile& f : table) {
        // Only whole pages: the partial ones at either end may hold other data in use.
        const auto begin = reinterpret_cast<std::uintptr_t>(f.bytes.data());
        const std::uintptr_t first = (begin + page - 1) / page * page;
        const std::uintptr_t last = (begin + f.bytes.size()) / page * page;
        if (last <= first) continue;
        // The files are read-only data of the module image (a private file mapping), so the
        // dropped pages read back unchanged.
        (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
    }
}

}  // namespace vestrel
