// Routes a batch of circuits with many policy tables through the real routing run
// (`_route`, the function every run of CircuitRouting::route executes), on one thread,
// for training routing policy tables.
//
//   routing_policy_batch TABLES.f32 < request.json > results.json
//
// TABLES.f32 holds one or more tables back to back (37,136 floats each).
// request: {"cases": [{"num_qubits": n, "coupling": [[a, b], ...], "circuit": [[code, q0, q1], ...],
//                      "runs": R, "seed": S}, ...]}
// results: one list per table, one entry per case:
//          {"n_cnots": best, "layers": best, "mean_cnots": ..., "mean_layers": ..., "gave_up": runs}
// "best" is the smallest (n_cnots, layers) over the runs that routed, as route() keeps it;
// a case whose every run gave up reports zeros and gave_up = R. Run r of a case uses the
// generator seeded with route_run_seed(S, r) for every table (common random numbers), so
// two tables are compared on the same shuffles.
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/rng.h"
#include "routing/conversion.h"
#include "routing/device.h"
#include "routing/metrics.h"
#include "routing/routing.h"
#include "routing/search.h"

namespace {

using namespace vestrel;

DistanceRows bfs_distances(std::uint64_t n, const CouplingMap& coupling) {
    std::vector<std::vector<std::uint64_t>> adj(n);
    for (const auto& [a, b] : coupling) {
        adj[a].push_back(b);
        adj[b].push_back(a);
    }
    DistanceRows rows(n, std::vector<std::int32_t>(n, kUnreachable));
    for (std::uint64_t s = 0; s < n; ++s) {
        std::deque<std::uint64_t> queue{s};
        rows[s][s] = 0;
        while (!queue.empty()) {
            const std::uint64_t u = queue.front();
            queue.pop_front();
            for (const std::uint64_t v : adj[u]) {
                if (rows[s][v] == kUnreachable) {
                    rows[s][v] = rows[s][u] + 1;
                    queue.push_back(v);
                }
            }
        }
    }
    return rows;
}

struct Case {
    std::uint64_t n = 0;
    CouplingMap coupling;
    std::vector<Operation> operations;
    std::uint64_t runs = 1;
    std::uint64_t seed = 1;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s TABLES.f32 < request.json\n", argv[0]);
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    constexpr std::size_t kTableBytes = RoutingPolicy::kTableSize * sizeof(float);
    if (bytes.empty() || bytes.size() % kTableBytes != 0) {
        std::fprintf(stderr, "%s: size %zu is not a positive multiple of %zu bytes\n", argv[1], bytes.size(),
                     kTableBytes);
        return 2;
    }
    std::vector<float> tables(bytes.size() / sizeof(float));
    std::memcpy(tables.data(), bytes.data(), bytes.size());
    const std::size_t table_count = bytes.size() / kTableBytes;

    const nlohmann::json req = nlohmann::json::parse(std::cin);
    std::vector<Case> cases;
    for (const auto& c : req.at("cases")) {
        Case k;
        k.n = c.at("num_qubits").get<std::uint64_t>();
        for (const auto& e : c.at("coupling")) k.coupling.emplace_back(e[0].get<std::uint64_t>(), e[1].get<std::uint64_t>());
        std::vector<PyOperation> circuit;
        for (const auto& op : c.at("circuit")) {
            circuit.push_back({op[0].get<std::uint64_t>(), op[1].get<std::uint64_t>(), op[2].get<std::uint64_t>()});
        }
        k.operations = py_to_native(circuit);
        k.runs = c.value("runs", std::uint64_t{1});
        k.seed = c.value("seed", std::uint64_t{1});
        cases.push_back(std::move(k));
    }

    const std::vector<std::string> names = {"n_cnots", "layers"};
    const ErrorMap no_errors;
    std::vector<Device> devices;
    std::vector<TwoQubitDAG> dags;
    devices.reserve(cases.size());
    for (const Case& k : cases) {
        devices.emplace_back(k.coupling, bfs_distances(k.n, k.coupling), k.n);
        dags.push_back(input_dag(k.operations, static_cast<std::uint32_t>(k.n)));
    }

    nlohmann::json out = nlohmann::json::array();
    for (std::size_t t = 0; t < table_count; ++t) {
        const RoutingPolicy policy = RoutingPolicy::from_table(
            std::span<const float>(tables.data() + t * RoutingPolicy::kTableSize, RoutingPolicy::kTableSize));
        const CompiledPolicy compiled(policy);
        nlohmann::json per_case = nlohmann::json::array();
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const Case& k = cases[i];
            const RouteInputs inputs{k.operations, &devices[i], &no_errors, names, &compiled, &dags[i]};
            std::vector<std::uint64_t> best;
            double sum_cx = 0, sum_layers = 0;
            std::uint64_t ok = 0, gave_up = 0;
            for (std::uint64_t r = 0; r < k.runs; ++r) {
                Rng rng(route_run_seed(k.seed, r));
                const RouteResult res = _route(false, inputs, rng);
                if (res.operations.empty() && !k.operations.empty()) {
                    ++gave_up;
                    continue;
                }
                ++ok;
                sum_cx += static_cast<double>(res.values[0]);
                sum_layers += static_cast<double>(res.values[1]);
                if (best.empty() || metrics_less(res.values, best)) best = res.values;
            }
            per_case.push_back({{"n_cnots", best.empty() ? 0 : best[0]},
                                {"layers", best.empty() ? 0 : best[1]},
                                {"mean_cnots", ok ? sum_cx / static_cast<double>(ok) : 0.0},
                                {"mean_layers", ok ? sum_layers / static_cast<double>(ok) : 0.0},
                                {"gave_up", gave_up}});
        }
        out.push_back(std::move(per_case));
    }
    std::cout << out.dump() << "\n";
    return 0;
}
