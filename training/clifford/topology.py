"""Coupling trees of the Clifford and Pauli-network models, their symmetries and action lists.

Every model runs on a tree. Shapes follow the model names:
  L   a line;
  T   a symmetric bar with a stem from its middle (arms a, a, b around one branch qubit);
  T2  a line with two stems (two T junctions);
  Y   a short fork on a long stem (arms 1, 1, k);
  Y2  a fork with unequal arms (1, 2, k);
  H   two parallel rows joined by a bridge (heavy-hex style); H2..H4 are other row/bridge
      lengths or offsets.
The number of edges fixes the output count: 2 one-qubit gates per qubit (3 for Pauli
networks) plus "cx" both ways on every edge, plus one no-move output.
"""
from __future__ import annotations

from dataclasses import dataclass


def line(n):
    return [(i, i + 1) for i in range(n - 1)]


def arms(lengths):
    """A star of paths: qubit 0 is the branch point, each arm a path hanging from it."""
    edges, nxt = [], 1
    for length in lengths:
        prev = 0
        for _ in range(length):
            edges.append((prev, nxt))
            prev, nxt = nxt, nxt + 1
    return _normalise(edges)


def rows_with_bridge(top, bottom, at_top, at_bottom, bridge):
    """Two rows (paths) of `top` and `bottom` qubits joined by a path of `bridge` qubits
    between row positions at_top and at_bottom."""
    edges = line(top)
    off = top
    bridge_nodes = list(range(off, off + bridge))
    off += bridge
    edges += [(off + i, off + i + 1) for i in range(bottom - 1)]
    chain = [at_top] + bridge_nodes + [off + at_bottom]
    edges += [(chain[i], chain[i + 1]) for i in range(len(chain) - 1)]
    return _normalise(edges)


def line_with_stems(row, stems):
    """A row of `row` qubits with stems (position, length) hanging from it."""
    edges = line(row)
    nxt = row
    for pos, length in stems:
        prev = pos
        for _ in range(length):
            edges.append((prev, nxt))
            prev, nxt = nxt, nxt + 1
    return _normalise(edges)


def _normalise(edges):
    """Sorted, normalised edge list (smaller qubit first)."""
    return sorted((min(a, b), max(a, b)) for a, b in edges)


def automorphisms(n, edges):
    """All qubit permutations sigma with {sigma(a), sigma(b)} an edge for every edge,
    identity first."""
    adj = [set() for _ in range(n)]
    for a, b in edges:
        adj[a].add(b)
        adj[b].add(a)
    deg = [len(s) for s in adj]
    result = []
    sigma = [-1] * n
    used = [False] * n

    def extend(i):
        if i == n:
            result.append(list(sigma))
            return
        for v in range(n):
            if used[v] or deg[v] != deg[i]:
                continue
            if any(sigma[j] not in adj[v] for j in adj[i] if j < i):
                continue
            if any(sigma[j] in adj[v] for j in range(i) if j not in adj[i]):
                continue
            sigma[i], used[v] = v, True
            extend(i + 1)
            sigma[i], used[v] = -1, False

    extend(0)
    result.sort(key=lambda p: p != list(range(n)))
    return result


def action_gates(n, edges, pauli):
    """Action list: "h" on each qubit, "s" on each qubit, ("sx" on each qubit for Pauli
    networks), then "cx" both ways on every edge."""
    gates = [("h", [q]) for q in range(n)] + [("s", [q]) for q in range(n)]
    if pauli:
        gates += [("sx", [q]) for q in range(n)]
    for a, b in edges:
        gates += [("cx", [a, b]), ("cx", [b, a])]
    return gates


def action_perm(gates, sigma):
    """Entry a: the index of gate a with every qubit q replaced by sigma[q]. The network acts
    in a view where view qubit i is real qubit sigma[i]."""
    index = {(name, tuple(qs)): k for k, (name, qs) in enumerate(gates)}
    return [index[(name, tuple(sigma[q] for q in qs))] for name, qs in gates]


def cell_perm(n, sigma):
    """Clifford observation order: obs[i*n + j] = cells[sigma[i]*n + sigma[j]]."""
    return [sigma[i] * n + sigma[j] for i in range(n) for j in range(n)]


@dataclass(frozen=True)
class Model:
    name: str
    service: str  # "clifford" or "pauli"
    n: int
    topology: str
    edges: tuple
    default_n_steps: int
    hidden: tuple = (512, 256)

    @property
    def pauli(self):
        return self.service == "pauli"

    def gates(self):
        return action_gates(self.n, self.edges, self.pauli)

    def symmetries(self):
        return automorphisms(self.n, self.edges)

    def valid_perms(self):
        if self.pauli:
            return self.symmetries()
        return [cell_perm(self.n, s) for s in self.symmetries()]

    def act_perms(self):
        g = self.gates()
        return [action_perm(g, s) for s in self.symmetries()]

    def outputs(self):
        return len(self.gates()) + 1


def _c(name, n, edges, hidden=(512, 256)):
    return Model(name, "clifford", n, _shape(name), tuple(edges), 4 * n * n + 40, hidden)


def _shape(name):
    for part in name.split("_"):
        if "q" in part and part[0].isdigit():
            return part
    raise ValueError(name)


_BIG = (1024, 512)

CLIFFORD_MODELS = [
    _c("mc_ft_3qL_v2", 3, line(3)),
    _c("mc_ft_5qL_v1", 5, line(5), _BIG),
    _c("mc_ft_5qT_v1", 5, arms([1, 1, 2]), _BIG),
    _c("mc_ft_7qH_v3", 7, rows_with_bridge(3, 3, 1, 1, 1), _BIG),
    _c("vec_4qL_v1", 4, line(4)),
    _c("vec_4qT_v1", 4, arms([1, 1, 1])),
    _c("vec_8qL_v9_r1", 8, line(8)),
    _c("vec_9qH3_v2", 9, rows_with_bridge(4, 4, 1, 2, 1)),
    _c("vec_9qL_v4", 9, line(9)),
    _c("vec_9qT_v2", 9, arms([3, 3, 2])),
    _c("vec_ft_6qL_v1", 6, line(6)),
    _c("vec_ft_6qT_v1", 6, arms([2, 2, 1])),
    _c("vec_ft_6qY_v1", 6, arms([1, 1, 3])),
    _c("vec_ft_7qL_v1", 7, line(7)),
    _c("vec_ft_7qT2_v1", 7, line_with_stems(5, [(1, 1), (3, 1)])),
    _c("vec_ft_7qT_v1", 7, arms([2, 2, 2])),
    _c("vec_ft_7qY_v1", 7, arms([1, 1, 4])),
    _c("vec_ft_8qH_v1", 8, rows_with_bridge(3, 3, 1, 1, 2)),
    _c("vec_ft_8qT2_v1", 8, line_with_stems(6, [(1, 1), (4, 1)])),
    _c("vec_ft_8qT_v1", 8, arms([3, 3, 1])),
    _c("vec_ft_8qY2_v1", 8, arms([1, 2, 4])),
    _c("vec_ft_8qY_v1", 8, arms([1, 1, 5])),
    _c("vec_ft_9qH2_v1", 9, rows_with_bridge(4, 4, 1, 1, 1)),
    _c("vec_ft_9qH4_v1", 9, rows_with_bridge(3, 5, 1, 2, 1)),
    _c("vec_ft_9qH_v1", 9, rows_with_bridge(3, 3, 1, 1, 3)),
    _c("vec_ft_9qY2_v1", 9, arms([1, 2, 5])),
    _c("vec_ft_9qY_v1", 9, arms([1, 1, 6])),
]


def _p(name, n, topology, edges):
    return Model(name, "pauli", n, topology, tuple(edges), 400)


PAULI_HORIZON = 6

PAULI_MODELS = [
    _p("pauli_network_4q_L_4", 4, "4qL", line(4)),
    _p("pauli_network_4q_T_1", 4, "4qT", arms([1, 1, 1])),
    _p("pauli_network_5q_L_4", 5, "5qL", line(5)),
    _p("pauli_network_5q_T_4", 5, "5qT", arms([1, 1, 2])),
    _p("pauli_network_6q_L_3_ft", 6, "6qL", line(6)),
    _p("pauli_network_6q_T_1_ft", 6, "6qT", arms([2, 2, 1])),
    _p("pauli_network_6q_Y_1_ft", 6, "6qY", arms([1, 1, 3])),
]

ALL_MODELS = CLIFFORD_MODELS + PAULI_MODELS
BY_NAME = {m.name: m for m in ALL_MODELS}


def is_tree(n, edges):
    if len(edges) != n - 1:
        return False
    parent = list(range(n))

    def find(x):
        while parent[x] != x:
            parent[x] = parent[parent[x]]
            x = parent[x]
        return x

    for a, b in edges:
        ra, rb = find(a), find(b)
        if ra == rb:
            return False
        parent[ra] = rb
    return True


def distances(n, edges):
    adj = [[] for _ in range(n)]
    for a, b in edges:
        adj[a].append(b)
        adj[b].append(a)
    dist = [[-1] * n for _ in range(n)]
    for s in range(n):
        dist[s][s] = 0
        frontier = [s]
        while frontier:
            nxt = []
            for u in frontier:
                for v in adj[u]:
                    if dist[s][v] < 0:
                        dist[s][v] = dist[s][u] + 1
                        nxt.append(v)
            frontier = nxt
    return dist


if __name__ == "__main__":
    for m in ALL_MODELS:
        print(f"{m.name:28s} n={m.n} {m.topology:5s} outputs={m.outputs():3d} "
              f"syms={len(m.symmetries())} edges={list(m.edges)}")
