#pragma once
/// The routing service: `Routing` with its multi-run driver `_route_loop`, and
/// `CircuitRouting`, whose `route` and `transpile` are what Python calls.
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/interrupt.h"
#include "common/result.h"
#include "common/rng.h"
#include "routing/conversion.h"
#include "routing/dag.h"
#include "routing/device.h"
#include "routing/metrics.h"
#include "routing/policy.h"
#include "routing/search.h"

namespace vestrel {

/// The start value of the best-result record: no operations, identity layout, and the
/// metric list [2^64 - 1].
RouteResult start_result(std::uint64_t num_qubits);

/// True when metric list a is lexicographically smaller than b (a proper prefix is smaller).
bool metrics_less(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b);

/// The seed of run `run` of a _route_loop call whose base seed (drawn from the caller's
/// generator with split_seed) is `base`: a splitmix64 hash, so a run gets the same stream
/// whichever worker executes it.
std::uint64_t route_run_seed(std::uint64_t base, std::uint64_t run);

struct Routing {
    bool absorb_leading_swaps = false;

    /// Runs `runs` routings of `operations` and returns the best: among the runs that
    /// routed something, the one with the smallest metric list, the lowest run index on
    /// ties, provided it is smaller than the start value (else the start value).
    ///
    /// Runs execute on at most one thread per hardware thread (never more than `runs`,
    /// the caller's thread being one of them), each with its own generator seeded from
    /// `rng`, so a seeded caller gets the same result whatever the thread count. (Starting
    /// one thread per run, as a naive driver would, breaks down for thousands of runs.)
    /// A failed run makes the call throw InternalError "Thread panicked: " + its text,
    /// after every worker has finished; the lowest failed run index is reported.
    /// The calling thread routes first, alone, and the others (parked between calls) join
    /// only once it has routed for 0.2 ms (a shorter call costs less CPU without them). It
    /// polls `interrupt` during its runs and, when they are done, while the others run
    /// (every 10 ms at least); when it says stop, every run gives up at its next step,
    /// and once all have finished the call returns interrupted().
    Result<RouteResult> _route_loop(std::span<const Operation> operations, std::uint64_t runs, const Device& device,
                                    const ErrorMap& err_map, std::span<const std::string> metrics_names,
                                    const RoutingPolicy& policy, Rng& rng,
                                    Interrupt& interrupt = Interrupt::none()) const;
    /// The same with the policy already compiled (callers that route many times keep it).
    Result<RouteResult> _route_loop(std::span<const Operation> operations, std::uint64_t runs, const Device& device,
                                    const ErrorMap& err_map, std::span<const std::string> metrics_names,
                                    const CompiledPolicy& policy, Rng& rng,
                                    Interrupt& interrupt = Interrupt::none()) const;
};

/// A routed circuit in Python's shape with its layout.
struct RoutedCircuit {
    std::vector<PyOperation> circuit;
    Layout layout;
};

using CouplingMap = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
using DistanceRows = std::vector<std::vector<std::int32_t>>;

class CircuitRouting {
   public:
    /// `policy_table`: the policy's W1, b1, W2, b2 back to back. Its size is checked by
    /// each call (an internal failure), so construction never fails.
    explicit CircuitRouting(std::span<const float> policy_table) : policy_table_(policy_table) {}

    /// Routes `circuit` from the identity layout: best of `runs` runs by `metrics_names`.
    /// Throws InternalError for codes 7 to 9, qubits out of range, an unknown metric name,
    /// a policy table of the wrong size, or a failed run (texts from failed runs start with
    /// "Thread panicked"). Fails only when `interrupt` stopped it (see _route_loop).
    Result<RoutedCircuit> route(std::span<const PyOperation> circuit, std::uint64_t runs,
                                const CouplingMap& coupling_map, const DistanceRows& dists, const ErrorMap& err_map,
                                std::span<const std::string> metrics_names, std::uint64_t num_qubits, Rng& rng,
                                Interrupt& interrupt = Interrupt::none()) const;

    /// Routes `circuit` while searching its initial layout: for each shot, from
    /// layout[shot], `its` restarts of `inner_its` alternating forward and backward
    /// passes, each starting where the previous ended, until more than `max_seconds`
    /// have passed (checked after each pass). With runs, shots, its or inner_its 0 nothing
    /// is routed: the start value (empty circuit, identity layout) comes back at once,
    /// without looking at the layouts or the device. Any internal failure writes its text
    /// to standard error and gives the reported failure "Panic error". Stops with
    /// interrupted() when `interrupt` says so (see _route_loop).
    Result<RoutedCircuit> transpile(std::span<const PyOperation> circuit, std::uint64_t runs,
                                    std::uint64_t inner_its, std::uint64_t its, std::uint64_t shots,
                                    std::span<const std::vector<std::uint64_t>> layout,
                                    const CouplingMap& coupling_map, const DistanceRows& dists,
                                    const ErrorMap& err_map, std::span<const std::string> metrics_names,
                                    std::uint64_t num_qubits, std::uint64_t max_seconds, Rng& rng,
                                    Interrupt& interrupt = Interrupt::none()) const;

    static std::int32_t get_dists_max_value() { return kUnreachable; }

   private:
    Result<RoutedCircuit> transpile_or_throw(std::span<const PyOperation> circuit, std::uint64_t runs,
                                             std::uint64_t inner_its, std::uint64_t its, std::uint64_t shots,
                                             std::span<const std::vector<std::uint64_t>> layout,
                                             const CouplingMap& coupling_map, const DistanceRows& dists,
                                             const ErrorMap& err_map, std::span<const std::string> metrics_names,
                                             std::uint64_t num_qubits, std::uint64_t max_seconds, Rng& rng,
                                             Interrupt& interrupt) const;

    /// The policy compiled from policy_table_, built by the first call that routes and
    /// kept: compiling tabulates the sign patterns, which costs as much as a short run.
    /// Requires: the table's size was checked (RoutingPolicy::from_table).
    const CompiledPolicy& compiled_policy(const RoutingPolicy& policy) const;

    Routing route_routing_{false};      // route: leading SWAPs stay in the circuit
    Routing transpile_routing_{true};   // transpile: leading SWAPs become the layout
    std::span<const float> policy_table_;
    mutable std::once_flag compiled_once_;
    mutable std::unique_ptr<const CompiledPolicy> compiled_;
};

}  // namespace vestrel
