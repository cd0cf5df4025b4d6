// CliffordNet::forward_batch against forward, observation by observation, bit for bit, on
// every Clifford network linked into the extension and at every instruction-set level this
// CPU runs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/rng.h"
#include "embedded/model_files.h"
#include "models/clifford_net.h"
#include "models/simd.h"

namespace vestrel {
namespace {

// Reads the number in front of the first q after the last slash, so directory names play no part:
// a/b_5q_c gives 5. The path must have a slash and digits before that q; without the digits stoull
// throws.
std::uint64_t qubits_of(std::string_view path) {
    const auto q = path.find('q', path.rfind('/'));
    std::size_t b = q;
    while (b > 0 && std::isdigit(static_cast<unsigned char>(path[b - 1]))) --b;
    return std::stoull(std::string(path.substr(b, q - b)));
}

// Checks forward_batch on batches of several sizes of random cells (mostly zero, as in
// tableaux) against forward on each observation alone.
void expect_batch_matches(const CliffordNet& net, std::uint64_t n, Rng& rng, const std::string& what) {
    // The batch result is still being read while forward runs on the single observations, so the
    // two get separate workspaces.
    NetWorkspace batch_ws, single_ws;
    for (const std::size_t count : {1, 2, 7, 10, 16}) {
        std::vector<std::uint64_t> cells(count * n * n);
        // Cell codes lie in 0..15. Two thirds of the cells are set to zero outright, and the rest
        // can draw zero too, which leaves about 31% nonzero.
        for (auto& c : cells) c = rng.below(3) == 0 ? rng.below(16) : 0;
        const std::span<const float> batch = net.forward_batch(cells, count, batch_ws);
        const std::size_t width = net.outputs();
        ASSERT_EQ(batch.size(), count * width) << what;
        for (std::size_t b = 0; b < count; ++b) {
            // Observation b owns the n * n cells from b * n * n on; its scores start at b * width
            // in the batch output.
            const std::span<const std::uint64_t> obs(cells.data() + b * n * n, n * n);
            const std::span<const float> one = net.forward(obs, single_ws);
            ASSERT_EQ(one.size(), width);
            // Comparing bytes is stricter than comparing floats: 0.0 and -0.0 would count as
            // different.
            EXPECT_EQ(std::memcmp(one.data(), batch.data() + b * width, width * sizeof(float)), 0)
                << what << " batch of " << count << ", observation " << b;
        }
    }
}

TEST(CliffordNetBatch, EachObservationGetsTheBitsOfItsOwnForward) {
    const std::uint64_t seed = 99;
    Rng rng(seed);
    for (detail::Simd level : {detail::Simd::baseline, detail::Simd::avx2, detail::Simd::avx512}) {
        if (!detail::cpu_runs(level)) continue;
        const detail::SimdLimit limit(level);
        for (const ModelFile& f : clifford_model_files()) {
            const std::uint64_t n = qubits_of(f.path);
            auto net = load_clifford_model(clifford_model_files(), f.path, n);
            ASSERT_TRUE(net) << f.path << ": " << net.error();
            const std::string what = std::string(f.path) + " level " + std::to_string(int(level)) + " seed " +
                                     std::to_string(seed);
            ASSERT_FALSE(net.value().first_offset.empty()) << what;
            expect_batch_matches(net.value(), n, rng, what);
            // A network whose first layer is not folded goes one observation at a time (the
            // loader releases the unfolded weight, the reader keeps it).
            CliffordNet unfolded = read_clifford_net(find_embedded_model(clifford_model_files(), f.path).value(), n).value();
            unfolded.first_columns.clear();
            unfolded.first_offset.clear();
            expect_batch_matches(unfolded, n, rng, what + " unfolded");
        }
    }
}

TEST(CliffordNetBatch, MisshapenBatchesAreInternalErrors) {
    const ModelFile& f = clifford_model_files().front();
    const std::uint64_t n = qubits_of(f.path);
    const auto net = load_clifford_model(clifford_model_files(), f.path, n);
    ASSERT_TRUE(net);
    NetWorkspace ws;
    const std::vector<std::uint64_t> three(3 * n * n, 0), short_one(3 * n * n - 1, 0);
    EXPECT_THROW(net.value().forward_batch(three, 0, ws), InternalError);
    EXPECT_THROW(net.value().forward_batch(short_one, 3, ws), InternalError);
    // Cells for three observations with a count of 2 must fail as well: the length has to match
    // the count exactly, not just be large enough.
    EXPECT_THROW(net.value().forward_batch(three, 2, ws), InternalError);
    std::vector<std::uint64_t> bad_code = three;
    // 16 is the first code out of range. Placed in the very last cell, it is caught only if the
    // check reaches the end of the batch.
    bad_code.back() = 16;
    EXPECT_THROW(net.value().forward_batch(bad_code, 3, ws), InternalError);
}

}  // namespace
}  // namespace vestrel
