#include "routing/search.h"

#include <algorithm>
#include <utility>

#include "routing/env.h"
#include "routing/lookahead.h"
#include "routing/lookahead_index.h"
#include "routing/window.h"

namespace vestrel {

std::uint64_t stall_limit(std::uint32_t num_qubits) { return 100'000 + 1'000 * std::uint64_t{num_qubits}; }

namespace {

/// Steps between two polls by a run on the calling thread (about 30 us).
constexpr std::uint64_t kPollSteps = 64;

/// True when some front operation can never become executable: its physical qubits
/// are unreachable from each other, and SWAPs only move qubits within their component.
bool front_unreachable(const Env& env, const Generations& gens, const Device& device) {
    if (gens.size() == 0) return false;
    for (const OpQubits q : gens.qubits(0)) {
        const PhysicalQubit p0 = env.virtual_to_physical[VirtualQubit(q.q0)];
        const PhysicalQubit p1 = env.virtual_to_physical[VirtualQubit(q.q1)];
        if (device.dist(p0, p1) == kUnreachable) return true;
    }
    return false;
}

}  // namespace

TwoQubitDAG input_dag(std::span<const Operation> operations, std::uint32_t num_qubits) {
    TwoQubitDAG dag(false, false, num_qubits, true);
    for (const Operation& op : operations) dag.push(op);
    dag.compute_generations();
    return dag;
}

RouteResult _route(bool absorb_leading_swaps, const RouteInputs& in, Rng& rng) {
    RouteScratch scratch;
    return _route(absorb_leading_swaps, in, rng, scratch);
}

RouteResult _route(bool absorb_leading_swaps, const RouteInputs& in, Rng& rng, RouteScratch& scratch,
                   const std::vector<std::uint64_t>* to_beat) {
    const Device& device = *in.device;
    const std::uint32_t n = device.num_qubits();
    // The copy of a shared input DAG goes into the previous run's memory.
    if (in.input_dag) {
        if (scratch.input) {
            *scratch.input = *in.input_dag;
        } else {
            scratch.input.emplace(*in.input_dag);
        }
    } else {
        scratch.input.emplace(input_dag(in.operations, n));
    }
    // The adjacency of the DAG as it starts (a run's DAG only loses nodes).
    std::optional<DagAdjacency> own_edges;
    if (in.input_dag == nullptr || in.input_edges == nullptr) own_edges.emplace(DagAdjacency::of(scratch.input->graph()));
    const DagAdjacency& edges = own_edges ? *own_edges : *in.input_edges;
    Env env(std::move(*scratch.input), OutputDAG(true, absorb_leading_swaps, n, false, std::move(scratch.output_graph)), n);

    LookaheadWindow window;
    Generations& gens = window.generations();
    LookaheadIndex index(n);
    EdgeScores scores;
    std::vector<std::uint32_t> stamp(device.couplings().size(), 0);
    std::uint32_t epoch = 0;
    const std::uint64_t stall_bound = stall_limit(n);
    const bool gain_rows = device.has_gain_rows();

    env.execute_operations(device);
    env.forget_moves();
    window.reset(env.input, edges, env.virtual_to_physical, index);
    std::uint64_t steps = 0;
    std::uint64_t idle_steps = 0;
    bool front_changed = true;
    while (!env.input.is_empty()) {
        // SWAPs move qubits within their component only, so an unreachable pair in the
        // front stays unreachable until the front changes.
        if (front_changed && front_unreachable(env, gens, device)) break;
        // Shuffles each generation as far as it is read, then the candidates.
        env.candidates = shuffled_candidate_edges(gens, env.virtual_to_physical, device, rng, stamp, epoch);
        // Nothing can ever be swapped: no later step would change that, so give up now.
        if (env.candidates.count == 0) break;
        // A slot-symmetric policy only asks which candidates tie for the best value, so
        // shuffling the candidates into slots changes nothing it decides: skip it.
        const bool symmetric = in.policy->slot_symmetric();
        if (!symmetric) rng.shuffle(env.candidates.items.begin(), env.candidates.items.begin() + env.candidates.count);
        ScoreSigns signs;
        if (gain_rows) {
            signs = index.edge_signs(env.candidates, env.physical_to_virtual, device);
        } else {
            index.edge_scores(env.candidates, env.physical_to_virtual, device, scores);
            signs = score_signs(scores);
        }
        const std::size_t slot = symmetric
                                     ? in.policy->choose_unshuffled(signs.pattern.data(), env.candidates.count, rng)
                                     : in.policy->choose(signs);
        // A step that does not swap leaves every front operation as unexecutable as the
        // previous step found it.
        std::size_t moved = 0;
        if (slot < env.candidates.count) {
            env.apply_swap(slot, device);
            const Coupling k = device.coupling(env.candidates.items[slot]);
            index.swapped(k.a, k.b, env.physical_to_virtual);
            moved = env.execute_after_swap(device, k.a, k.b);
        }
        if (moved > 0) {
            // The look-ahead follows the operations that left, not a fresh peek.
            window.executed(env.input, env.moved(), env.successors_of_moved(), env.virtual_to_physical, index);
            env.forget_moves();
        }
        front_changed = moved > 0;
        ++steps;
        idle_steps = moved == 0 ? idle_steps + 1 : 0;
        if (env.input.is_empty()) break;
        if (steps >= kMaxSteps || idle_steps >= stall_bound) break;
        if (in.stop != nullptr && in.stop->load(std::memory_order_relaxed)) break;
        if (in.poll != nullptr && steps % kPollSteps == 0 && (*in.poll)()) break;
    }

    RouteResult result;
    result.layout = env.layout();
    // The metrics read the output in the order it would be listed (any topological
    // order gives the same values); a run that gave up has those of an empty circuit.
    CircuitMetrics metrics(n, in.metrics_names, *in.err_map);
    if (env.input.is_empty()) env.output.for_each_operation([&](const Operation& op) { metrics.apply(op); });
    result.values = metrics.values();
    if (to_beat == nullptr || std::lexicographical_compare(result.values.begin(), result.values.end(),
                                                           to_beat->begin(), to_beat->end())) {
        result.operations = env.routed_operations();
    }
    scratch.output_graph = std::move(env.output).take_storage();
    scratch.input = std::move(env.input);
    return result;
}

}  // namespace vestrel
