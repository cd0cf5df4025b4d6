// PauliSynthesis::run on the shipped models against a plain reference: rollout i of a run
// draws from a generator seeded by the caller's i-th draw, so the best of the separate
// rollouts (by key, ties to the earlier) must be exactly what run returns, whichever
// rollouts it abandons. Only when every one of them failed may run return more: a rescue
// rollout's circuit, which must finish the network.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clifford/circuit.h"
#include "clifford/shipped_models.h"
#include "embedded/model_files.h"
#include "fixtures/replay.h"
#include "fixtures/separate_rollouts.h"
#include "pauli/synthesis.h"

namespace vestrel {
namespace {

using Bytes8 = std::vector<std::uint8_t>;
using Labels = std::vector<std::string>;

// The tableau of a random walk of "h", "s" and "cx" gates from the identity.
Bytes8 random_tableau(std::uint64_t n, Rng& rng) {
    Bytes8 t(4 * n * n, 0);
    for (std::uint64_t i = 0; i < 2 * n; ++i) t[i * 2 * n + i] = 1;
    auto net = PauliNetwork::build(t, Labels{});
    for (std::uint64_t k = 0; k < 3 * n * n; ++k) {
        const std::uint64_t a = rng.below(n), b = (a + 1 + rng.below(n - 1)) % n;
        switch (rng.below(3)) {
            case 0: net.value().apply_gate(Op::h(a)); break;
            case 1: net.value().apply_gate(Op::s(a)); break;
            default: net.value().apply_gate(Op::cx(a, b)); break;
        }
    }
    for (std::uint64_t r = 0; r < 2 * n; ++r)
        for (std::uint64_t c = 0; c < 2 * n; ++c) t[r * 2 * n + c] = net.value().entry(r, c);
    return t;
}

// Random rotation labels on n qubits, none the identity, some with a sign.
Labels random_labels(std::uint64_t n, std::uint64_t count, Rng& rng) {
    Labels labels;
    while (labels.size() < count) {
        std::string label = rng.coin() ? "-" : "";
        bool identity = true;
        for (std::uint64_t q = 0; q < n; ++q) {
            const char p = "IXYZ"[rng.below(4)];
            identity = identity && p == 'I';
            label += p;
        }
        if (!identity) labels.push_back(label);
    }
    return labels;
}

TEST(PauliRunEquivalence, RunIsTheBestOfItsSeparateRollouts) {
    struct Case {
        std::string model;
        std::uint64_t qubits, runs;
        std::string steps;  // a step limit in place of the catalogue's ("": keep it)
    };
    const std::vector<Case> cases = {
        {"pauli_network_4q_L_4", 4, 10, ""},    {"pauli_network_5q_T_4", 5, 10, ""},
        {"pauli_network_6q_L_3_ft", 6, 10, ""}, {"pauli_network_6q_L_3_ft", 6, 10, "30"},
        {"pauli_network_4q_T_1", 4, 25, ""},
    };
    const fixtures::ShippedInputs all = fixtures::shipped_inputs("pauli");
    int solved = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model + " runs " + std::to_string(c.runs) + " steps '" + c.steps + "'");
        const ModelDescriptions info = fixtures::description_of(all, c.model, c.steps);
        ASSERT_EQ(info.size(), 1u);
        const PauliSynthesis service(info, all.act_gates, all.valid_perms, all.act_perms, all.models_path,
                                     pauli_model_files(), [](std::string_view line) { FAIL() << line; });
        for (std::uint64_t seed = 1; seed <= 4; ++seed) {
            SCOPED_TRACE("seed " + std::to_string(seed));
            Rng make(seed * 104729 + c.qubits);
            const Bytes8 tableau = random_tableau(c.qubits, make);
            const Labels labels = random_labels(c.qubits, 1 + make.below(2 * c.qubits), make);
            Rng rng(seed), replay(seed);
            const auto got = service.run(c.model, c.runs, tableau, labels, rng);
            const auto want = fixtures::best_of_separate_rollouts(c.runs, c.qubits, replay, [&](Rng& own) {
                return service.synthesize(c.model, tableau, labels, own);
            });
            if (want.ok()) {
                ASSERT_TRUE(got.ok());
                EXPECT_EQ(got.value(), want.value());
                EXPECT_EQ(rng.next_u64(), replay.next_u64());
            } else if (got.ok()) {
                // Every rollout failed and a rescue rollout solved it.
                EXPECT_TRUE(fixtures::finishes(tableau, labels, got.value()));
            }
            solved += got.ok();
        }
    }
    EXPECT_GT(solved, 10);  // the comparison has circuits to compare
}

}  // namespace
}  // namespace vestrel
