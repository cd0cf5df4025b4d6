/*
 * Checks how safetensors bytes become a map of named tensors, and how a layer's weight and bias
 * are then looked up in that map. Valid input comes from `make_safetensors`, and hand-written
 * headers go through `raw_safetensors`, which adds the length prefix. The malformed table pairs
 * broken bytes with a fragment of the expected error text. The corpus test reads files from disk
 * instead, so it accepts either outcome and checks only that F32 value counts agree with their
 * shapes.
 */
#include "models/safetensors.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "models/get_tensors.h"
#include "models/safetensors_writer.h"

namespace vestrel {
namespace {

using testing::make_safetensors;
using testing::raw_safetensors;

TEST(Safetensors, ReadsTensorsInStorageOrderAndSkipsMetadata) {
    auto file = make_safetensors({{"0.weight", {2, 3}, {1, 2, 3, 4, 5, 6}}, {"0.bias", {2}, {-1.5f, 0.25f}}});
    // Add a metadata entry by hand: the writer above does not make one.
    const std::string header =
        R"({"__metadata__":{"format":"pt"},"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]},)"
        R"("b":{"dtype":"F16","shape":[2,2],"data_offsets":[8,16]},"s":{"dtype":"F32","shape":[],"data_offsets":[16,20]}})";
    // 20 bytes cover the three ranges in the header: `a` takes 0 to 8, `b` 8 to 16 (four 2-byte
    // elements) and `s` 16 to 20. The bytes of `b` stay zero because its values are not compared.
    std::vector<std::uint8_t> data(20, 0);
    const float a[2] = {3.5f, -2.0f}, s = 7.0f;
    std::memcpy(data.data(), a, 8);
    std::memcpy(data.data() + 16, &s, 4);

    // The JSON object sorts its keys, so "0.bias" comes first in the header although its data lies
    // second, at bytes 24 to 32. The lookups must therefore follow the offsets, not the header
    // order.
    auto map = read_safetensors(file);
    ASSERT_TRUE(map) << map.error();
    EXPECT_EQ(map.value().at("0.weight").shape, (std::vector<std::uint64_t>{2, 3}));
    EXPECT_EQ(map.value().at("0.weight").values, (std::vector<float>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(map.value().at("0.bias").values, (std::vector<float>{-1.5f, 0.25f}));

    auto other = read_safetensors(raw_safetensors(header, data));
    ASSERT_TRUE(other) << other.error();
    // Three entries, not four: `__metadata__` must not turn up as a tensor.
    EXPECT_EQ(other.value().size(), 3u);
    EXPECT_EQ(other.value().at("a").values, (std::vector<float>{3.5f, -2.0f}));
    EXPECT_EQ(other.value().at("b").dtype, "F16");
    EXPECT_TRUE(other.value().at("b").values.empty());  // only F32 is converted
    EXPECT_EQ(other.value().at("s").values, (std::vector<float>{7.0f}));  // rank 0: one element
}

// One bad file: `what` labels the row in failure output, and `error_part` is text the error must
// contain.
struct Malformed {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* error_part;
};

std::vector<Malformed> malformed_files() {
    const std::vector<std::uint8_t> d8(8, 0);
    // Wraps `e` unquoted as the value of a single tensor "t", so a row can pass any JSON there,
    // even a bare 3.
    auto entry = [](const std::string& e) { return R"({"t":)" + e + "}"; };
    std::vector<std::uint8_t> huge_len = raw_safetensors("{}");
    huge_len[7] = 0xff;  // header length near 2^64: must not wrap around the bounds check
    // Rows with `d8` carry 8 data bytes, so [0,12] runs past the end while [8,4] fails only on its
    // order. The overflow rows are chosen around 2^64: 2^32 * (2^32 + 1) elements do not fit, and
    // 2^62 + 1 elements of 4 bytes would wrap to 4 bytes, exactly the span [0,4], so an unchecked
    // product would look valid.
    return {
        {"empty file", {}, "has no header length"},
        {"seven bytes", {1, 0, 0, 0, 0, 0, 0}, "has no header length"},
        {"header longer than file", [] { auto b = raw_safetensors("{}"); b[0] = 3; return b; }(), "exceeds the file"},
        {"header length near 2^64", huge_len, "exceeds the file"},
        {"not JSON", raw_safetensors("{\"t\":"), "not valid JSON"},
        {"JSON list", raw_safetensors("[1,2]"), "not a JSON object"},
        {"entry not object", raw_safetensors(entry("3")), "not an object"},
        {"no dtype", raw_safetensors(entry(R"({"shape":[1],"data_offsets":[0,4]})"), d8), "no dtype"},
        {"dtype not text", raw_safetensors(entry(R"({"dtype":4,"shape":[1],"data_offsets":[0,4]})"), d8), "no dtype"},
        {"unknown dtype", raw_safetensors(entry(R"({"dtype":"F31","shape":[1],"data_offsets":[0,4]})"), d8),
         "unknown dtype F31"},
        {"no shape", raw_safetensors(entry(R"({"dtype":"F32","data_offsets":[0,4]})"), d8), "no shape"},
        {"negative dim", raw_safetensors(entry(R"({"dtype":"F32","shape":[-1],"data_offsets":[0,4]})"), d8),
         "not an unsigned integer"},
        {"float dim", raw_safetensors(entry(R"({"dtype":"F32","shape":[1.0],"data_offsets":[0,4]})"), d8),
         "not an unsigned integer"},
        {"no offsets", raw_safetensors(entry(R"({"dtype":"F32","shape":[1]})"), d8), "data_offsets"},
        {"three offsets", raw_safetensors(entry(R"({"dtype":"F32","shape":[1],"data_offsets":[0,4,8]})"), d8),
         "data_offsets"},
        {"end past data", raw_safetensors(entry(R"({"dtype":"F32","shape":[3],"data_offsets":[0,12]})"), d8),
         "outside the data area"},
        {"begin after end", raw_safetensors(entry(R"({"dtype":"F32","shape":[0],"data_offsets":[8,4]})"), d8),
         "outside the data area"},
        {"span not shape*4", raw_safetensors(entry(R"({"dtype":"F32","shape":[1],"data_offsets":[0,8]})"), d8),
         "shape needs 4"},
        {"element count overflow",
         raw_safetensors(entry(R"({"dtype":"F32","shape":[4294967296,4294967297],"data_offsets":[0,4]})"), d8),
         "element count overflows"},
        {"byte size overflow",
         raw_safetensors(entry(R"({"dtype":"F32","shape":[4611686018427387905],"data_offsets":[0,4]})"), d8),
         "byte size overflows"},
        {"offset beyond 2^64", raw_safetensors(entry(R"({"dtype":"F32","shape":[1],"data_offsets":[0,18446744073709551616]})"), d8),
         "data_offsets"},
    };
}

TEST(Safetensors, MalformedFilesAreReportedNotRead) {
    for (const Malformed& m : malformed_files()) {
        SCOPED_TRACE(m.what);
        auto map = read_safetensors(m.bytes);
        // Must be an ASSERT, since the lines below read `error()`, which needs a failed result. It
        // also ends the test at the first accepted file.
        ASSERT_FALSE(map);
        // `rfind` with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(map.error().rfind("safetensors: ", 0), 0u) << map.error();
        EXPECT_NE(map.error().find(m.error_part), std::string::npos) << map.error();
    }
}

// The fuzzer's seed corpus doubles as a regression set: every file must be read or
// rejected without touching memory outside it (the sanitizer build checks the latter).
TEST(Safetensors, FuzzCorpusIsReadOrRejected) {
    const std::filesystem::path dir = std::filesystem::path(VESTREL_SOURCE_DIR) / "fuzz" / "corpus" / "safetensors";
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
    int files = 0, accepted = 0;
    for (const auto& item : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(item.path(), std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto map = read_safetensors(bytes);
        ++files;
        if (!map) continue;
        ++accepted;
        for (const auto& [name, t] : map.value()) {
            if (t.dtype != "F32") continue;
            // Starting at 1 makes a rank 0 tensor expect one value, and a zero dimension makes the
            // count 0.
            std::uint64_t count = 1;
            for (auto d : t.shape) count *= d;
            EXPECT_EQ(t.values.size(), count) << item.path() << " " << name;
        }
    }
    // Without this, an empty directory would pass, as the loop would check nothing.
    EXPECT_GT(files, 0);
    EXPECT_GT(accepted, 0);  // the corpus keeps some valid files for the fuzzer to mutate
}

TEST(GetTensors, WeightIsLookedUpBeforeBias) {
    auto map = read_safetensors(make_safetensors({{"3.weight", {1, 1}, {1}}, {"5.bias", {1}, {1}}}));
    ASSERT_TRUE(map);
    auto missing_bias = get_tensors(map.value(), "3");
    ASSERT_FALSE(missing_bias);
    EXPECT_EQ(missing_bias.error(), "Bias 3.bias not found");
    // With both tensors absent, the error shows which lookup ran first: the weight's.
    auto missing_both = get_tensors(map.value(), "4");
    ASSERT_FALSE(missing_both);
    EXPECT_EQ(missing_both.error(), "Weights 4.weight not found");
    auto missing_weight = get_tensors(map.value(), "5");
    ASSERT_FALSE(missing_weight);
    EXPECT_EQ(missing_weight.error(), "Weights 5.weight not found");
}

}  // namespace
}  // namespace vestrel
