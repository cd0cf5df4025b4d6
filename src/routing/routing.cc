/*
 * Routes a circuit onto a device, either in one search over many seeded runs or in repeated
 * forward and backward passes that also improve the starting layout. Both ways convert the
 * operations to native form, build the device and policy, and leave the routing to `_route_loop`,
 * sharing one compiled policy per object. In the repeated search each pass starts from the layout
 * the previous one ended in, and the best result over all shots is kept. An interrupt comes back
 * as a failed Result in both; exceptions leave the single search but become a failed Result in the
 * repeated one.
 */
#include "routing/routing.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <optional>

namespace vestrel {

namespace {

/// Indices 0 .. len - 1 sorted stably by x[i]; the inverse when x is a permutation.
std::vector<std::uint64_t> argsort(const std::vector<std::uint64_t>& x) {
    // For x = [2, 0, 1] the result is [1, 2, 0]: value 0 sits at index 1, value 1 at index 2,
    // value 2 at index 0.
    std::vector<std::uint64_t> idx(x.size());
    std::iota(idx.begin(), idx.end(), std::uint64_t{0});
    std::stable_sort(idx.begin(), idx.end(), [&](std::uint64_t a, std::uint64_t b) { return x[a] < x[b]; });
    return idx;
}

/// Replaces both qubits of every operation q by m[q].
void relabel(std::vector<Operation>& ops, const std::vector<std::uint64_t>& m) {
    // Successive calls compose: relabelling by a and then by b sends q to b[a[q]].
    for (Operation& op : ops) {
        op.q0 = at(m, op.q0, "layout (operation qubit)");
        op.q1 = at(m, op.q1, "layout (operation qubit)");
    }
}

}  // namespace

// Only the first successful call reads `policy`; later calls get the same object whatever they
// pass, so the table must not change afterwards. If compiling throws, call_once stays unset and
// the next call tries again.
const CompiledPolicy& CircuitRouting::compiled_policy(const RoutingPolicy& policy) const {
    // Calls may come from several threads; the first one compiles.
    std::call_once(compiled_once_, [&] { compiled_ = std::make_unique<const CompiledPolicy>(policy); });
    return *compiled_;
}

Result<RoutedCircuit> CircuitRouting::route(std::span<const PyOperation> circuit, std::uint64_t runs,
                                            const CouplingMap& coupling_map, const DistanceRows& dists,
                                            const ErrorMap& err_map, std::span<const std::string> metrics_names,
                                            std::uint64_t num_qubits, Rng& rng, Interrupt& interrupt) const {
    require(num_qubits <= kMaxQubits, "num_qubits " + std::to_string(num_qubits) + " is too large");
    const std::vector<Operation> operations = py_to_native(circuit);
    // With no runs the policy table and device are never looked at, but the qubit limit and the
    // conversion above still apply.
    if (runs == 0) return RoutedCircuit{{}, Layout::identity(num_qubits)};
    const RoutingPolicy policy = RoutingPolicy::from_table(policy_table_);
    // The device is checked before the workers start, but reports like a failed run.
    std::optional<Device> device;
    try {
        device.emplace(coupling_map, dists, num_qubits);
    } catch (const InternalError& e) {
        throw InternalError("Thread panicked: " + e.text());
    }
    Result<RouteResult> best = route_routing_._route_loop(operations, runs, *device, err_map, metrics_names,
                                                          compiled_policy(policy), rng, interrupt);
    // A failure here is an interrupt; a run that threw has already left `_route_loop` as an
    // exception.
    if (!best) return best.failure();
    return RoutedCircuit{native_to_py(best.value().operations), std::move(best.value().layout)};
}

Result<RoutedCircuit> CircuitRouting::transpile(std::span<const PyOperation> circuit, std::uint64_t runs,
                                                std::uint64_t inner_its, std::uint64_t its, std::uint64_t shots,
                                                std::span<const std::vector<std::uint64_t>> layout,
                                                const CouplingMap& coupling_map, const DistanceRows& dists,
                                                const ErrorMap& err_map,
                                                std::span<const std::string> metrics_names,
                                                std::uint64_t num_qubits, std::uint64_t max_seconds, Rng& rng,
                                                Interrupt& interrupt) const {
    // An interrupt is returned as a failed Result, not thrown, so it passes through unchanged and
    // prints nothing. Exceptions lose their text to the caller, who sees only the fixed message;
    // the detail goes to stderr.
    try {
        return transpile_or_throw(circuit, runs, inner_its, its, shots, layout, coupling_map, dists, err_map,
                                  metrics_names, num_qubits, max_seconds, rng, interrupt);
    } catch (const std::exception& e) {
        const std::string text = error_text(e);
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fputc('\n', stderr);
        std::fflush(stderr);
        return fail("Panic error");
    }
}

Result<RoutedCircuit> CircuitRouting::transpile_or_throw(
    std::span<const PyOperation> circuit, std::uint64_t runs, std::uint64_t inner_its, std::uint64_t its,
    std::uint64_t shots, std::span<const std::vector<std::uint64_t>> layout, const CouplingMap& coupling_map,
    const DistanceRows& dists, const ErrorMap& err_map, std::span<const std::string> metrics_names,
    std::uint64_t num_qubits, std::uint64_t max_seconds, Rng& rng, Interrupt& interrupt) const {
    using Clock = std::chrono::steady_clock;
    require(num_qubits <= kMaxQubits, "num_qubits " + std::to_string(num_qubits) + " is too large");
    const std::vector<Operation> operations = py_to_native(circuit);
    // The starting values are {2^64 - 1}, so a pass replaces this empty result only with
    // lexicographically smaller values.
    RouteResult best = start_result(num_qubits);
    // Nothing would be routed, so nothing else is looked at: neither the layouts nor the
    // device, and no restarts spin until the time budget ends.
    if (runs == 0 || shots == 0 || its == 0 || inner_its == 0) {
        return RoutedCircuit{native_to_py(best.operations), std::move(best.layout)};
    }
    const Clock::time_point started = Clock::now();
    // Checked only after a pass, so at least one pass completes even when max_seconds is 0, and a
    // long pass can overrun the budget.
    const auto out_of_time = [&] {
        return std::chrono::duration<double>(Clock::now() - started).count() > static_cast<double>(max_seconds);
    };
    const Device device(coupling_map, dists, num_qubits);
    const RoutingPolicy policy = RoutingPolicy::from_table(policy_table_);
    // Each call takes a fresh base seed from `rng`, so routing the same operations again is a new
    // search.
    const auto route_pass = [&](const std::vector<Operation>& ops) {
        return transpile_routing_._route_loop(ops, runs, device, err_map, metrics_names, compiled_policy(policy), rng,
                                              interrupt);
    };

    for (std::uint64_t s = 0; s < shots; ++s) {
        const std::vector<std::uint64_t>& shot_layout_in = at(layout, s, "layout (shots)");
        // Operations and layout move as a pair from here on: `shot_ops` is always `operations`
        // relabelled by `shot_layout`, and `ops` likewise by `current`. Updating one without the
        // other would make the reported layout wrong.
        std::vector<Operation> shot_ops = operations;
        relabel(shot_ops, shot_layout_in);
        std::vector<std::uint64_t> shot_layout = shot_layout_in;
        for (std::uint64_t it = 1; it <= its; ++it) {
            std::vector<Operation> ops = shot_ops;
            std::vector<std::uint64_t> current = shot_layout;
            // Even passes run forward and odd ones backward: inner_its = 3 gives forward,
            // backward, forward.
            for (std::uint64_t c = 0; c < inner_its; ++c) {
                // Backward pass: route the reversed circuit, then read its result
                // backwards: it starts where the reversed routing ended.
                if (c % 2 == 1) std::reverse(ops.begin(), ops.end());
                Result<RouteResult> routed = route_pass(ops);
                if (!routed) return routed.failure();
                RouteResult pass = std::move(routed).value();
                if (c % 2 == 1) {
                    pass.operations.reverse();
                    // Back to forward order, since `ops` may become the shot's new starting point
                    // and feeds the next pass.
                    std::reverse(ops.begin(), ops.end());
                    Layout& l = pass.layout;
                    // Must be computed before the next line overwrites initial_permutation.
                    std::vector<std::uint64_t> inverse_initial = argsort(l.initial_permutation);
                    l.initial_permutation = std::move(l.virtual_to_physical);
                    l.virtual_to_physical = std::move(inverse_initial);
                }
                const Layout& l = pass.layout;
                // `best` spans all shots, so equal values keep the earlier result, and a shot's
                // starting point moves only when it beats every earlier shot too.
                if (metrics_less(pass.values, best.values)) {
                    best.operations = std::move(pass.operations);
                    best.values = pass.values;
                    std::vector<std::uint64_t> l1 = l.initial_permutation;
                    // A forward pass reports the permutation its absorbed SWAPs made, which
                    // is inverted here; a backward pass already reports a layout. Every
                    // forward pass needs the inversion, not only the first: with it only on
                    // pass 0, the initial layout came out wrong from the third pass on.
                    if (c % 2 == 0) l1 = argsort(l1);
                    // Composes the pass's map with the labels it started from. With l1 = [1, 2, 0]
                    // and current = [1, 2, 0], through is [2, 0, 1], and its inverse [1, 2, 0]
                    // becomes the initial permutation.
                    std::vector<std::uint64_t> through(current.size());
                    for (std::size_t v = 0; v < current.size(); ++v) through[v] = at(l1, current[v], "layout");
                    std::vector<std::uint64_t> l3(current.size());
                    for (std::size_t v = 0; v < current.size(); ++v) {
                        l3[v] = at(l.virtual_to_physical, current[v], "layout");
                    }
                    best.layout = Layout{argsort(through), l.physical_to_virtual, std::move(l3)};
                    // The next iteration of `its` restarts from the input of this winning pass,
                    // not from the layout it ended in.
                    shot_ops = ops;
                    shot_layout = current;
                }
                // The next pass starts from the layout this pass ended in.
                const std::vector<std::uint64_t> sigma = argsort(l.physical_to_virtual);
                relabel(ops, sigma);
                // Keeps `current` in step with `ops`: with sigma = [1, 2, 0], a qubit labelled 2
                // becomes 0 in both.
                for (std::uint64_t& v : current) v = at(sigma, v, "layout");
                if (out_of_time()) return RoutedCircuit{native_to_py(best.operations), std::move(best.layout)};
            }
        }
    }
    // If no pass beat the starting values, this is an empty operation list with the identity
    // layout.
    return RoutedCircuit{native_to_py(best.operations), std::move(best.layout)};
}

}  // namespace vestrel
