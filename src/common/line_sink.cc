#include "common/line_sink.h"

#include <cstdio>

namespace vestrel {

LineSink stdout_line_sink() {
    return [](std::string_view line) {
        // C stdio writes to file descriptor 1 whatever Python did with sys.stdout; one
        // locked write per line keeps lines whole when threads report at once.
        ::flockfile(stdout);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        ::funlockfile(stdout);
    };
}

}  // namespace vestrel
