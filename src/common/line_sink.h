#pragma once
/// `LineSink`: where model-description problems are reported, one line at a time.
#include <functional>
#include <string_view>

namespace vestrel {

/// Receives one line without its line break.
using LineSink = std::function<void(std::string_view line)>;

/// Writes each line plus "\n" to the process's standard output (file descriptor 1, via
/// C stdio, flushed after every line), not through Python's sys.stdout.
LineSink stdout_line_sink();

}  // namespace vestrel
