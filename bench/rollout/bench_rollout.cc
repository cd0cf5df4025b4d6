// CPU time of each service's run(k) (rollouts stepped together, evaluated as one batch,
// hopeless ones abandoned) against the plain way to the same result: the same k rollouts
// (each on a generator seeded by one draw from the caller's) made one after another to the
// end with `synthesize`, one observation per evaluation, the best kept by the service's
// rule. A third column runs the rollouts one at a time with the cut-off (batches of one),
// which separates what the batch gives from what pruning gives. All run on the same
// instances, alternating, in one process; the results must be identical. Thread CPU time,
// so a shared machine's other jobs count less. Prints one line per model and the ratios.
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "clifford/circuit.h"
#include "clifford/synthesis.h"
#include "embedded/model_files.h"
#include "fixtures/separate_rollouts.h"
#include "linear_function/catalogue.h"
#include "linear_function/matrix.h"
#include "linear_function/synthesis.h"
#include "permutation/metrics.h"
#include "permutation/synthesis.h"

namespace {

using namespace vestrel;
using Cells = std::vector<std::uint64_t>;

double cpu_seconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// One instance of one model: run(k) with the given options, and the plain best of k
// separately seeded synthesize calls; both return the chosen circuit in a comparable form.
struct Case {
    std::string model;
    std::uint64_t k;
    std::function<std::optional<std::vector<std::uint64_t>>(Rng&, const LockstepOptions&)> run;
    std::function<std::optional<std::vector<std::uint64_t>>(Rng&)> plain;
};

template <class Key, class Circuit, class KeyOf>
std::optional<Circuit> best_of(std::uint64_t k, Rng& rng, Key bound, KeyOf key_of,
                               const std::function<Result<Circuit>(Rng&)>& synthesize) {
    std::optional<Circuit> best;
    for (std::uint64_t i = 0; i < k; ++i) {
        Rng own(rng.split_seed());
        auto c = synthesize(own);
        if (!c) continue;
        const Key key = key_of(c.value());
        if (key < bound) bound = key, best = std::move(c).value();
    }
    return best;
}

std::vector<std::uint64_t> flat(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& pairs) {
    std::vector<std::uint64_t> v;
    for (const auto& [a, b] : pairs) v.push_back(a), v.push_back(b);
    return v;
}
std::vector<std::uint64_t> flat(const std::vector<Gate>& gates) {
    std::vector<std::uint64_t> v;
    for (const Gate& g : gates) v.push_back(std::uint64_t(g.name)), v.push_back(g.qubits.first), v.push_back(g.qubits.second);
    return v;
}
template <class T>
std::optional<std::vector<std::uint64_t>> flat_result(const Result<T>& r) {
    if (!r) return std::nullopt;
    return flat(r.value());
}

std::vector<float> random_invertible(std::uint64_t n, Rng& rng) {
    for (;;) {
        std::vector<float> m(n * n);
        for (float& v : m) v = float(rng.below(2));
        if (is_invertible_gf2(m, n)) return m;
    }
}

// Set from the command line: only models whose name holds `only`; with `run_only`, run(k)
// alone (for a profiler).
std::string only;
bool run_only = false;

void report(const std::vector<Case>& cases, std::uint64_t instances) {
    for (const Case& c : cases) {
        if (c.model.find(only) == std::string::npos) continue;
        if (run_only) {
            // The first instance, `instances` times with different seeds.
            for (std::uint64_t i = 0; i < instances; ++i) {
                Rng a(i);
                c.run(a, LockstepOptions{});
            }
            continue;
        }
        double batched = 0.0, single = 0.0, plain = 0.0;
        std::uint64_t identical = 0;
        RolloutWork work;
        for (std::uint64_t i = 0; i < instances; ++i) {
            Rng a(i), b(i), p(i);
            const double t0 = cpu_seconds();
            const auto x = c.run(a, LockstepOptions{.work = &work});
            const double t1 = cpu_seconds();
            const auto y = c.run(b, LockstepOptions{.max_live = 1});
            const double t2 = cpu_seconds();
            const auto z = c.plain(p);
            const double t3 = cpu_seconds();
            batched += t1 - t0, single += t2 - t1, plain += t3 - t2;
            identical += x == z && y == z;
        }
        const double per = 1e3 / double(instances);
        std::printf("| %s | %llu | %.2f | %.2f | %.2f | %.1f | %.1f | %.0f | %llu/%llu |\n", c.model.c_str(),
                    static_cast<unsigned long long>(c.k), batched * per, single * per, plain * per, plain / batched,
                    single / batched, double(work.rows) / double(instances), static_cast<unsigned long long>(identical),
                    static_cast<unsigned long long>(instances));
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t instances = argc > 1 ? std::stoull(argv[1]) : 20;
    if (argc > 2) only = argv[2];
    run_only = argc > 3 && std::string(argv[3]) == "run-only";
    std::ifstream in(std::filesystem::path(VESTREL_SOURCE_DIR) / "models" / "catalog.json");
    const auto catalog = nlohmann::json::parse(in);
    const LineSink print = [](std::string_view line) { std::printf("%.*s\n", int(line.size()), line.data()); };
    std::printf("| model | k | run(k) ms | one at a time ms | plain ms | plain / run | one at a time / run | rows per run | identical |\n"
                "|---|---|---|---|---|---|---|---|---|\n");

    // Linear functions: 9-qubit trees, run(32).
    const LinearFunctionSynthesis linear(linear_model_files());
    std::vector<Case> cases;
    for (const std::uint64_t id : {19, 21, 25}) {
        auto m = std::make_shared<std::vector<std::vector<float>>>();
        Rng make(500 + id);
        for (std::uint64_t i = 0; i < instances; ++i) m->push_back(random_invertible(9, make));
        auto next = std::make_shared<std::uint64_t>(0);
        // Each call takes the next instance; the three forms are called in turn on each.
        cases.push_back({"linear " + std::to_string(id), 32,
                         [&, m, next, id](Rng& rng, const LockstepOptions& o) {
                             return flat_result(linear.run(id, 32, (*m)[*next % m->size()], rng, Interrupt::none(), o));
                         },
                         [&, m, next, id](Rng& rng) {
                             const auto& data = (*m)[(*next)++ % m->size()];
                             using Actions = std::vector<LinearAction>;
                             const auto best = best_of<std::size_t, Actions>(
                                 32, rng, 10'000'000, [](const Actions& a) { return a.size(); },
                                 [&](Rng& own) { return linear.synthesize(id, data, own); });
                             return best ? std::optional(flat(*best)) : std::nullopt;
                         }});
    }
    report(cases, instances);
    cases.clear();

    // Permutations: run(16).
    const auto& perm_cat = catalog.at("permutation");
    for (const std::string name : {"permutation_sb3_27q_kelda_v1", "permutation_sb3_33q_morvik_v1"}) {
        const auto& e = perm_cat.at("files").at(name + ".safetensors");
        auto service = std::make_shared<PermutationSynthesis>(
            ModelDescriptions{e.at("model_info").get<ModelDescription>()},
            ByModelName<std::vector<Edge>>{{name, e.at("coupling_map").get<std::vector<Edge>>()}},
            ByModelName<std::vector<Permutation>>{{name, e.at("valid_perms").get<std::vector<Permutation>>()}},
            "/models/" + perm_cat.at("directory").get<std::string>(), perm_model_files(), print);
        const std::uint64_t n = e.at("qubits").get<std::uint64_t>();
        auto ps = std::make_shared<std::vector<Permutation>>();
        Rng make(700);
        for (std::uint64_t i = 0; i < instances; ++i) {
            Permutation p(n);
            for (std::uint64_t j = 0; j < n; ++j) p[j] = j;
            make.shuffle(p.begin(), p.end());
            ps->push_back(p);
        }
        auto next = std::make_shared<std::uint64_t>(0);
        cases.push_back({name, 16,
                         [service, ps, next, name](Rng& rng, const LockstepOptions& o) {
                             return flat_result(service->run(name, 16, (*ps)[*next % ps->size()], rng, Interrupt::none(), o));
                         },
                         [service, ps, next, name, n](Rng& rng) {
                             const auto& data = (*ps)[(*next)++ % ps->size()];
                             const auto best = best_of<SwapMetrics, std::vector<Edge>>(
                                 16, rng, SwapMetrics{10'000'000, 10'000'000},
                                 [n](const std::vector<Edge>& s) { return permutation_metrics(s, n).value(); },
                                 [&](Rng& own) { return service->synthesize(name, data, own); });
                             return best ? std::optional(flat(*best)) : std::nullopt;
                         }});
    }
    report(cases, instances);
    cases.clear();

    // Cliffords: run(10) as the services use it, and run(32).
    const auto& cat = catalog.at("clifford");
    for (const std::string name : {"mc_ft_5qL_v1", "vec_8qL_v9_r1", "vec_9qL_v4", "vec_ft_9qH4_v1"}) {
        const auto& e = cat.at("files").at(name + ".safetensors");
        const ModelDescription info = e.at("model_info").get<ModelDescription>();
        std::vector<ActionGateEntry> gates;
        for (const auto& g : e.at("act_gates")) {
            gates.emplace_back(g.at(0).get<std::string>(), g.at(1).get<std::vector<std::uint64_t>>());
        }
        auto service = std::make_shared<CliffordSynthesis>(
            ModelDescriptions{info}, ByModelName<std::vector<ActionGateEntry>>{{name, gates}},
            ByModelName<std::vector<Permutation>>{{name, e.at("valid_perms").get<std::vector<Permutation>>()}},
            ByModelName<std::vector<Permutation>>{{name, e.at("act_perms").get<std::vector<Permutation>>()}},
            "/models/" + cat.at("directory").get<std::string>(), clifford_model_files(), print);
        const std::uint64_t n = std::stoull(info.at("qubits"));
        auto cs = std::make_shared<std::vector<Cells>>();
        Rng make(1000);
        for (std::uint64_t i = 0; i < instances; ++i) cs->push_back(fixtures::random_clifford(n, make));
        for (const std::uint64_t k : {10, 32}) {
            auto next = std::make_shared<std::uint64_t>(0);
            cases.push_back({name, k,
                             [service, cs, next, name, k](Rng& rng, const LockstepOptions& o) {
                                 return flat_result(service->run(name, k, (*cs)[*next % cs->size()], rng, Interrupt::none(), o));
                             },
                             [service, cs, next, name, k, n](Rng& rng) {
                                 const auto& cells = (*cs)[(*next)++ % cs->size()];
                                 const auto best = fixtures::best_of_separate_rollouts(
                                     k, n, rng, [&](Rng& own) { return service->synthesize(name, cells, own); });
                                 return flat_result(best);
                             }});
        }
    }
    report(cases, instances);
}
