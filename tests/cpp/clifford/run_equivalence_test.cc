// CliffordSynthesis::run on the shipped models against a plain reference: rollout i of a run
// draws from a generator seeded by the caller's i-th draw, so the best of the separate
// rollouts (by key, ties to the earlier) must be exactly what run returns, however run
// orders, batches or abandons its rollouts. Only when every one of them failed may run
// return more: a rescue rollout's circuit, which must reduce the tableau to the identity.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clifford/circuit.h"
#include "clifford/clifford.h"
#include "clifford/shipped_models.h"
#include "clifford/synthesis.h"
#include "common/line_sink.h"
#include "embedded/model_files.h"
#include "fixtures/replay.h"
#include "fixtures/separate_rollouts.h"

namespace vestrel {
namespace {

using Cells = std::vector<std::uint64_t>;

TEST(CliffordRunEquivalence, RunIsTheBestOfItsSeparateRollouts) {
    struct Case {
        std::string model;
        std::uint64_t qubits;
        std::uint64_t runs;
        std::string steps;       // a step limit in place of the catalogue's ("": keep it)
        std::uint64_t instances = 3;
    };
    // The short step limits make many rollouts fail, some at the limit and some after a
    // better rollout has finished; 40 runs are more than run steps together at once. The
    // small models give many equal and nearly equal keys, where a wrong cut or tie shows.
    const std::vector<Case> cases = {
        {"mc_ft_3qL_v2", 3, 10, "", 40}, {"vec_4qL_v1", 4, 10, "", 20}, {"mc_ft_5qL_v1", 5, 10, "", 10},
        {"mc_ft_5qL_v1", 5, 25, "14"},   {"vec_ft_7qT_v1", 7, 10, ""},  {"vec_8qL_v9_r1", 8, 10, ""},
        {"vec_9qL_v4", 9, 10, ""},       {"vec_9qL_v4", 9, 10, "100"},  {"vec_9qL_v4", 9, 1, ""},
        {"vec_9qL_v4", 9, 25, ""},       {"mc_ft_5qL_v1", 5, 40, "20"},
    };
    const fixtures::ShippedInputs all = fixtures::shipped_inputs("clifford");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model + " runs " + std::to_string(c.runs) + " steps '" + c.steps + "'");
        const ModelDescriptions info = fixtures::description_of(all, c.model, c.steps);
        ASSERT_EQ(info.size(), 1u);
        const CliffordSynthesis service(info, all.act_gates, all.valid_perms, all.act_perms, all.models_path,
                                        clifford_model_files(), [](std::string_view line) { FAIL() << line; });
        int solved = 0;
        for (std::uint64_t seed = 1; seed <= c.instances; ++seed) {
            SCOPED_TRACE("seed " + std::to_string(seed));
            Rng make(seed * 7919 + c.qubits);
            const Cells cells = fixtures::random_clifford(c.qubits, make);
            Rng rng(seed), replay(seed);
            const auto got = service.run(c.model, c.runs, cells, rng);
            const auto want = fixtures::best_of_separate_rollouts(
                c.runs, c.qubits, replay, [&](Rng& own) { return service.synthesize(c.model, cells, own); });
            if (want.ok()) {
                ASSERT_TRUE(got.ok());
                EXPECT_EQ(got.value(), want.value());
                // run draws one seed per rollout from the caller's generator, and nothing else.
                EXPECT_EQ(rng.next_u64(), replay.next_u64());
            } else if (got.ok()) {
                // Every rollout failed and a rescue rollout solved it.
                EXPECT_EQ(fixtures::apply_columns(cells, got.value()), identity_cells(c.qubits));
            }
            solved += got.ok();
        }
        // One rollout of the larger models fails now and then; ten do not on these.
        if (c.steps.empty() && c.runs >= 10) EXPECT_EQ(solved, int(c.instances));
    }
}

// The work count is what tools compare files by: one row per rollout per step evaluated,
// nothing for a tableau that needs no step, and added to what the counter held.
TEST(CliffordRunEquivalence, WorkCountsTheEvaluatedRows) {
    const fixtures::ShippedInputs all = fixtures::shipped_inputs("clifford");
    const ModelDescriptions info = fixtures::description_of(all, "mc_ft_3qL_v2", "");
    const CliffordSynthesis service(info, all.act_gates, all.valid_perms, all.act_perms, all.models_path,
                                    clifford_model_files(), [](std::string_view line) { FAIL() << line; });
    Rng make(11);
    const Cells cells = fixtures::random_clifford(3, make);
    const Cells identity = {9, 0, 0, 0, 9, 0, 0, 0, 9};

    RolloutWork none;
    Rng rng(1);
    ASSERT_TRUE(service.run("mc_ft_3qL_v2", 10, identity, rng, Interrupt::none(), {.work = &none}).ok());
    EXPECT_EQ(none.batches, 0u);
    EXPECT_EQ(none.rows, 0u);

    RolloutWork one;
    Rng a(2), b(2);
    ASSERT_TRUE(service.run("mc_ft_3qL_v2", 1, cells, a, Interrupt::none(), {.work = &one}).ok());
    // A lone rollout is evaluated once per step, and its step count is what synthesize takes.
    EXPECT_EQ(one.rows, one.batches);
    Rng own(b.split_seed());
    const auto alone = service.synthesize("mc_ft_3qL_v2", cells, own);
    ASSERT_TRUE(alone.ok());
    EXPECT_GE(one.rows, alone.value().size());

    RolloutWork many{5, 7};
    Rng c(3);
    ASSERT_TRUE(service.run("mc_ft_3qL_v2", 10, cells, c, Interrupt::none(), {.work = &many}).ok());
    const std::uint64_t batches = many.batches - 5, rows = many.rows - 7;
    EXPECT_GT(batches, 0u);
    EXPECT_GE(rows, batches);
    EXPECT_LE(rows, 10 * batches);
}

}  // namespace
}  // namespace vestrel
