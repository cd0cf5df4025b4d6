"""A Markov teacher for Pauli-network synthesis on a tree: its action depends on the current
network only, so it can label any state the policy visits (DAgger) with the same rule.

Rotations first: the ready rotation of least estimated cost is reduced to one qubit (one-qubit
gates turn its factors into Z, then CX gates fold the leaves of its support's subtree towards
a centre). Ready single-qubit rotations need any CX to leave; a CX that keeps them single is
used. Then the Clifford part is reduced leaf by leaf in a fixed order: the columns of the
leaf are cleared from the far end inwards with the cheapest gate sequence on a path of 2 or
3 qubits (exact tables), and its diagonal block is fixed with one-qubit gates.
"""
from __future__ import annotations


import numpy as np

from clifford.topology import distances

# ---- local tables for the Clifford part (row operations on the cells of one column pair) --
# Cell of row r for target column pair q: bit0 = M[r][q], bit1 = M[r][n+q], bit2 = M[n+r][q],
# bit3 = M[n+r][n+q].


def _h(c):
    return ((c >> 2) & 3) | ((c & 3) << 2)


def _s(c):
    return c ^ ((c & 3) << 2)


def _sx(c):
    return c ^ ((c >> 2) & 3)


ONE_Q = {"h": _h, "s": _s, "sx": _sx}


def _cx(ca, cb):
    ca2 = ca ^ (cb & 3)
    cb2 = cb ^ (ca2 & 12)
    return ca2, cb2


def _moves(k):
    ms = []
    for q in range(k):
        for g in ("h", "s", "sx"):
            ms.append((g, (q,)))
    for e in range(k - 1):
        ms.append(("cx", (e, e + 1)))
        ms.append(("cx", (e + 1, e)))
    return ms


def _step(state, mv):
    cells = [(state >> (4 * i)) & 15 for i in range(3)]
    g, qs = mv
    if g == "cx":
        cells[qs[0]], cells[qs[1]] = _cx(cells[qs[0]], cells[qs[1]])
    else:
        cells[qs[0]] = ONE_Q[g](cells[qs[0]])
    return cells[0] | (cells[1] << 4) | (cells[2] << 8)


def _table(k):
    """value[state] = (cx, g1) of the cheapest sequence clearing cell 0; best[state] = first
    move (None when cleared)."""
    states = 1 << (4 * k)
    INF = (1 << 20, 0)
    val = [(0, 0) if (s & 15) == 0 else INF for s in range(states)]
    moves = _moves(k)
    nxt = [[_step(s, mv) for mv in moves] for s in range(states)]
    changed = True
    while changed:
        changed = False
        for s in range(states):
            if (s & 15) == 0:
                continue
            for i, mv in enumerate(moves):
                v = val[nxt[s][i]]
                if v[0] >= 1 << 20:
                    continue
                c = (v[0] + (mv[0] == "cx"), v[1] + (mv[0] != "cx"))
                if c < val[s]:
                    val[s] = c
                    changed = True
    best = [None] * states
    for s in range(states):
        if (s & 15) == 0 or val[s][0] >= 1 << 20:
            continue
        for i, mv in enumerate(moves):
            v = val[nxt[s][i]]
            if v[0] < 1 << 20 and (v[0] + (mv[0] == "cx"), v[1] + (mv[0] != "cx")) == val[s]:
                best[s] = mv
                break
    return val, best


def _fix_table():
    """First one-qubit gate turning a diagonal cell into 9, by breadth-first search."""
    dist = {9: 0}
    frontier = [9]
    while frontier:
        nf = []
        for c in frontier:
            for f in ONE_Q.values():
                # The maps are involutions or have small order; search both directions.
                for d in (f(c), f(f(c))):
                    if d not in dist:
                        dist[d] = dist[c] + 1
                        nf.append(d)
        frontier = nf
    first = {}
    for c in dist:
        if c == 9:
            continue
        for g, f in ONE_Q.items():
            if dist.get(f(c), 99) == dist[c] - 1:
                first[c] = g
                break
    return first


_TABLES = {}


def tables():
    if not _TABLES:
        _TABLES[2] = _table(2)
        _TABLES[3] = _table(3)
        _TABLES["fix"] = _fix_table()
    return _TABLES


class Teacher:
    def __init__(self, n, edges):
        self.n = n
        self.edges = [tuple(e) for e in edges]
        self.adj = [[] for _ in range(n)]
        for a, b in self.edges:
            self.adj[a].append(b)
            self.adj[b].append(a)
        self.dist = distances(n, self.edges)
        # Peel order: repeatedly the lowest-numbered leaf of what remains.
        alive, order = set(range(n)), []
        while alive:
            leaf = min(q for q in alive if sum(v in alive for v in self.adj[q]) <= 1)
            order.append(leaf)
            alive.remove(leaf)
        self.order = order
        tables()

    # -- rotations --------------------------------------------------------------------
    def _steiner_nodes(self, support):
        """Nodes of the smallest subtree spanning `support`."""
        support = list(support)
        nodes = set(support)
        root = support[0]
        for s in support[1:]:
            # walk from s towards root
            cur = s
            while cur != root:
                nodes.add(cur)
                cur = min((v for v in self.adj[cur] if self.dist[v][root] < self.dist[cur][root]))
        return nodes

    def _rotation_cost(self, x, z):
        support = [q for q in range(self.n) if x[q] or z[q]]
        if len(support) <= 1:
            return 0, support
        nodes = self._steiner_nodes(support)
        cx = (len(nodes) - 1) + (len(nodes) - len(support))
        g1 = sum(1 for q in support if x[q])
        return 10 * cx + g1, support

    def _harmless_cx(self, net, singles):
        for a, b in self.edges:
            for c, t in ((a, b), (b, a)):
                if all(not (t == q and x) and not (c == q and z) for q, x, z in singles):
                    return ("cx", (c, t))
        return None

    def rotation_action(self, net, horizon=6):
        """Works only on rotations the policy can see: the first `horizon` left."""
        n = net.n
        M = net.mat
        best = None
        singles = []
        visible = sorted(net.alive)[:horizon]
        ready = set(net.ready())
        for k in (k for k in visible if k in ready):
            x, z = M[:n, 2 * n + k], M[n:, 2 * n + k]
            cost, support = self._rotation_cost(x, z)
            if len(support) == 1:
                q = support[0]
                singles.append((q, x[q], z[q]))
                continue
            if best is None or cost < best[0]:
                best = (cost, k, support)
        if best is None:
            op = self._harmless_cx(net, singles)
            if op is not None:
                return op
            q, x, z = singles[0]
            return ("h", (q,)) if x and not z else ("sx", (q,))
        _, k, support = best
        return self._progress_action(net, k, support, visible)

    def _visible_cost(self, net, visible):
        n = net.n
        M = net.mat
        alive = set(net.alive)
        return sum(self._rotation_cost(M[:n, 2 * n + j], M[n:, 2 * n + j])[0]
                   for j in visible if j in alive)

    def _progress_action(self, net, k, support, visible):
        """Among the gates that lower the target rotation's cost (or emit it), the one that
        leaves the visible rotations cheapest; one-qubit gates count 1, CX 10."""
        n = net.n
        M = net.mat
        old, _ = self._rotation_cost(M[:n, 2 * n + k], M[n:, 2 * n + k])
        nodes = self._steiner_nodes(support)
        cands = [(g, (q,)) for g in ("h", "s", "sx") for q in range(n) if q in support]
        for a, b in self.edges:
            if a in nodes and b in nodes:
                cands += [("cx", (a, b)), ("cx", (b, a))]
        best = None
        for op in cands:
            sim = net.copy()
            sim.apply(op)
            if k in sim.alive:
                new, _ = self._rotation_cost(sim.mat[:n, 2 * n + k], sim.mat[n:, 2 * n + k])
                if new >= old:
                    continue
            score = (10 if op[0] == "cx" else 1) + self._visible_cost(sim, visible)
            if best is None or score < best[0]:
                best = (score, op)
        if best is not None:
            return best[1]
        x, z = M[:n, 2 * n + k], M[n:, 2 * n + k]
        for q in sorted(support):
            if x[q]:
                return ("h", (q,)) if not z[q] else ("sx", (q,))
        root = min(support, key=lambda r: (sum(self.dist[r][s] for s in support), r))
        j = max(support, key=lambda s: (self.dist[s][root], -s))
        p = min(v for v in self.adj[j] if self.dist[v][root] < self.dist[j][root])
        return ("cx", (p, j)) if z[p] else ("cx", (j, p))

    # -- Clifford part ----------------------------------------------------------------
    def _cell(self, M, r, q):
        n = self.n
        return int(M[r, q] | (M[r, n + q] << 1) | (M[n + r, q] << 2) | (M[n + r, n + q] << 3))

    def clifford_action(self, net):
        n = self.n
        M = net.mat
        done = set()
        for q in self.order:
            cells = [self._cell(M, r, q) for r in range(n)]
            if all(c == (9 if r == q else 0) for r, c in enumerate(cells)):
                done.add(q)
                continue
            alive = [r for r in range(n) if r not in done]
            support = [r for r in alive if r != q and cells[r]]
            if not support:
                return (tables()["fix"][cells[q]], (q,))
            j = max(support, key=lambda r: (self._dist_alive(r, q, alive), -r))
            p = self._towards(j, q, alive)
            p2 = self._towards(p, q, alive) if p != q else None
            path = [j, p] + ([p2] if p2 is not None else [])
            t2 = tables()[2]
            s2 = cells[j] | (cells[p] << 4)
            use3 = p2 is not None
            if use3:
                t3 = tables()[3]
                s3 = s2 | (cells[p2] << 8)
                if t2[0][s2][0] < 1 << 20 and t2[0][s2] <= t3[0][s3]:
                    use3 = False
            val, best = (tables()[3], None) if use3 else (t2, None)
            state = s3 if use3 else s2
            mv = val[1][state]
            g, qs = mv
            return (g, tuple(path[i] for i in qs))
        return None

    def _towards(self, j, q, alive):
        alive = set(alive)
        # BFS from q inside alive
        par = {q: q}
        frontier = [q]
        while frontier:
            nf = []
            for u in frontier:
                for v in self.adj[u]:
                    if v in alive and v not in par:
                        par[v] = u
                        nf.append(v)
            frontier = nf
        return par[j]

    def _dist_alive(self, j, q, alive):
        d = 0
        while j != q:
            j = self._towards(j, q, alive)
            d += 1
        return d

    def action(self, net):
        if net.alive:
            return self.rotation_action(net)
        return self.clifford_action(net)

    def solve(self, net, limit=2000):
        """Run the rule to the end on a copy; returns the list of ops, or None."""
        net = net.copy()
        ops = []
        while not net.finished():
            if len(ops) >= limit:
                return None
            op = self.action(net)
            net.apply(op)
            ops.append(op)
        return ops


