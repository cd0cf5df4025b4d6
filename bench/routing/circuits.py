"""Benchmark devices and CX circuits for routing, shared by the benchmark and by the
policy tuning script (training/routing_heuristic.py). Everything is seeded."""
import random
from collections import deque

FAR = 2147483647

# The 27-qubit heavy-hex map (Falcon processors).
HEAVY_HEX_27 = [(0, 1), (1, 2), (1, 4), (2, 3), (3, 5), (4, 7), (5, 8), (6, 7), (7, 10), (8, 9), (8, 11),
                (10, 12), (11, 14), (12, 13), (12, 15), (13, 14), (14, 16), (15, 18), (16, 19), (17, 18),
                (18, 21), (19, 20), (19, 22), (21, 23), (22, 25), (23, 24), (24, 25), (25, 26)]


def grid(rows: int, cols: int) -> list[tuple[int, int]]:
    """The edges of a rows x cols grid, qubit r * cols + c at row r and column c."""
    edges = []
    for r in range(rows):
        for c in range(cols):
            q = r * cols + c
            if c + 1 < cols:
                edges.append((q, q + 1))
            if r + 1 < rows:
                edges.append((q, q + cols))
    return edges


def heavy_hex_127():
    """The 127-qubit heavy-hex map (Eagle processors): seven rows joined by bridge qubits."""
    rows = [range(0, 14), range(18, 33), range(37, 52), range(56, 71), range(75, 90), range(94, 109),
            range(113, 127)]
    edges = [(q, q + 1) for row in rows for q in list(row)[:-1]]
    bridges = {14: (0, 18), 15: (4, 22), 16: (8, 26), 17: (12, 30), 33: (20, 39), 34: (24, 43), 35: (28, 47),
               36: (32, 51), 52: (37, 56), 53: (41, 60), 54: (45, 64), 55: (49, 68), 71: (58, 77), 72: (62, 81),
               73: (66, 85), 74: (70, 89), 90: (75, 94), 91: (79, 98), 92: (83, 102), 93: (87, 106),
               109: (96, 114), 110: (100, 118), 111: (104, 122), 112: (108, 126)}
    for b, (up, down) in bridges.items():
        edges += [(up, b), (b, down)]
    return sorted(edges)


def line(n):
    return [(i, i + 1) for i in range(n - 1)]


DEVICES = {"line20": (20, line(20)), "heavyhex27": (27, HEAVY_HEX_27), "heavyhex127": (127, heavy_hex_127())}


def distances(n, coupling):
    adj = [[] for _ in range(n)]
    for a, b in coupling:
        adj[a].append(b)
        adj[b].append(a)
    table = []
    for s in range(n):
        d = [FAR] * n
        d[s] = 0
        queue = deque([s])
        while queue:
            u = queue.popleft()
            for v in adj[u]:
                if d[v] == FAR:
                    d[v] = d[u] + 1
                    queue.append(v)
        table.append(d)
    return table


def sabre_cx_metrics(routed, n):
    """CX count and CX depth of a circuit routed by qiskit (a SWAP counts as three CX)."""
    layer = [-1] * n
    count = depth = 0
    for inst in routed.data:
        q = [routed.find_bit(b).index for b in inst.qubits]
        reps = 3 if inst.operation.name == "swap" else 1 if inst.operation.name == "cx" else 0
        for _ in range(reps):
            d = max(layer[q[0]], layer[q[1]]) + 1
            layer[q[0]] = layer[q[1]] = d
            depth = max(depth, d + 1)
            count += 1
    return count, depth


def qft_cx(n):
    """QFT-like: one CX per pair i < j in the order of a textbook QFT's controlled phases."""
    return [(i, j) for i in range(n) for j in range(i + 1, n)]


def random_cx(n, count, seed):
    rng = random.Random(seed)
    return [tuple(rng.sample(range(n), 2)) for _ in range(count)]


def quantum_volume_cx(n, depth, seed):
    """Quantum-volume-like: each layer pairs the qubits at random; each pair gets the three
    CX of a general two-qubit unitary."""
    rng = random.Random(seed)
    out = []
    for _ in range(depth):
        perm = rng.sample(range(n), n)
        for k in range(0, n - 1, 2):
            a, b = perm[k], perm[k + 1]
            out += [(a, b), (b, a), (a, b)]
    return out


def benchmark_set(scale="full"):
    """(name, device name, list of CX pairs). scale "tune" gives a smaller set."""
    small = scale == "tune"
    cases = []
    for dev, (n, _) in DEVICES.items():
        if small and n > 27:
            continue
        m = min(n, 40 if n > 27 else n)
        cases.append((f"qft{m}", dev, qft_cx(m)))
        cases.append((f"random{n}x{10 * n}", dev, random_cx(n, 10 * n, seed=n)))
        depth = n if n <= 27 else 10
        cases.append((f"qv{n}d{depth}", dev, quantum_volume_cx(n, depth, seed=n + 1)))
    return cases
