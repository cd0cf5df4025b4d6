// PermutationSynthesis::run on the shipped models against a plain reference: rollout i of a
// run draws from a generator seeded by the caller's i-th draw, so the best of the separate
// rollouts (by depth then count, ties to the earlier) must be exactly what run returns,
// whichever rollouts it abandons.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "embedded/model_files.h"
#include "permutation/metrics.h"
#include "permutation/synthesis.h"

namespace vestrel {
namespace {

Result<std::vector<Edge>> reference_run(const PermutationSynthesis& service, const std::string& model,
                                        std::uint64_t runs, const Permutation& data, std::uint64_t qubits, Rng& rng) {
    std::optional<std::vector<Edge>> best;
    SwapMetrics best_key{10'000'000, 10'000'000};
    for (std::uint64_t i = 0; i < runs; ++i) {
        Rng own(rng.split_seed());
        auto swaps = service.synthesize(model, data, own);
        if (!swaps) continue;
        const SwapMetrics key = permutation_metrics(swaps.value(), qubits).value();
        if (key < best_key) best_key = key, best = std::move(swaps).value();
    }
    if (!best) return fail("none");
    return std::move(*best);
}

TEST(PermutationRunEquivalence, RunIsTheBestOfItsSeparateRollouts) {
    std::ifstream in(std::filesystem::path(VESTREL_SOURCE_DIR) / "models" / "catalog.json");
    const auto cat = nlohmann::json::parse(in).at("permutation");
    const std::string models_path = "/models/" + cat.at("directory").get<std::string>();
    int compared = 0;
    for (const auto& [file, e] : cat.at("files").items()) {
        if (!e.value("trained", false)) continue;
        for (const std::string steps : {"", "12"}) {  // a short step limit makes rollouts fail
            ModelDescription info = e.at("model_info").get<ModelDescription>();
            const std::string name = info.at("model_name");
            const std::uint64_t n = std::stoull(info.at("qubits"));
            if (!steps.empty()) info["default_n_steps"] = steps;
            SCOPED_TRACE(name + " steps '" + steps + "'");
            const PermutationSynthesis service({info}, {{name, e.at("coupling_map").get<std::vector<Edge>>()}},
                                               {{name, e.at("valid_perms").get<std::vector<Permutation>>()}},
                                               models_path, perm_model_files(),
                                               [](std::string_view line) { FAIL() << line; });
            for (std::uint64_t seed = 1; seed <= 3; ++seed) {
                SCOPED_TRACE("seed " + std::to_string(seed));
                Rng make(seed * 31 + n);
                Permutation data(n);
                for (std::uint64_t i = 0; i < n; ++i) data[i] = i;
                make.shuffle(data.begin(), data.end());
                Rng rng(seed), replay(seed);
                // 40 rollouts are more than run steps together at once.
                const std::uint64_t runs = seed == 3 ? 40 : 10;
                const auto got = service.run(name, runs, data, rng);
                const auto want = reference_run(service, name, runs, data, n, replay);
                ASSERT_EQ(got.ok(), want.ok());
                if (got.ok()) EXPECT_EQ(got.value(), want.value());
                compared += got.ok();
                EXPECT_EQ(rng.next_u64(), replay.next_u64());
            }
        }
    }
    EXPECT_GE(compared, 12);  // every model solves its random permutations with the catalogue's limit
}

}  // namespace
}  // namespace vestrel
