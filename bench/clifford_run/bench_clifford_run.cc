// CPU time of CliffordSynthesis::run(10) (rollouts stepped together, evaluated as one batch,
// hopeless ones abandoned) against the plain way to the same result: the same ten rollouts
// (each on a generator seeded by one draw from the caller's) run one after another to the
// end with `synthesize`, best kept by key. Both run on the same instances, alternating, in
// one process; the results must be identical. Thread CPU time, so a shared machine's other
// jobs count less. Prints one line per model and the ratio run / plain.
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "clifford/circuit.h"
#include "clifford/clifford.h"
#include "clifford/synthesis.h"
#include "embedded/model_files.h"
#include "fixtures/separate_rollouts.h"

namespace {

using namespace vestrel;
using Cells = std::vector<std::uint64_t>;

double cpu_seconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t instances = argc > 1 ? std::stoull(argv[1]) : 40;
    std::ifstream in(std::filesystem::path(VESTREL_SOURCE_DIR) / "models" / "catalog.json");
    const auto cat = nlohmann::json::parse(in).at("clifford");
    const std::vector<std::string> models = {"mc_ft_5qL_v1", "vec_ft_7qT_v1", "mc_ft_7qH_v3", "vec_8qL_v9_r1",
                                             "vec_9qL_v4"};
    std::printf("| model | run(10) ms | plain ms | run / plain | identical |\n|---|---|---|---|---|\n");
    for (const std::string& name : models) {
        const auto& e = cat.at("files").at(name + ".safetensors");
        const ModelDescription info = e.at("model_info").get<ModelDescription>();
        std::vector<ActionGateEntry> gates;
        for (const auto& g : e.at("act_gates")) {
            gates.emplace_back(g.at(0).get<std::string>(), g.at(1).get<std::vector<std::uint64_t>>());
        }
        const CliffordSynthesis service({info}, {{name, gates}}, {{name, e.at("valid_perms").get<std::vector<Permutation>>()}},
                                        {{name, e.at("act_perms").get<std::vector<Permutation>>()}},
                                        "/models/" + cat.at("directory").get<std::string>(), clifford_model_files(),
                                        [](std::string_view line) { std::printf("%.*s\n", int(line.size()), line.data()); });
        const std::uint64_t n = std::stoull(info.at("qubits"));
        double ours = 0.0, plain = 0.0;
        std::uint64_t identical = 0;
        for (std::uint64_t k = 0; k < instances; ++k) {
            Rng make(1000 + k);
            const Cells cells = fixtures::random_clifford(n, make);
            Rng a(k), b(k);
            const double t0 = cpu_seconds();
            const auto x = service.run(name, 10, cells, a);
            const double t1 = cpu_seconds();
            const auto y = fixtures::best_of_separate_rollouts(10, n, b, [&](Rng& own) { return service.synthesize(name, cells, own); });
            const double t2 = cpu_seconds();
            ours += t1 - t0;
            plain += t2 - t1;
            identical += x.ok() == y.ok() && (!x.ok() || x.value() == y.value());
        }
        std::printf("| %s | %.2f | %.2f | %.3f | %llu/%llu |\n", name.c_str(), 1e3 * ours / double(instances),
                    1e3 * plain / double(instances), ours / plain, static_cast<unsigned long long>(identical),
                    static_cast<unsigned long long>(instances));
        std::fflush(stdout);
    }
}
