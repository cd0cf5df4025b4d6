#include "linear_function/synthesis.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "common/error.h"
#include "fixtures/tiny_models.h"
#include "linear_function/matrix.h"
#include "models/first_argmax.h"

namespace vestrel {
namespace {

using Matrix = std::vector<float>;
using Actions = std::vector<LinearAction>;

// A network of tiny hidden layers whose scores are `scores` whatever the input (all
// weights zero, the last bias set). An empty `scores` gives all zeros: uniform sampling.
LinearModel constant_model(std::size_t id, std::vector<float> scores = {}) {
    const auto n = static_cast<Eigen::Index>(LINEAR_MODEL_QUBITS[id]);
    LinearModel m{{fixtures::zero_layer(3, n * n), fixtures::zero_layer(2, 3), fixtures::zero_layer(2 * n - 1, 2)}};
    for (std::size_t i = 0; i < scores.size(); ++i) m.layers[2].bias[static_cast<Eigen::Index>(i)] = scores[i];
    return m;
}

// The catalogue with every model uniform except `id`, which gets `scores`.
LinearFunctionSynthesis service_with(std::size_t id = 0, std::vector<float> scores = {}) {
    std::vector<LinearModel> models;
    for (std::size_t m = 0; m < LINEAR_MODEL_COUNT; ++m) models.push_back(constant_model(m, m == id ? scores : std::vector<float>{}));
    return LinearFunctionSynthesis(std::move(models));
}

Matrix identity(std::uint64_t n) {
    Matrix m(n * n, 0.0f);
    for (std::uint64_t i = 0; i < n; ++i) m[i * n + i] = 1.0f;
    return m;
}

// Row operations replayed with XOR on bits, independent of the service's float update.
Matrix after(Matrix m, std::uint64_t n, const Actions& actions) {
    for (const auto& [c, t] : actions) {
        for (std::uint64_t k = 0; k < n; ++k) {
            const bool bit = (m.at(t * n + k) != 0.0f) != (m.at(c * n + k) != 0.0f);
            m[t * n + k] = bit ? 1.0f : 0.0f;
        }
    }
    return m;
}

bool uses_model_actions(const Actions& actions, std::size_t id) {
    const std::uint64_t n = LINEAR_MODEL_QUBITS[id];
    std::set<LinearAction> allowed(LINEAR_MODEL_ACTIONS[id].begin(), LINEAR_MODEL_ACTIONS[id].begin() + 2 * (n - 1));
    for (const auto& a : actions) {
        if (!allowed.count(a)) return false;
    }
    return true;
}

Matrix random_invertible(Rng& rng, std::uint64_t n) {
    for (;;) {
        Matrix m(n * n);
        for (auto& v : m) v = static_cast<float>(rng.below(2));
        if (is_invertible_gf2(m, n)) return m;
    }
}

TEST(LinearFunctionSynthesis, IdentityNeedsNoDraw) {
    const auto synth = service_with();
    Rng rng(3), untouched(3);
    EXPECT_EQ(synth.synthesize(0, identity(3), rng).value(), Actions{});
    EXPECT_EQ(synth.synthesize(28, identity(9), rng).value(), Actions{});
    EXPECT_EQ(rng.next_u64(), untouched.next_u64());
}

// Uniform sampling is a random walk on the 168 invertible 3x3 matrices, which finds the
// identity well within the step bound; every result must undo the input on the tree.
TEST(LinearFunctionSynthesis, SolvesRandomMatricesOnThreeQubits) {
    const std::uint64_t seed = 4242;
    Rng rng(seed);
    const auto synth = service_with();
    for (int trial = 0; trial < 50; ++trial) {
        const Matrix m = random_invertible(rng, 3);
        ASSERT_TRUE(synth.check_input(0, m).ok());
        const auto result = synth.synthesize(0, m, rng);
        ASSERT_TRUE(result.ok()) << "seed " << seed << " trial " << trial;
        EXPECT_EQ(after(m, 3, result.value()), identity(3)) << "seed " << seed << " trial " << trial;
        EXPECT_TRUE(uses_model_actions(result.value(), 0));
    }
}

// For every model and action slot: a policy that strongly prefers the slot undoes the
// matrix that slot's row operation makes from the identity, in one move.
TEST(LinearFunctionSynthesis, EverySlotIsItsRowOperation) {
    Rng rng(8);
    for (std::size_t id = 0; id < LINEAR_MODEL_COUNT; ++id) {
        const std::uint64_t n = LINEAR_MODEL_QUBITS[id];
        for (std::size_t slot = 0; slot < 2 * (n - 1); ++slot) {
            std::vector<float> scores(2 * n - 1, -50.0f);
            scores[slot] = 50.0f;
            const auto synth = service_with(id, scores);
            const Matrix m = after(identity(n), n, {LINEAR_MODEL_ACTIONS[id][slot]});
            const auto result = synth.synthesize(id, m, rng);
            ASSERT_TRUE(result.ok()) << "model " << id << " slot " << slot;
            EXPECT_EQ(result.value(), Actions{LINEAR_MODEL_ACTIONS[id][slot]}) << "model " << id << " slot " << slot;
        }
    }
    // Model 0's listed case: the identity with (2, 0) set is cleared by (0, 2).
    const auto synth = service_with(0, {50, -50, -50, -50, -50});
    EXPECT_EQ(synth.synthesize(0, Matrix{1, 0, 0, 0, 1, 0, 1, 0, 1}, rng).value(), (Actions{{0, 2}}));
}

// The first sampled action is argmax(scores - log(-log U)) over U drawn in output order.
TEST(LinearFunctionSynthesis, SamplesWithGumbelMax) {
    const std::vector<float> scores = {0.1f, 0.7f, 1.3f, 0.4f, -30.0f};
    const auto synth = service_with(0, scores);
    const Matrix m = {1, 0, 0, 0, 1, 0, 1, 0, 1};
    std::vector<int> counts(5, 0);
    for (std::uint64_t seed = 0; seed < 400; ++seed) {
        Rng replay(seed), rng(seed);
        std::vector<float> x(scores.size());
        for (std::size_t i = 0; i < x.size(); ++i) x[i] = scores[i] - std::log(-std::log(replay.unit_f32()));
        const std::size_t a = first_argmax(x);
        const auto result = synth.synthesize(0, m, rng);
        ASSERT_TRUE(result.ok());
        ASSERT_LT(a, 4u) << "seed " << seed;  // the no-move output is all but excluded
        EXPECT_EQ(result.value().front(), LINEAR_MODEL_ACTIONS[0][a]) << "seed " << seed;
        ++counts[a];
    }
    // The draws follow the softmax: the best score is the most frequent and no slot starves.
    EXPECT_GT(counts[2], counts[1]);
    EXPECT_GT(counts[1], counts[0]);
    EXPECT_GT(counts[0], 20);
}

// The best of k rollouts, on a matrix one move (0, 2) from the identity and a policy that
// picks that move with probability p at every step: a rollout ends after one move with
// probability p, else it needs at least three (no two moves make (0, 2)), so run(k) returns
// the single move with probability 1 - (1 - p)^k. Counted over many calls, against that
// formula. The no-move output is all but excluded.
TEST(LinearFunctionSynthesis, RunKeepsTheDistributionOfTheBestOfItsRollouts) {
    const std::vector<float> scores = {0.0f, 2.0f, 2.0f, 2.0f, -30.0f};  // slot 0 is (0, 2)
    const double p = 1.0 / (1.0 + 3.0 * std::exp(2.0));
    const auto synth = service_with(0, scores);
    const Matrix m = {1, 0, 0, 0, 1, 0, 1, 0, 1};
    for (const std::uint64_t k : {1, 4, 12}) {
        const int calls = 1500;
        int single = 0;
        for (int i = 0; i < calls; ++i) {
            Rng rng(10'000 * k + static_cast<std::uint64_t>(i));
            const auto best = synth.run(0, k, m, rng);
            ASSERT_TRUE(best.ok());
            ASSERT_EQ(after(m, 3, best.value()), identity(3));
            single += best.value() == Actions{{0, 2}};
        }
        const double want = 1.0 - std::pow(1.0 - p, double(k));
        const double sigma = std::sqrt(want * (1.0 - want) / calls);
        EXPECT_NEAR(single / double(calls), want, 4.0 * sigma + 1e-3) << "k = " << k;
    }
}

TEST(LinearFunctionSynthesis, RolloutsAreBounded) {
    // Always choosing the no-move output records nothing and never reaches the identity.
    const auto idle = service_with(0, {-50, -50, -50, -50, 50});
    Rng rng(1);
    EXPECT_EQ(idle.synthesize(0, Matrix{0, 1, 0, 1, 0, 0, 0, 0, 1}, rng).error(),
              "Solution not found in linear function synthesis");
    EXPECT_EQ(LinearFunctionSynthesis::step_limit(3), 9000u);

    // A singular matrix (which check_input rejects) fails instead of looping.
    const auto uniform = service_with();
    const Matrix singular = {1, 1, 0, 1, 1, 0, 0, 0, 1};
    EXPECT_EQ(uniform.synthesize(0, singular, rng).error(), "Solution not found in linear function synthesis");
    EXPECT_EQ(uniform.run(0, 2, singular, rng).error(), "No solution found in 2 linear function synthesis runs.");
    EXPECT_EQ(uniform.run(0, 0, singular, rng).value(), Actions{});
}

TEST(LinearFunctionSynthesis, RunKeepsTheFirstShortest) {
    const auto synth = service_with();
    int distinct_ties = 0;  // seeds where a later rollout ties the best with other moves
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
        Rng draw(seed);
        const Matrix m = random_invertible(draw, 3);
        Rng replay(seed);
        Actions expected;
        std::size_t bound = 10'000'000;
        std::vector<Actions> all;
        for (int run = 0; run < 30; ++run) {
            // Rollout i of a run draws from a generator seeded by the caller's i-th draw.
            Rng own(replay.split_seed());
            all.push_back(synth.synthesize(0, m, own).value());
            if (all.back().size() < bound) bound = all.back().size(), expected = all.back();
        }
        for (const auto& s : all) distinct_ties += s.size() == bound && s != expected;
        // Batched and pruned, one at a time, unpruned, or evaluating every observation anew:
        // the same winner.
        for (const LockstepOptions& options :
             {LockstepOptions{}, LockstepOptions{.max_live = 1}, LockstepOptions{.max_live = 7, .prune = false},
              LockstepOptions{.max_live = 7, .prune = false, .reuse = false}}) {
            Rng rng(seed);
            const auto best = synth.run(0, 30, m, rng, Interrupt::none(), options);
            ASSERT_TRUE(best.ok()) << "seed " << seed;
            EXPECT_EQ(best.value(), expected) << "seed " << seed << " max_live " << options.max_live;
            EXPECT_EQ(after(m, 3, best.value()), identity(3)) << "seed " << seed;
        }
    }
    EXPECT_GT(distinct_ties, 0);
    Rng rng(2);
    EXPECT_EQ(synth.run(0, 0, Matrix{1, 0, 1, 0, 1, 0, 0, 0, 1}, rng).value(), Actions{});
}

TEST(LinearFunctionSynthesis, CheckInputNamesTheFault) {
    const auto synth = service_with();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(synth.check_input(0, identity(3)).ok());
    EXPECT_TRUE(synth.check_input(28, identity(9)).ok());
    struct Case {
        std::uint64_t model_id;
        Matrix data;
        std::string text;
    };
    const Case cases[] = {
        {29, identity(3), "model_id must be in 0..28, got 29"},
        {1, identity(3), "data must hold the 4x4 matrix of model 1 (16 entries), but it has 9 entries"},
        {0, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0}, "data must hold the 3x3 matrix of model 0 (9 entries), but it has 10 entries"},
        {0, {1, 0, 0, 0, 0.5f, 0, 0, 0, 1}, "data must hold only 0 and 1, but entry 4 is 0.5"},
        {0, {1, 0, 0, 0, 1, 0, 0, 2, 1}, "data must hold only 0 and 1, but entry 7 is 2"},
        {0, {nan, 0, 0, 0, 1, 0, 0, 0, 1}, "data must hold only 0 and 1, but entry 0 is nan"},
        {0, {1, 1, 0, 1, 1, 0, 0, 0, 1}, "data is not an invertible matrix over GF(2)"},
        {0, {0, 0, 0, 0, 0, 0, 0, 0, 0}, "data is not an invertible matrix over GF(2)"},
    };
    for (const auto& c : cases) EXPECT_EQ(synth.check_input(c.model_id, c.data).error(), c.text);

    // Without the check these are broken preconditions.
    Rng rng(1);
    EXPECT_THROW((void)synth.synthesize(29, identity(3), rng), InternalError);
    EXPECT_THROW((void)synth.synthesize(0, identity(2), rng), InternalError);
}

TEST(LinearFunctionSynthesis, InterruptStopsARun) {
    // Uniform sampling on a 3x3 model: each rollout is short, but 2^62 of them never end.
    const auto synth = service_with();
    int asked = 0;
    Interrupt interrupt([&] { return ++asked == 3; }, std::chrono::nanoseconds(0));
    Rng rng(4);
    const Matrix swap01 = {0, 1, 0, 1, 0, 0, 0, 0, 1};
    const auto r = synth.run(0, std::uint64_t{1} << 62, swap01, rng, interrupt);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.interrupted());
    EXPECT_EQ(asked, 3);
}

}  // namespace
}  // namespace vestrel
