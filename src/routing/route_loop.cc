#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#if defined(__linux__)
#include <sched.h>
#endif

#include "routing/routing.h"

namespace vestrel {

RouteResult start_result(std::uint64_t num_qubits) {
    return RouteResult{{}, Layout::identity(num_qubits), {std::numeric_limits<std::uint64_t>::max()}};
}

bool metrics_less(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

std::uint64_t route_run_seed(std::uint64_t base, std::uint64_t run) {
    std::uint64_t z = base + (run + 1) * 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

namespace {

/// Working memory that all workers of one call may hold together. A run's memory grows
/// with its routed circuit, so a long circuit on many threads could take gigabytes:
/// fewer workers run then (the runs and their results stay the same).
constexpr std::size_t kWorkersMemoryBudget = std::size_t{640} << 20;
/// Inputs at least this long route their first run alone to measure a worker's memory.
constexpr std::size_t kMeasuredInputSize = 20'000;

/// Threads the process may run on: the CPUs of its affinity mask where the system has
/// one (a process confined to a few CPUs gains nothing from more workers), else the
/// hardware threads.
std::uint64_t available_cpus() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<std::uint64_t>(n);
    }
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

struct WorkerState {
    RouteScratch scratch;
    std::optional<RouteResult> best;
    std::uint64_t best_run = 0;
    std::optional<std::uint64_t> failed_run;
    std::string failure;
};

/// (values, run) order: what a scan of the runs in index order keeping strict
/// improvements would pick.
bool better(const RouteResult& a, std::uint64_t run_a, const RouteResult& b, std::uint64_t run_b) {
    if (metrics_less(a.values, b.values)) return true;
    if (metrics_less(b.values, a.values)) return false;
    return run_a < run_b;
}

}  // namespace

RouteResult Routing::_route_loop(std::span<const Operation> operations, std::uint64_t runs, const Device& device,
                                 const ErrorMap& err_map, std::span<const std::string> metrics_names,
                                 const RoutingPolicy& policy, Rng& rng) const {
    if (runs == 0) return start_result(device.num_qubits());
    return _route_loop(operations, runs, device, err_map, metrics_names, CompiledPolicy(policy), rng);
}

RouteResult Routing::_route_loop(std::span<const Operation> operations, std::uint64_t runs, const Device& device,
                                 const ErrorMap& err_map, std::span<const std::string> metrics_names,
                                 const CompiledPolicy& compiled, Rng& rng) const {
    RouteResult start = start_result(device.num_qubits());
    if (runs == 0) return start;

    // Every run starts from the same input DAG; a bad qubit index shows up here, and is
    // reported as a failed run would be.
    std::optional<TwoQubitDAG> input;
    try {
        input.emplace(input_dag(operations, device.num_qubits()));
    } catch (const std::exception& e) {
        throw InternalError(std::string("Thread panicked: ") + e.what());
    }
    const RouteInputs inputs{operations, &device, &err_map, metrics_names, &compiled, &*input};
    const std::uint64_t base_seed = rng.split_seed();
    std::size_t workers = static_cast<std::size_t>(std::min(runs, available_cpus()));

    std::atomic<std::uint64_t> next_run{0};
    std::atomic<bool> stop{false};
    std::vector<WorkerState> states(workers);

    // One run of the queue on `state`; false when none was left or the run failed.
    const auto one_run = [&](WorkerState& state) {
        const std::uint64_t run = next_run.fetch_add(1, std::memory_order_relaxed);
        if (run >= runs) return false;
        try {
            Rng run_rng(route_run_seed(base_seed, run));
            RouteResult result = _route(absorb_leading_swaps, inputs, run_rng, state.scratch);
            if (!result.operations.empty() && (!state.best || better(result, run, *state.best, state.best_run))) {
                state.best = std::move(result);
                state.best_run = run;
            }
        } catch (const std::exception& e) {
            // Caught here and rethrown by the caller after every worker has joined.
            if (!state.failed_run) {
                state.failed_run = run;
                state.failure = e.what();
            }
            stop.store(true, std::memory_order_relaxed);
            return false;
        }
        return true;
    };
    if (workers > 1 && operations.size() >= kMeasuredInputSize) {
        // A long input: route the first run alone and start only as many workers as the
        // memory budget holds, each needing what this run held: its graphs, and three
        // routed circuits' worth (the best kept, a new result, and the listing's
        // temporaries while the new result is made).
        one_run(states[0]);
        const std::size_t result_bytes = states[0].best ? states[0].best->operations.bytes() : 0;
        const std::size_t per_worker = std::max<std::size_t>(1, states[0].scratch.bytes() + 3 * result_bytes);
        workers = std::clamp<std::size_t>(kWorkersMemoryBudget / per_worker, 1, workers);
    }

    const auto work = [&](WorkerState& state) {
        while (!stop.load(std::memory_order_relaxed)) {
            if (!one_run(state)) return;
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(workers - 1);
    bool spawn_failed = false;
    for (std::size_t w = 1; w < workers; ++w) {
        try {
            threads.emplace_back(work, std::ref(states[w]));
        } catch (const std::system_error&) {
            spawn_failed = true;
            stop.store(true);
            break;
        }
    }
    if (!spawn_failed) work(states[0]);
    for (std::thread& t : threads) t.join();
    if (spawn_failed) throw InternalError("failed to spawn thread");

    const WorkerState* failed = nullptr;
    for (const WorkerState& s : states) {
        if (s.failed_run && (!failed || *s.failed_run < *failed->failed_run)) failed = &s;
    }
    if (failed) throw InternalError("Thread panicked: " + failed->failure);

    WorkerState* best = nullptr;
    for (WorkerState& s : states) {
        if (s.best && (!best || better(*s.best, s.best_run, *best->best, best->best_run))) best = &s;
    }
    if (best && metrics_less(best->best->values, start.values)) return std::move(*best->best);
    return start;
}

}  // namespace vestrel
