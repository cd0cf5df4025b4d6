// Routes circuits with a given policy table through the real routing core, for tuning
// and evaluating routing policy tables without rebuilding the extension.
//
//   routing_policy_eval TABLE.f32 < request.json > results.json
//
// request: {"num_qubits": n, "coupling": [[a, b], ...], "dists": [[...], ...],
//           "circuits": [[[code, q0, q1], ...], ...], "runs": R, "seed": S,
//           "metrics": ["n_cnots", "layers"]}
// results: [{"n_cnots": ..., "layers": ..., "swaps": ..., "seconds": ...}, ...], one per
//          circuit, for the best of R runs by the metrics (route: identity layout).
#include <chrono>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <vector>

#include "common/rng.h"
#include "routing/metrics.h"
#include "routing/routing.h"

int main(int argc, char** argv) {
    using namespace vestrel;
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s TABLE.f32 < request.json\n", argv[0]);
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<float> table(bytes.size() / sizeof(float));
    std::memcpy(table.data(), bytes.data(), table.size() * sizeof(float));

    const nlohmann::json req = nlohmann::json::parse(std::cin);
    const auto n = req.at("num_qubits").get<std::uint64_t>();
    CouplingMap coupling;
    for (const auto& e : req.at("coupling")) coupling.emplace_back(e[0].get<std::uint64_t>(), e[1].get<std::uint64_t>());
    const auto dists = req.at("dists").get<DistanceRows>();
    const auto names = req.value("metrics", std::vector<std::string>{"n_cnots", "layers"});
    const auto runs = req.at("runs").get<std::uint64_t>();
    Rng rng(req.value("seed", std::uint64_t{1}));
    const CircuitRouting router(table);
    const ErrorMap no_errors;
    const std::vector<std::string> measure = {"n_cnots", "layers"};

    nlohmann::json out = nlohmann::json::array();
    for (const auto& c : req.at("circuits")) {
        std::vector<PyOperation> circuit;
        for (const auto& op : c) circuit.push_back({op[0].get<std::uint64_t>(), op[1].get<std::uint64_t>(), op[2].get<std::uint64_t>()});
        const auto start = std::chrono::steady_clock::now();
        const std::clock_t cpu_start = std::clock();
        const RoutedCircuit r = router.route(circuit, runs, coupling, dists, no_errors, names, n, rng).value();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu_seconds = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
        CircuitMetrics m(n, measure, no_errors);
        std::uint64_t swaps = 0;
        for (const PyOperation& op : r.circuit) {
            m.apply(Operation{*kind_from_code(op.code), 3, op.code >= 10 ? op.code : 0, 0, op.q0, op.q1});
            swaps += op.code == 1;
        }
        const auto v = m.values();
        out.push_back({{"n_cnots", v[0]}, {"layers", v[1]}, {"swaps", swaps}, {"seconds", seconds}, {"cpu_seconds", cpu_seconds},
                       {"routed", !r.circuit.empty()}});
    }
    std::cout << out.dump() << "\n";
    return 0;
}
