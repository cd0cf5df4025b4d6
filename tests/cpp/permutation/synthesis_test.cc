#include "permutation/synthesis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/inverse_permutation.h"
#include "fixtures/tiny_models.h"
#include "models/model_file.h"

namespace vestrel {
namespace {

using Swaps = std::vector<Edge>;

// Scores edge (i, i+1) of a line about +1 when the observed values at i and i+1 are out
// of order and about -1 otherwise; the last output (no move) scores 0. So the policy is
// bubble sort: it always swaps the first inverted neighbours it sees.
PermNet bubble_sort_net(std::uint64_t n) {
    const auto edges = static_cast<Eigen::Index>(n - 1);
    const auto inputs = static_cast<Eigen::Index>(n * n);
    const float k = 10.0f;
    PermNet net{fixtures::zero_layer(edges, inputs), {fixtures::zero_layer(edges, edges), fixtures::zero_layer(edges + 1, edges)}};
    for (Eigen::Index e = 0; e < edges; ++e) {
        for (Eigen::Index v = 0; v < static_cast<Eigen::Index>(n); ++v) {
            net.input.weight(e, e * static_cast<Eigen::Index>(n) + v) = k * static_cast<float>(v);
            net.input.weight(e, (e + 1) * static_cast<Eigen::Index>(n) + v) = -k * static_cast<float>(v);
        }
        net.input.bias[e] = -k / 2;
        net.layers[0].weight(e, e) = 3.0f;
        net.layers[1].weight(e, e) = 1.0f;
    }
    return net;
}

// A network whose logits are `logits` whatever the input.
PermNet constant_net(std::uint64_t n, const std::vector<float>& logits) {
    const auto out = static_cast<Eigen::Index>(logits.size());
    PermNet net{fixtures::zero_layer(2, static_cast<Eigen::Index>(n * n)), {fixtures::zero_layer(2, 2), fixtures::zero_layer(out, 2)}};
    for (Eigen::Index i = 0; i < out; ++i) net.layers[1].bias[i] = logits[static_cast<std::size_t>(i)];
    return net;
}

Permutation identity(std::uint64_t n) {
    Permutation p(n);
    std::iota(p.begin(), p.end(), std::uint64_t{0});
    return p;
}

// A line 0-1-...-(n-1) with its two symmetries, identity and reversal.
PermModelInfo line_model(std::uint64_t n, PermNet net, std::uint64_t step_limit = 100) {
    PermModelInfo m{"line", {}, {}, {}, "hash", std::move(net), n, step_limit};
    for (std::uint64_t i = 0; i + 1 < n; ++i) m.edges.emplace_back(i, i + 1);
    Permutation reversed = identity(n);
    std::reverse(reversed.begin(), reversed.end());
    m.valid_perms = {identity(n), reversed};
    for (const auto& p : m.valid_perms) m.inverse_perms.push_back(inverse_permutation(p));
    return m;
}

// Applying the SWAPs in order to the identity arrangement must give `data`.
Permutation arrangement_after(const Swaps& swaps, std::uint64_t n) {
    Permutation a = identity(n);
    for (const auto& [x, y] : swaps) std::swap(a.at(x), a.at(y));
    return a;
}

std::uint64_t inversions(const Permutation& p) {
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        for (std::size_t j = i + 1; j < p.size(); ++j) count += p[i] > p[j];
    }
    return count;
}

std::uint64_t depth_of(const Swaps& swaps, std::uint64_t n) {
    std::vector<std::uint64_t> d(n, 0);
    std::uint64_t most = 0;
    for (const auto& [a, b] : swaps) {
        d[a] = d[b] = std::max(d[a], d[b]) + 1;
        most = std::max(most, d[a]);
    }
    return most;
}

bool on_edges(const Swaps& swaps, const std::vector<Edge>& edges) {
    std::set<Edge> allowed;
    for (const auto& [a, b] : edges) allowed.insert({std::min(a, b), std::max(a, b)});
    return std::all_of(swaps.begin(), swaps.end(),
                       [&](const Edge& s) { return allowed.count({std::min(s.first, s.second), std::max(s.first, s.second)}) > 0; });
}

PermutationSynthesis service_with(PermModelInfo model, std::vector<std::string>* lines = nullptr) {
    ByModelName<PermModelInfo> models;
    models.emplace("m", std::move(model));
    return PermutationSynthesis(std::move(models), [lines](std::string_view line) {
        if (lines) lines->emplace_back(line);
    });
}

// Whatever symmetry and orientation each step draws, the joined front and back lists
// realise the permutation, lie on the line's edges, and bubble sort is minimal.
TEST(PermutationSynthesis, SolvesRandomPermutationsOnTheLine) {
    const std::uint64_t seed = 7001;
    Rng rng(seed);
    for (std::uint64_t n : {2, 3, 4, 6}) {
        const auto synth = service_with(line_model(n, bubble_sort_net(n)));
        for (int trial = 0; trial < 60; ++trial) {
            Permutation data = identity(n);
            rng.shuffle(data.begin(), data.end());
            ASSERT_TRUE(synth.check_data("m", data).ok());
            const auto result = synth.synthesize("m", data, rng);
            ASSERT_TRUE(result.ok()) << "seed " << seed << " n " << n << " trial " << trial;
            const Swaps& swaps = result.value();
            EXPECT_EQ(arrangement_after(swaps, n), data) << "seed " << seed << " n " << n << " trial " << trial;
            EXPECT_TRUE(on_edges(swaps, synth.models().at("m").edges));
            EXPECT_EQ(swaps.size(), inversions(data));
        }
    }
}

TEST(PermutationSynthesis, IdentityAndEmptyModelsNeedNoDraw) {
    const auto synth = service_with(line_model(4, bubble_sort_net(4)));
    Rng rng(5), untouched(5);
    EXPECT_EQ(synth.synthesize("m", identity(4), rng).value(), Swaps{});
    EXPECT_EQ(rng.next_u64(), untouched.next_u64());

    // A model of 0 qubits answers [] whatever data holds.
    const auto empty = service_with(PermModelInfo{"", {}, {}, {}, "", bubble_sort_net(2), 0, 5});
    EXPECT_TRUE(empty.check_data("m", Permutation{3, 3, 9}).ok());
    EXPECT_EQ(empty.synthesize("m", Permutation{3, 3, 9}, rng).value(), Swaps{});
}

TEST(PermutationSynthesis, StepLimitCountsEveryStep) {
    Rng rng(11);
    // Limit 0 allows one move: one SWAP away is solved, two away is not.
    auto tight = service_with(line_model(4, bubble_sort_net(4), 0));
    EXPECT_EQ(tight.synthesize("m", Permutation{0, 2, 1, 3}, rng).value().size(), 1u);
    EXPECT_EQ(tight.synthesize("m", Permutation{1, 0, 3, 2}, rng).error(),
              "Solution not found in permutation synthesis");
    auto loose = service_with(line_model(4, bubble_sort_net(4), 1));
    EXPECT_EQ(loose.synthesize("m", Permutation{1, 0, 3, 2}, rng).value().size(), 2u);

    // The no-move output and an edge (u, u) change nothing but still count as steps.
    auto idle = service_with(line_model(3, constant_net(3, {0, 0, 1}), 50));
    EXPECT_EQ(idle.synthesize("m", Permutation{1, 0, 2}, rng).error(), "Solution not found in permutation synthesis");
    PermModelInfo self_loop = line_model(3, constant_net(3, {1, 0, 0}), 50);
    self_loop.edges[0] = {1, 1};
    EXPECT_EQ(service_with(std::move(self_loop)).synthesize("m", Permutation{1, 0, 2}, rng).error(),
              "Solution not found in permutation synthesis");
}

// The drawn symmetry is applied to values and positions and the chosen edge is mapped
// back through it: with only the reversal of a 3-line, the network sees [1,0,2] as
// [0,2,1] and its choice of the first edge (0,1) means SWAP (2,1) on the real data.
TEST(PermutationSynthesis, ActionsAreMappedBackThroughTheSymmetry) {
    PermModelInfo m = line_model(3, constant_net(3, {1, 0, 0}), 0);
    m.valid_perms = {{2, 1, 0}};
    m.inverse_perms = {{2, 1, 0}};
    const auto synth = service_with(std::move(m));
    Rng rng(3);
    const auto result = synth.synthesize("m", Permutation{0, 2, 1}, rng);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.value(), (Swaps{{2, 1}}));
}

TEST(PermutationSynthesis, RunKeepsTheFirstSmallestDepthThenCount) {
    const std::uint64_t n = 6;
    const auto synth = service_with(line_model(n, bubble_sort_net(n)));
    int varied = 0;  // seeds whose rollouts differ in depth, so the choice matters
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
        Rng draw(seed);
        Permutation data = identity(n);
        draw.shuffle(data.begin(), data.end());

        // The same rollouts (each on a generator seeded by one draw from the caller's),
        // ranked here independently.
        Rng replay(seed), rng(seed);
        Swaps expected;
        std::pair<std::uint64_t, std::uint64_t> best_key{10'000'000, 10'000'000};
        std::set<std::uint64_t> depths;
        for (int run = 0; run < 8; ++run) {
            Rng own(replay.split_seed());
            const Swaps s = synth.synthesize("m", data, own).value();
            const std::pair<std::uint64_t, std::uint64_t> key{depth_of(s, n), s.size()};
            depths.insert(key.first);
            if (key < best_key) best_key = key, expected = s;
        }
        const auto best = synth.run("m", 8, data, rng);
        ASSERT_TRUE(best.ok()) << "seed " << seed;
        EXPECT_EQ(best.value(), expected) << "seed " << seed;
        EXPECT_EQ(arrangement_after(best.value(), n), data);
        varied += depths.size() > 1;
    }
    EXPECT_GT(varied, 0);
}

TEST(PermutationSynthesis, ReportedFailures) {
    std::vector<std::string> lines;
    const auto synth = service_with(line_model(3, constant_net(3, {0, 0, 1}), 2), &lines);
    Rng rng(1);
    EXPECT_EQ(synth.synthesize("nope", Permutation{0, 1, 2}, rng).error(), "Model nope not found");
    EXPECT_EQ(synth.run("nope", 3, Permutation{0, 1, 2}, rng).error(), "Model nope not found");
    EXPECT_EQ(synth.run("m", 0, Permutation{0, 1, 2}, rng).error(), "No solution found in 0 permutation synthesis runs.");
    EXPECT_EQ(synth.run("m", 3, Permutation{1, 0, 2}, rng).error(), "No solution found in 3 permutation synthesis runs.");
    EXPECT_EQ(synth.run("m", 2, Permutation{0, 1, 2}, rng).value(), Swaps{});
    EXPECT_TRUE(lines.empty());  // failed rollouts are dropped without a line
}

TEST(PermutationSynthesis, MetricFailureLineQuotesTheText) {
    EXPECT_EQ(permutation_metrics_failure_line("Invalid qubit 7"),
              "Something went wrong getting permutation metrics: \"Invalid qubit 7\"");
    EXPECT_EQ(permutation_metrics_failure_line("a \"b\"\n"),
              "Something went wrong getting permutation metrics: \"a \\\"b\\\"\\n\"");
}

TEST(PermutationSynthesis, BadDataIsRejectedBeforeTheRollout) {
    const auto synth = service_with(line_model(3, bubble_sort_net(3)));
    EXPECT_TRUE(synth.check_data("m", Permutation{2, 0, 1}).ok());
    EXPECT_TRUE(synth.check_data("unknown", Permutation{7}).ok());  // the unknown model is reported later
    EXPECT_EQ(synth.check_data("m", Permutation{0, 1}).error(),
              "data must be a permutation of 0..2 (3 entries), but it has 2 entries");
    EXPECT_EQ(synth.check_data("m", Permutation{0, 1, 1}).error(),
              "data must be a permutation of 0..2, but 1 appears more than once");
    // Unchecked data is a broken precondition, never a read out of bounds.
    Rng rng(2);
    EXPECT_THROW((void)synth.synthesize("m", Permutation{0, 1}, rng), InternalError);
    EXPECT_THROW((void)synth.run("m", 1, Permutation{5, 0, 1}, rng), InternalError);
}

// Faults of a model built from descriptions stop the call as internal errors.
TEST(PermutationSynthesis, MalformedModelsAreInternalErrors) {
    struct Case {
        const char* what;
        void (*spoil)(PermModelInfo&);
    };
    const Case cases[] = {
        {"no valid permutations", [](PermModelInfo& m) { m.valid_perms.clear(), m.inverse_perms.clear(); }},
        {"short valid permutation", [](PermModelInfo& m) { m.valid_perms = {{0, 1}}, m.inverse_perms = {{0, 1}}; }},
        {"valid permutation value", [](PermModelInfo& m) { m.valid_perms = {{0, 1, 9}}, m.inverse_perms = {{0, 1, 2}}; }},
        {"edge qubit", [](PermModelInfo& m) { m.edges[0] = {0, 3}; }},
        {"output beyond the edges", [](PermModelInfo& m) { m.edges.pop_back(); m.network = constant_net(3, {0, 0, 1}); }},
        {"network width", [](PermModelInfo& m) { m.network = constant_net(2, {1, 0, 0}); }},
    };
    for (const auto& c : cases) {
        PermModelInfo m = line_model(3, constant_net(3, {1, 0, 0}));
        c.spoil(m);
        const auto synth = service_with(std::move(m));
        Rng rng(4);
        EXPECT_THROW((void)synth.synthesize("m", Permutation{1, 0, 2}, rng), InternalError) << c.what;
    }
}

// The same policy written as a model file and built from a description: the loader folds
// the -0.5 input shift into the first bias, so the file carries the unfolded bias.
TEST(PermutationSynthesis, ConstructionFromDescriptions) {
    const std::uint64_t n = 4;
    PermNet net = bubble_sort_net(n);
    LinearLayer first = net.input;
    first.bias += 0.5f * first.weight.rowwise().sum();
    const auto bytes = fixtures::mlp_file(first, net.layers[0], net.layers[1]);
    const ModelFile files[] = {{"/fixtures/line4.safetensors", Bytes(bytes.data(), bytes.size())}};

    const ModelDescriptions info = {
        {{"model_name", "line4"}, {"qubits", "+4"}, {"coupling_map_hash", "h"}, {"default_n_steps", "20"}},
        {{"model_name", "orphan"}, {"qubits", "4"}, {"coupling_map_hash", "h"}, {"default_n_steps", "20"}},
    };
    const PermModelInfo shape = line_model(n, bubble_sort_net(n));
    const ByModelName<std::vector<Edge>> cmap = {{"line4", shape.edges}};
    const ByModelName<std::vector<Permutation>> valid = {{"line4", shape.valid_perms}};
    std::vector<std::string> lines;
    const PermutationSynthesis synth(info, cmap, valid, "/fixtures", files,
                                     [&](std::string_view line) { lines.emplace_back(line); });
    ASSERT_EQ(lines, (std::vector<std::string>{"Error loading model infor for orphan: Mising coupling map"}));

    Rng rng(9);
    const Permutation data = {3, 1, 0, 2};
    const auto result = synth.run("line4", 4, data, rng);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(arrangement_after(result.value(), n), data);
    EXPECT_EQ(result.value().size(), inversions(data));
}

}  // namespace
}  // namespace vestrel
