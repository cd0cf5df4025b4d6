#include "routing/search.h"

#include <algorithm>

#include "routing/env.h"
#include "routing/lookahead.h"

namespace vestrel {

std::uint64_t stall_limit(std::uint32_t num_qubits) { return 100'000 + 1'000 * std::uint64_t{num_qubits}; }

namespace {

/// True when some front operation can never become executable: its physical qubits
/// are unreachable from each other, and SWAPs only move qubits within their component.
bool front_unreachable(const Env& env, const Generations& gens, const Device& device) {
    if (gens.size() == 0) return false;
    for (const NodeId n : gens[0]) {
        const Operation& op = env.input.graph().op(n);
        const PhysicalQubit p0 = env.virtual_to_physical[VirtualQubit(static_cast<std::uint32_t>(op.q0))];
        const PhysicalQubit p1 = env.virtual_to_physical[VirtualQubit(static_cast<std::uint32_t>(op.q1))];
        if (device.dist(p0, p1) == kUnreachable) return true;
    }
    return false;
}

}  // namespace

RouteResult _route(bool absorb_leading_swaps, const RouteInputs& in, Rng& rng) {
    const Device& device = *in.device;
    const std::uint32_t n = device.num_qubits();
    Env env(TwoQubitDAG(false, false, n, true), TwoQubitDAG(true, absorb_leading_swaps, n, false), n);
    for (const Operation& op : in.operations) env.input.push(op);
    env.input.compute_generations();

    Generations gens;
    EdgeScores scores;
    std::vector<std::uint16_t> qubit_slots(n, 0);
    const std::uint64_t stall_bound = stall_limit(n);

    env.execute_operations(device);
    std::uint64_t steps = 0;
    std::uint64_t idle_steps = 0;
    while (!env.input.is_empty()) {
        env.input.peek_generations(gens);
        for (std::size_t g = 0; g < gens.size(); ++g) {
            auto layer = gens[g];
            if (layer.size() >= 2) rng.shuffle(layer.begin(), layer.end());
        }
        env.candidates = candidate_edges(env.input.graph(), gens, env.virtual_to_physical, device);
        // Nothing can ever be swapped, or a front operation can never be executed:
        // no later step would change that, so give up now instead of spinning.
        if (env.candidates.count == 0 || front_unreachable(env, gens, device)) break;
        rng.shuffle(env.candidates.items.begin(), env.candidates.items.begin() + env.candidates.count);
        edge_scores(env.input.graph(), gens, env.candidates, env.virtual_to_physical, device, qubit_slots, scores);
        const std::size_t slot = in.policy.choose(scores);
        if (slot < env.candidates.count) env.apply_swap(slot, device);
        const std::size_t moved = env.execute_operations(device);
        ++steps;
        idle_steps = moved == 0 ? idle_steps + 1 : 0;
        if (env.input.is_empty()) break;
        if (steps >= kMaxSteps || idle_steps >= stall_bound) break;
    }

    RouteResult result;
    result.operations = env.routed_operations();
    result.layout = env.layout();
    CircuitMetrics metrics(n, in.metrics_names, *in.err_map);
    for (const Operation& op : result.operations) metrics.apply(op);
    result.values = metrics.values();
    return result;
}

}  // namespace vestrel
