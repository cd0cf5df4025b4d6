// The rescue of the Clifford and Pauli-network services on the shipped models: each policy's
// successor hash is the hash of the state its move leads to (in either view), and inputs on
// which every plain rollout is trapped (tests/data/trapped_inputs.json) are solved by run.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "clifford/clifford.h"
#include "clifford/policy.h"
#include "clifford/shipped_models.h"
#include "clifford/synthesis.h"
#include "embedded/model_files.h"
#include "fixtures/replay.h"
#include "pauli/policy.h"
#include "pauli/synthesis.h"
#include "rollout/lockstep.h"

namespace vestrel {
namespace {

using Cells = std::vector<std::uint64_t>;
using Bytes8 = std::vector<std::uint8_t>;
using Labels = std::vector<std::string>;

// Each call parses the JSON again and returns its own copy. If the file can't be opened, the
// stream is empty and parse throws, so the calling test fails instead of running without inputs.
nlohmann::json trapped_inputs() {
    std::ifstream in(std::filesystem::path(VESTREL_SOURCE_DIR) / "tests" / "data" / "trapped_inputs.json");
    return nlohmann::json::parse(in);
}

// Gives one byte per character, 1 for '1' and 0 for anything else: "0110" becomes {0, 1, 1, 0}. A
// separator in the string would not be skipped but would add a 0 entry and shift the rest.
Bytes8 tableau_bytes(const std::string& bits) {
    Bytes8 out;
    for (const char b : bits) out.push_back(b == '1');
    return out;
}

CliffordSynthesis clifford_service(const std::string& model) {
    const fixtures::ShippedInputs all = fixtures::shipped_inputs("clifford");
    // Any line the service passes to the callback fails the test. FAIL returns only from the
    // lambda, so the service itself carries on afterwards.
    return CliffordSynthesis(fixtures::description_of(all, model), all.act_gates, all.valid_perms, all.act_perms,
                             all.models_path, clifford_model_files(), [](std::string_view line) { FAIL() << line; });
}

PauliSynthesis pauli_service(const std::string& model) {
    const fixtures::ShippedInputs all = fixtures::shipped_inputs("pauli");
    return PauliSynthesis(fixtures::description_of(all, model), all.act_gates, all.valid_perms, all.act_perms,
                          all.models_path, pauli_model_files(), [](std::string_view line) { FAIL() << line; });
}

// Along a rollout, every output's successor hash against the hash after applying it to a copy.
template <class Policy>
void successor_hashes_match(Policy& policy, std::uint64_t steps) {
    // The fixed seed makes the rollout repeat from run to run.
    Rng rng(17);
    auto ro = policy.start(0, Rng(rng.split_seed()));
    std::vector<typename Policy::Obs> obs(policy.observation_size());
    NetWorkspace ws;
    for (std::uint64_t step = 0; step < steps && !policy.solved(ro); ++step) {
        policy.observe(ro, obs);
        for (std::size_t a = 0; a < policy.outputs(); ++a) {
            // A fresh copy for each output keeps ro at the current step, so every output is tried
            // from the same state and obs, filled before the loop, still describes ro when it is
            // evaluated below.
            auto next = ro;
            policy.apply(next, a);
            // A failed ASSERT leaves only this helper; the calling test goes on to its next
            // statement.
            ASSERT_EQ(policy.successor_hash(ro, a), policy.state_hash(next)) << "step " << step << " output " << a;
        }
        policy.act(ro, policy.evaluate(obs, 1, ws));
    }
}

TEST(ServiceRescue, SuccessorHashIsTheHashOfTheNextState) {
    const CliffordSynthesis clifford = clifford_service("vec_ft_7qY_v1");
    const auto cliffords = trapped_inputs().at("clifford");
    // The model name is fixed above, not read from the entry as in the Pauli half, so the first
    // Clifford entry has to fit that model.
    const Cells cells = cliffords.at(0).at("cells").get<Cells>();
    CliffordPolicy cp(*clifford.get_model("vec_ft_7qY_v1").value(), cells);
    successor_hashes_match(cp, 40);

    const auto net = trapped_inputs().at("pauli").at(0);
    const PauliSynthesis pauli = pauli_service(net.at("model"));
    const auto start = PauliNetwork::build(tableau_bytes(net.at("tableau")), net.at("rotations").get<Labels>());
    PauliNetworkPolicy pp(*pauli.get_model(net.at("model").get<std::string>()).value(), start.value());
    successor_hashes_match(pp, 40);
}

TEST(ServiceRescue, TrappedCliffordsAreSolved) {
    const nlohmann::json inputs = trapped_inputs();
    // With an empty list the loop below would pass without checking anything.
    ASSERT_FALSE(inputs.at("clifford").empty());
    for (const auto& input : inputs.at("clifford")) {
        const std::string model = input.at("model");
        SCOPED_TRACE(model);
        const CliffordSynthesis service = clifford_service(model);
        const Cells cells = input.at("cells").get<Cells>();
        // The cells are a flattened square matrix, so the root of their number is its side: 49
        // cells give n = 7.
        const auto n = static_cast<std::uint64_t>(std::sqrt(double(cells.size())));
        // Two generators with equal seeds: the plain run's draws don't shift those of the service.
        Rng rng(5), plain_rng(5);
        CliffordPolicy plain(*service.get_model(model).value(), cells);
        const auto trapped = run_lockstep(plain, 10, plain_rng);
        ASSERT_TRUE(trapped.ok());
        // Finding no circuit is still an ok result, hence the two checks. This control shows that
        // plain rollouts fail on the input, so a circuit from run below needs more than them.
        EXPECT_FALSE(trapped.value().circuit());
        const auto got = service.run(model, 10, cells, rng);
        ASSERT_TRUE(got.ok()) << got.error();
        // Replays the returned circuit on the original cells, so the answer is checked by its
        // effect and not by the service's own word.
        EXPECT_EQ(fixtures::apply_columns(cells, got.value()), identity_cells(n));
    }
}

TEST(ServiceRescue, TrappedPauliNetworksAreFinished) {
    const nlohmann::json inputs = trapped_inputs();
    ASSERT_FALSE(inputs.at("pauli").empty());
    for (const auto& input : inputs.at("pauli")) {
        const std::string model = input.at("model");
        SCOPED_TRACE(model);
        const PauliSynthesis service = pauli_service(model);
        const Bytes8 tableau = tableau_bytes(input.at("tableau"));
        const Labels labels = input.at("rotations").get<Labels>();
        const auto start = PauliNetwork::build(tableau, labels);
        Rng rng(5), plain_rng(5);
        // The built network serves only this plain control; run below is given the raw tableau and
        // labels.
        PauliNetworkPolicy plain(*service.get_model(model).value(), start.value());
        const auto trapped = run_lockstep(plain, 10, plain_rng);
        ASSERT_TRUE(trapped.ok());
        EXPECT_FALSE(trapped.value().circuit());
        const auto got = service.run(model, 10, tableau, labels, rng);
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_TRUE(fixtures::finishes(tableau, labels, got.value()));
    }
}

}  // namespace
}  // namespace vestrel
