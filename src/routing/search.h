#pragma once
/// One randomized routing run: `_route`.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/rng.h"
#include "routing/adjacency.h"
#include "routing/compact_circuit.h"
#include "routing/dag.h"
#include "routing/device.h"
#include "routing/metrics.h"
#include "routing/ops.h"
#include "routing/policy.h"

namespace vestrel {

/// What a routing run (or the best of several) gives back.
struct RouteResult {
    /// The routed circuit on physical qubits; empty when the run gave up.
    CompactCircuit operations;
    Layout layout;
    /// The metric values of `operations`, one per metric name.
    std::vector<std::uint64_t> values;
};

/// Everything a run reads, shared read-only by every run of one call.
struct RouteInputs {
    std::span<const Operation> operations;  // on virtual qubits 0 .. num_qubits - 1
    const Device* device;
    const ErrorMap* err_map;
    std::span<const std::string> metrics_names;
    const CompiledPolicy* policy;
    /// Optional: the input DAG of `operations` with its generations computed, built once
    /// per call (input_dag) and copied by each run instead of pushing every operation.
    const TwoQubitDAG* input_dag = nullptr;
    /// Optional, with input_dag: its adjacency (DagAdjacency::of), also built once per call.
    const DagAdjacency* input_edges = nullptr;
    /// Optional: when it becomes true, every run gives up at its next step (the driver
    /// stops its workers on a failure or an interrupt).
    const std::atomic<bool>* stop = nullptr;
    /// Optional: called every few steps by a run on the calling thread, which routes too
    /// (it polls the caller's interrupt); when it returns true, the run gives up.
    const std::function<bool()>* poll = nullptr;
};

/// Memory one worker keeps between its runs, so that each run does not regrow it.
struct RouteScratch {
    /// The output graph of the previous run (its contents are discarded).
    ChainGraph output_graph;
    /// The input DAG of the previous run, overwritten by the next run's copy in place.
    std::optional<TwoQubitDAG> input;
    /// Bytes held by the run's two graphs at its end, capacity included.
    std::size_t bytes() const { return output_graph.bytes() + (input ? input->bytes() : 0); }
};

/// The input DAG of a run: every operation pushed in order (no simplification, front
/// tracked), generations computed. Throws InternalError for qubits out of range.
TwoQubitDAG input_dag(std::span<const Operation> operations, std::uint32_t num_qubits);

/// Steps a run may make in total before it gives up.
inline constexpr std::uint64_t kMaxSteps = 200'000'000;

/// Steps in a row without any operation placed after which a run gives up: a policy can
/// cycle between layouts forever. Generous, since on a large device one operation can
/// need many SWAPs: 100,000 plus 1,000 per qubit.
std::uint64_t stall_limit(std::uint32_t num_qubits);

/// One routing run from the identity layout. Each step peeks up to 8 generations of the
/// input, shuffles each generation and the up to 16 candidate couplings, scores them,
/// lets the policy pick a slot and, when the slot holds a candidate, swaps it; then moves
/// every operation that became executable. The run gives up (empty operations, the
/// layout reached, metrics of an empty circuit) when a front operation's qubits are
/// unreachable, when there is no candidate at all, after stall_limit steps without
/// progress, after kMaxSteps steps, or when `in.stop` is set or `in.poll` says so.
/// Throws InternalError for qubits out of range, an incomplete distance table when there
/// is something to route, and unknown metric names.
RouteResult _route(bool absorb_leading_swaps, const RouteInputs& in, Rng& rng);
/// The same run, building its output in `scratch`'s memory and leaving it there. With
/// `to_beat` (a worker's best values so far), the routed operations are listed only when
/// the run's values are smaller: otherwise the result has its layout and values but no
/// operations, as a run that gave up, since it could not become the best.
RouteResult _route(bool absorb_leading_swaps, const RouteInputs& in, Rng& rng, RouteScratch& scratch,
                   const std::vector<std::uint64_t>* to_beat = nullptr);

}  // namespace vestrel
