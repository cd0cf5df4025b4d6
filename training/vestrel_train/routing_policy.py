"""The routing policy table as a function of a few parameters, and the routing
training circuits (not the benchmark's).

The router scores each of 16 candidate SWAP slots from the signs of that slot's 8
look-ahead generations, and the candidates are shuffled into the slots, so a useful table
applies the same function to every slot. Here that function is a sum of K ReLU units,

    score(x) = sum_k ReLU(W[k] . x + B[k]),   B[k] <= 0,

with unit k of slot c at hidden index 16 * c + k (K <= 15). Every unit is zero on the
all-zero input of an empty slot and nonnegative elsewhere, so a real candidate never
scores below an empty slot: a step never wastes itself on an empty slot and so never
stalls there. With K = 1, B = 0 this is exactly the shape of the heuristic table.

The front must dominate: a SWAP that brings the front layer closer (sign of generation 0
positive) has to score at least as high as any that does not, else the policy trades
front distance for look-ahead gains and cycles. `front_margin` finds, over all 3^8 sign
patterns, how far the units fall short of that; a unit ReLU(v * x[0]) with that
shortfall v (unit K, only when v > 0) adds v to every pattern with a positive front and
nothing to the others, which restores dominance (ties at worst, which the shuffled slots
break at random).
"""
from __future__ import annotations

import numpy as np

INPUTS, HIDDEN, OUTPUTS, GENS = 128, 256, 16, 8
TABLE_SIZE = INPUTS * HIDDEN + HIDDEN + HIDDEN * OUTPUTS + OUTPUTS  # 37,136
UNIT_PARAMS = GENS + 1  # 8 weights and a bias


def split(theta: np.ndarray, units: int) -> tuple[np.ndarray, np.ndarray]:
    """(W units x 8, B units) from a flat parameter vector; biases clamped at zero."""
    theta = np.asarray(theta, dtype=np.float64).reshape(units, UNIT_PARAMS)
    return theta[:, :GENS], np.minimum(theta[:, GENS], 0.0)


def all_patterns() -> np.ndarray:
    """Every sign pattern of 8 generations (3^8 x 8), generation 0 varying slowest."""
    grid = np.stack(np.meshgrid(*[np.array([-1.0, 0.0, 1.0])] * GENS, indexing="ij"), axis=-1)
    return grid.reshape(-1, GENS)


PATTERNS = all_patterns()


def front_shortfall(w: np.ndarray, b: np.ndarray) -> float:
    """How much the best pattern with a non-positive front outscores the worst one with a
    positive front (0 when the front dominates)."""
    scores = np.maximum(PATTERNS @ w.T + b, 0.0).sum(axis=-1)
    front = PATTERNS[:, 0] > 0
    return max(0.0, float(scores[~front].max() - scores[front].min()))


def units_of(theta: np.ndarray, units: int) -> tuple[np.ndarray, np.ndarray]:
    """The units a table holds for theta: theta's units plus the front unit when needed."""
    w, b = split(theta, units)
    v = front_shortfall(w, b)
    if v > 1e-9:  # the heuristic ties exactly: that is no shortfall
        # Float32 rounding in the router must not reopen the gap: pad the shortfall.
        front = np.zeros((1, GENS))
        front[0, 0] = v * (1 + 1e-5) + 1e-6
        w, b = np.concatenate([w, front]), np.concatenate([b, [0.0]])
    return w, b


def build_table(theta: np.ndarray, units: int) -> np.ndarray:
    """The policy table (W1, b1, W2, b2 as little-endian float32) for parameters theta."""
    if not 1 <= units < HIDDEN // OUTPUTS:
        raise ValueError(f"units must be 1..{HIDDEN // OUTPUTS - 1}, not {units}")
    w, b = units_of(theta, units)
    w1 = np.zeros((INPUTS, HIDDEN), dtype=np.float32)
    b1 = np.zeros(HIDDEN, dtype=np.float32)
    w2 = np.zeros((HIDDEN, OUTPUTS), dtype=np.float32)
    b2 = np.zeros(OUTPUTS, dtype=np.float32)
    for c in range(OUTPUTS):
        for k in range(len(b)):
            if not w[k].any():
                continue  # ReLU(B <= 0) is zero: leave the unit out, as the router would drop it
            unit = c * 16 + k
            w1[c * GENS:(c + 1) * GENS, unit] = w[k]
            b1[unit] = b[k]
            w2[unit, c] = 1.0
    table = np.concatenate([w1.ravel(), b1, w2.ravel(), b2]).astype("<f4")
    assert table.size == TABLE_SIZE
    return table


def slot_scores(theta: np.ndarray, units: int, signs: np.ndarray) -> np.ndarray:
    """score(x) for rows x of signs (... x 8), in float64: the function the table applies
    to each slot (for inspection and tests)."""
    w, b = units_of(theta, units)
    return np.maximum(np.asarray(signs, dtype=np.float64) @ w.T + b, 0.0).sum(axis=-1)


def theta_from_table(table: np.ndarray, units: int) -> np.ndarray:
    """The parameters of the first `units` units of a table made by build_table (slot 0's
    columns hold them; a front unit the builder added sits after them and is rebuilt)."""
    table = np.asarray(table, dtype=np.float64)
    if table.size != TABLE_SIZE:
        raise ValueError(f"a policy table has {TABLE_SIZE} floats, not {table.size}")
    w1 = table[:INPUTS * HIDDEN].reshape(INPUTS, HIDDEN)
    b1 = table[INPUTS * HIDDEN:INPUTS * HIDDEN + HIDDEN]
    theta = np.zeros((units, UNIT_PARAMS))
    theta[:, :GENS] = w1[:GENS, :units].T
    theta[:, GENS] = b1[:units]
    return theta.ravel()


def from_generation_weights(weights, units: int) -> np.ndarray:
    """Parameters whose first unit is ReLU(weights . x) (the heuristic) and the others off."""
    theta = np.zeros((units, UNIT_PARAMS))
    theta[0, :GENS] = weights
    return theta.ravel()


# ---- training circuits ------------------------------------------------------------------

def line(n):
    return [(i, i + 1) for i in range(n - 1)]


def ring(n):
    return line(n) + [(n - 1, 0)]


def fragment(edges, size, start, rng):
    """A connected piece of `size` qubits of the graph `edges`, grown breadth-first from
    `start` with a random frontier order, relabelled 0..size-1 in the order reached."""
    adj = {}
    for a, b in edges:
        adj.setdefault(a, []).append(b)
        adj.setdefault(b, []).append(a)
    order, seen, frontier = [start], {start}, [start]
    while len(order) < size and frontier:
        u = frontier.pop(0)
        nbrs = sorted(adj[u])
        rng.shuffle(nbrs)
        for v in nbrs:
            if v not in seen and len(order) < size:
                seen.add(v)
                order.append(v)
                frontier.append(v)
    index = {q: i for i, q in enumerate(order)}
    return [(index[a], index[b]) for a, b in edges if a in index and b in index]


def qft_like(qubits):
    """One CX per pair, in the order of a QFT's controlled phases, on the listed qubits."""
    return [(qubits[i], qubits[j]) for i in range(len(qubits)) for j in range(i + 1, len(qubits))]


def random_pairs(n, count, rng):
    return [tuple(int(q) for q in rng.choice(n, 2, replace=False)) for _ in range(count)]


def volume_like(n, depth, rng):
    """Layers of random disjoint pairs; each pair gets three alternating CX."""
    out = []
    for _ in range(depth):
        perm = rng.permutation(n)
        for k in range(0, n - 1, 2):
            a, b = int(perm[k]), int(perm[k + 1])
            out += [(a, b), (b, a), (a, b)]
    return out


def training_cases(heavy_hex_edges, seed: int):
    """(name, n, coupling, cx pairs) for training: lines, a ring and heavy-hex pieces of
    other sizes than the benchmark's devices, circuits from a numpy generator (the
    benchmark uses Python's `random` with other seeds and sizes)."""
    rng = np.random.default_rng(seed)
    devices = [("line12", 12, line(12)), ("line16", 16, line(16)), ("line24", 24, line(24)),
               ("ring18", 18, ring(18))]
    for size, start in ((22, 37), (33, 60), (48, 20), (64, 75)):
        devices.append((f"hh{size}", size, fragment(heavy_hex_edges, size, start, rng)))
    cases = []
    for dev, n, coupling in devices:
        m = min(n, 32)
        cases.append((f"qft{m}/{dev}", n, coupling, qft_like(list(range(m)))))
        cases.append((f"qftperm{min(n, 24)}/{dev}", n, coupling,
                      qft_like([int(q) for q in rng.permutation(n)[:min(n, 24)]])))
        cases.append((f"random{n}x{8 * n}/{dev}", n, coupling, random_pairs(n, 8 * n, rng)))
        depth = min(n, 16)
        cases.append((f"qv{n}d{depth}/{dev}", n, coupling, volume_like(n, depth, rng)))
    return cases
