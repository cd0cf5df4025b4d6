#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#if defined(__linux__)
#include <sched.h>
#endif

#include "routing/helper_pool.h"
#include "routing/routing.h"

namespace vestrel {

// [5, 9] beats the start list at its first element; [2^64 - 1, 0] does not, because a longer list
// with an equal prefix is larger.
RouteResult start_result(std::uint64_t num_qubits) {
    return RouteResult{{}, Layout::identity(num_qubits), {std::numeric_limits<std::uint64_t>::max()}};
}

bool metrics_less(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

// Unsigned arithmetic wraps modulo 2^64, and each step is invertible, so distinct runs under one
// base get distinct seeds.
std::uint64_t route_run_seed(std::uint64_t base, std::uint64_t run) {
    std::uint64_t z = base + (run + 1) * 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

namespace {

// How long the calling thread waits for the workers between two polls of the interrupt.
constexpr std::chrono::milliseconds kWaitSlice{10};
using Clock = std::chrono::steady_clock;
// How long the calling thread routes alone before it starts helper threads.
constexpr Clock::duration kSpawnAfter = std::chrono::microseconds(200);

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
    RouteScratch scratch;  // kept between the worker's runs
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

Result<RouteResult> Routing::_route_loop(std::span<const Operation> operations, std::uint64_t runs,
                                         const Device& device, const ErrorMap& err_map,
                                         std::span<const std::string> metrics_names, const RoutingPolicy& policy,
                                         Rng& rng, Interrupt& interrupt) const {
    if (runs == 0) return start_result(device.num_qubits());
    return _route_loop(operations, runs, device, err_map, metrics_names, CompiledPolicy(policy), rng, interrupt);
}

Result<RouteResult> Routing::_route_loop(std::span<const Operation> operations, std::uint64_t runs,
                                         const Device& device, const ErrorMap& err_map,
                                         std::span<const std::string> metrics_names, const CompiledPolicy& compiled,
                                         Rng& rng, Interrupt& interrupt) const {
    RouteResult start = start_result(device.num_qubits());
    if (runs == 0) return start;

    // Every run starts from the same input DAG; a bad qubit index shows up here, and is
    // reported as a failed run would be.
    std::optional<TwoQubitDAG> input;
    try {
        input.emplace(input_dag(operations, device.num_qubits()));
    } catch (const std::exception& e) {
        throw InternalError("Thread panicked: " + error_text(e));
    }
    const DagAdjacency input_edges = DagAdjacency::of(input->graph());
    std::atomic<bool> stop{false};
    const RouteInputs inputs{operations, &device, &err_map, metrics_names, &compiled, &*input, &input_edges, &stop};
    const std::uint64_t base_seed = rng.split_seed();
    std::size_t workers = static_cast<std::size_t>(std::min(runs, available_cpus()));

    std::atomic<std::uint64_t> next_run{0};
    std::vector<WorkerState> states(workers);
    bool was_interrupted = false;
    const auto caller_interrupted = [&] {
        if (!was_interrupted && interrupt.requested()) {
            was_interrupted = true;
            stop.store(true);
        }
        return was_interrupted;
    };

    // Runs from the queue until it is empty, or only `one` run. The calling thread routes
    // too, and calls `poll` between its runs and during them (RouteInputs::poll).
    const auto work = [&](WorkerState& state, bool one, const std::function<bool()>* poll) {
        RouteInputs run_inputs = inputs;
        run_inputs.poll = poll;
        while (!stop.load(std::memory_order_relaxed)) {
            if (poll != nullptr && (*poll)()) return;
            const std::uint64_t run = next_run.fetch_add(1, std::memory_order_relaxed);
            if (run >= runs) return;
            try {
                Rng run_rng(route_run_seed(base_seed, run));
                // Runs come in increasing order, so a later run of this worker replaces its
                // best only with smaller values; one that cannot is not listed.
                RouteResult result = _route(absorb_leading_swaps, run_inputs, run_rng, state.scratch,
                                            state.best ? &state.best->values : nullptr);
                if (!result.operations.empty() &&  // else it gave up, nothing was left to route, or it lost
                    (!state.best || better(result, run, *state.best, state.best_run))) {
                    state.best = std::move(result);
                    state.best_run = run;
                }
                if (one) return;
            } catch (const std::exception& e) {
                // Caught here and rethrown by the caller after every worker has joined.
                if (!state.failed_run) {
                    state.failed_run = run;
                    state.failure = error_text(e);
                }
                stop.store(true, std::memory_order_relaxed);
                return;
            }
        }
    };

    // Helpers come from the process's pool; the batch counts those still running.
    HelperPool& pool = HelperPool::instance();
    HelperPool::Batch batch;
    bool spawn_failed = false;
    bool helpers_started = false;
    // Starts helpers for states[1 .. workers), once.
    const auto start_helpers = [&] {
        helpers_started = true;
        for (std::size_t w = 1; w < workers; ++w) {
            if (!pool.start(batch, [&, w] { work(states[w], false, nullptr); })) {
                spawn_failed = true;
                stop.store(true);
                break;
            }
        }
    };
    // Helpers join only once the calling thread has routed for kSpawnAfter: a helper's
    // first run in a call starts cold (its buffers grow, its caches are empty), which costs
    // a large share of the CPU of a shorter call, for a wall-clock saving of microseconds.
    const Clock::time_point began = Clock::now();
    const std::function<bool()> poll_and_spawn = [&] {
        if (caller_interrupted()) return true;
        if (!helpers_started && workers > 1 && Clock::now() - began >= kSpawnAfter) start_helpers();
        return false;
    };
    const std::function<bool()> poll_only = [&] { return caller_interrupted(); };
    if (workers > 1 && operations.size() >= kMeasuredInputSize) {
        // A long input: route the first run alone and start only as many workers as the
        // memory budget holds, each needing what this run held: its graphs, and three
        // routed circuits' worth (the best kept, a new result, and the listing's
        // temporaries while the new result is made).
        work(states[0], true, &poll_only);
        const std::size_t result_bytes = states[0].best ? states[0].best->operations.bytes() : 0;
        const std::size_t per_worker = std::max<std::size_t>(1, states[0].scratch.bytes() + 3 * result_bytes);
        workers = std::clamp<std::size_t>(kWorkersMemoryBudget / per_worker, 1, workers);
        if (workers > 1 && !stop.load()) start_helpers();
    }
    work(states[0], false, &poll_and_spawn);
    // The calling thread now only waits: it must stay free to poll `interrupt` (the
    // caller's signal check needs its thread), so it waits in slices.
    while (!pool.wait(batch, kWaitSlice)) caller_interrupted();
    // The caller asked to stop: whatever else happened is of no use to it.
    if (was_interrupted) return interrupted();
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
