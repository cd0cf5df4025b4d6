#pragma once
// Helpers for the routing tests: small devices, test policies, and the GF(2) simulation
// that checks routed CNOT/SWAP circuits.
#include <cstdint>
#include <queue>
#include <utility>
#include <vector>

#include "common/rng.h"
#include "routing/policy.h"
#include "routing/routing.h"

namespace vestrel::testing {

struct TestDevice {
    std::uint64_t n = 0;
    CouplingMap coupling;
    DistanceRows dists;
};

/// Breadth-first distances over the undirected coupling graph; kUnreachable across
/// components, 0 on the diagonal.
inline DistanceRows bfs_distances(std::uint64_t n, const CouplingMap& coupling) {
    std::vector<std::vector<std::uint64_t>> adj(n);
    for (auto [a, b] : coupling) {
        adj[a].push_back(b);
        adj[b].push_back(a);
    }
    DistanceRows d(n, std::vector<std::int32_t>(n, kUnreachable));
    for (std::uint64_t s = 0; s < n; ++s) {
        std::queue<std::uint64_t> q;
        d[s][s] = 0;
        q.push(s);
        while (!q.empty()) {
            const auto u = q.front();
            q.pop();
            for (auto v : adj[u]) {
                if (d[s][v] == kUnreachable) {
                    d[s][v] = d[s][u] + 1;
                    q.push(v);
                }
            }
        }
    }
    return d;
}

inline TestDevice make_device(std::uint64_t n, CouplingMap coupling) {
    TestDevice d{n, std::move(coupling), {}};
    d.dists = bfs_distances(n, d.coupling);
    return d;
}

inline TestDevice line_device(std::uint64_t n) {
    CouplingMap c;
    for (std::uint64_t i = 0; i + 1 < n; ++i) c.emplace_back(i, i + 1);
    return make_device(n, c);
}

/// A random connected graph: a random spanning tree plus `extra` random edges.
inline TestDevice random_connected_device(std::uint64_t n, std::uint64_t extra, Rng& rng) {
    CouplingMap c;
    std::vector<std::uint64_t> order(n);
    for (std::uint64_t i = 0; i < n; ++i) order[i] = i;
    rng.shuffle(order.begin(), order.end());
    for (std::uint64_t i = 1; i < n; ++i) c.emplace_back(order[i], order[rng.below(i)]);
    for (std::uint64_t e = 0; e < extra && n >= 2; ++e) {
        const auto a = rng.below(n);
        const auto b = rng.below(n);
        if (a != b) c.emplace_back(a, b);
    }
    return make_device(n, c);
}

/// A policy table from per-generation weights: for each slot c, one hidden unit computes
/// ReLU(sum_g weight[g] * sign_g) and eight more ReLU(sign_g) with a small weight, so a
/// slot's output is never below that of an empty slot.
inline std::vector<float> lookahead_table(const std::vector<float>& weights, float tie = 1e-3f) {
    constexpr std::size_t H = RoutingPolicy::kHidden, O = RoutingPolicy::kOutputs;
    std::vector<float> t(RoutingPolicy::kTableSize, 0.0f);
    float* w1 = t.data();
    float* w2 = t.data() + RoutingPolicy::kInputs * H + H;
    for (std::size_t c = 0; c < O; ++c) {
        for (std::size_t g = 0; g < 8; ++g) {
            w1[(c * 8 + g) * H + c * 16] = weights[g];
            w1[(c * 8 + g) * H + c * 16 + 1 + g] = 1.0f;
            w2[(c * 16 + 1 + g) * O + c] = tie;
        }
        w2[(c * 16) * O + c] = 1.0f;
    }
    return t;
}

inline const std::vector<float>& default_test_table() {
    static const std::vector<float> t = lookahead_table({1.0f, 0.5f, 0.25f, 0.125f, 0.06f, 0.03f, 0.015f, 0.008f});
    return t;
}

inline RoutingPolicy test_policy() { return RoutingPolicy::from_table(default_test_table()); }

/// A table whose output always favours slot k.
inline std::vector<float> constant_slot_table(std::size_t k) {
    std::vector<float> t(RoutingPolicy::kTableSize, 0.0f);
    t[RoutingPolicy::kTableSize - RoutingPolicy::kOutputs + k] = 1.0f;
    return t;
}

/// GF(2) content of each wire: bit v set when the wire holds input variable x_v.
using Rows = std::vector<std::vector<bool>>;

inline Rows identity_rows(std::uint64_t n) {
    Rows r(n, std::vector<bool>(n, false));
    for (std::uint64_t i = 0; i < n; ++i) r[i][i] = true;
    return r;
}

/// Applies a circuit of Cnot (control q0, target q1) and Swap operations.
inline void apply_linear(Rows& rows, const std::vector<Operation>& ops) {
    for (const Operation& op : ops) {
        if (op.kind == OperationKind::Cnot) {
            for (std::size_t v = 0; v < rows.size(); ++v) rows[op.q1][v] = rows[op.q1][v] != rows[op.q0][v];
        } else if (op.kind == OperationKind::Swap) {
            std::swap(rows[op.q0], rows[op.q1]);
        }
    }
}

inline std::vector<Operation> to_ops(const std::vector<PyOperation>& py) {
    std::vector<Operation> ops;
    for (const auto& p : py) ops.push_back(Operation{*kind_from_code(p.code), 3, 0, 0, p.q0, p.q1});
    return ops;
}

/// True when every two-qubit operation sits on a coupling (either direction).
inline bool on_couplings(const std::vector<Operation>& ops, const CouplingMap& coupling) {
    for (const Operation& op : ops) {
        if (!is_two_qubit(op.kind)) continue;
        bool found = false;
        for (auto [a, b] : coupling) found = found || (a == op.q0 && b == op.q1) || (a == op.q1 && b == op.q0);
        if (!found) return false;
    }
    return true;
}

inline bool is_permutation(const std::vector<std::uint64_t>& p, std::uint64_t n) {
    if (p.size() != n) return false;
    std::vector<bool> seen(n, false);
    for (auto x : p) {
        if (x >= n || seen[x]) return false;
        seen[x] = true;
    }
    return true;
}

}  // namespace vestrel::testing
