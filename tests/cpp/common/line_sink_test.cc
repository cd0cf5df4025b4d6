#include "common/line_sink.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace vestrel {
namespace {

// The module reports skipped model descriptions on file descriptor 1 itself, whatever
// Python did with sys.stdout: point descriptor 1 at a file and read it back.
TEST(StdoutLineSink, WritesWholeLinesToDescriptorOne) {
    char path[] = "/tmp/vestrel_line_sink_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::fflush(stdout);
    const int saved = dup(1);
    ASSERT_GE(saved, 0);
    ASSERT_GE(dup2(fd, 1), 0);
    const LineSink sink = stdout_line_sink();
    sink("Error getting model_name");
    sink(std::string_view("Error loading model infor for m: Mising num qubits\0tail", 50));
    sink("");
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(fd);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::remove(path);
    EXPECT_EQ(text.str(), "Error getting model_name\nError loading model infor for m: Mising num qubits\n\n");
}

}  // namespace
}  // namespace vestrel
