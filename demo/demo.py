"""Demonstration: vestrel_native on real circuits, each result checked independently and set
beside the Qiskit SDK's result on the same input: first end to end through the Qiskit
plugins (front_door.py), then each service of the module on plain lists.

Run from the repository root after `pip install .` (or through `bash run.sh`).
"""
from __future__ import annotations

import pathlib
import sys
import time

import numpy as np

# The independent checks and the classical peers are those of the synthesis benchmark.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "bench" / "synthesis"))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "bench"))  # peers.py
import checks  # noqa: E402
import peers  # noqa: E402

import vestrel_catalog as vc  # noqa: E402
import vestrel_native as vn  # noqa: E402

# The 27-qubit heavy-hex coupling map (the Falcon layout).
HEAVY_HEX_27 = [(0, 1), (1, 2), (1, 4), (2, 3), (3, 5), (4, 7), (5, 8), (6, 7), (7, 10), (8, 9), (8, 11),
                (10, 12), (11, 14), (12, 13), (12, 15), (13, 14), (14, 16), (15, 18), (16, 19), (17, 18),
                (18, 21), (19, 20), (19, 22), (21, 23), (22, 25), (23, 24), (24, 25), (25, 26)]
SEED = 2026
ROWS: list[tuple[str, str, str, str, str]] = []


def progress(text: str) -> None:
    print(f"  .. {text}", flush=True)


def distances(n: int, edges) -> list[list[int]]:
    inf = vn.CircuitRouting.get_dists_max_value()
    d = [[0 if a == b else inf for b in range(n)] for a in range(n)]
    adj = [[] for _ in range(n)]
    for a, b in edges:
        adj[a].append(b)
        adj[b].append(a)
    for s in range(n):
        frontier = [s]
        while frontier:
            nxt = []
            for u in frontier:
                for v in adj[u]:
                    if d[s][v] == inf:
                        d[s][v] = d[s][u] + 1
                        nxt.append(v)
            frontier = nxt
    return d


# ---- routing ----------------------------------------------------------------------------

def qft_gates(n: int):
    """The two-qubit gates (controlled phases) of an n-qubit QFT without final swaps, each
    with the one-qubit gates that precede it on its wires, in circuit order."""
    from qiskit.synthesis import synth_qft_full

    qc = synth_qft_full(n, do_swaps=False)
    ops, pending = [], {q: [] for q in range(n)}
    for inst in qc.data:
        qs = [qc.find_bit(q).index for q in inst.qubits]
        if len(qs) == 1:
            pending[qs[0]].append(inst.operation.name)
        else:
            ops.append((tuple(qs), pending[qs[0]], pending[qs[1]]))
            pending[qs[0]], pending[qs[1]] = [], []
    return ops, pending


def check_routing(n_virtual, gates, routed, layout, edges):
    """Independent equivalence check: replay the routed circuit, tracking where every
    virtual qubit sits, and require that each input gate appears exactly once, on a coupling,
    on the physical qubits of its virtual qubits, with every wire's gates in input order.
    Circuits whose wires carry the same gates in the same order are equal."""
    initial, _, v2p = layout
    edge_set = {frozenset(e) for e in edges}
    # initial[w] is the virtual qubit that starts on wire w (the identity for route).
    where = list(initial)
    wire_next = [0] * n_virtual
    wire_gates = [[] for _ in range(n_virtual)]
    for k, ((a, b), _, _) in enumerate(gates):
        wire_gates[a].append(k)
        wire_gates[b].append(k)
    seen = set()
    for code, (p, q) in routed:
        assert frozenset((p, q)) in edge_set, f"operation on ({p}, {q}) is not on a coupling"
        if code == 1:
            where[p], where[q] = where[q], where[p]
            continue
        k = code - 10
        (a, b), _, _ = gates[k]
        assert (where[p], where[q]) == (a, b), f"gate {k} on the wrong qubits"
        for v in (a, b):
            assert wire_gates[v][wire_next[v]] == k, f"gate {k} out of order on wire {v}"
            wire_next[v] += 1
        seen.add(k)
    assert len(seen) == len(gates), "a gate is missing"
    assert [where.index(v) for v in range(n_virtual)] == list(v2p[:n_virtual]), "final layout disagrees"


def demo_routing():
    from qiskit import QuantumCircuit
    from qiskit.transpiler import CouplingMap, Layout, PassManager
    from qiskit.transpiler.passes import ApplyLayout, EnlargeWithAncilla, FullAncillaAllocation, SabreSwap, SetLayout
    from qiskit.transpiler.preset_passmanagers import generate_preset_pass_manager

    n_virtual, n = 20, 27
    gates, _ = qft_gates(n_virtual)
    circuit = [(10 + k, qs) for k, (qs, _, _) in enumerate(gates)]
    dists = distances(n, HEAVY_HEX_27)
    router = vn.CircuitRouting()

    progress("routing a 20-qubit QFT onto the 27-qubit heavy-hex map (route, 16 runs)")
    t = time.perf_counter()
    routed, layout = router.route(circuit, 16, HEAVY_HEX_27, dists, {}, ["n_cnots", "layers"], n)
    t_ours = time.perf_counter() - t
    check_routing(n_virtual, gates, routed, layout, HEAVY_HEX_27)
    swaps = sum(1 for c, _ in routed if c == 1)
    ours = (2 * len(gates) + 3 * swaps, checks.two_qubit_depth([qs for _, qs in routed]))

    qc = QuantumCircuit(n_virtual)
    for (a, b), _, _ in gates:
        qc.cp(0.1, a, b)
    cmap = CouplingMap([list(e) for e in HEAVY_HEX_27] + [[b, a] for a, b in HEAVY_HEX_27])
    t = time.perf_counter()
    pm = PassManager([SetLayout(Layout.from_intlist(list(range(n_virtual)), *qc.qregs)),
                      FullAncillaAllocation(cmap), EnlargeWithAncilla(), ApplyLayout(),
                      SabreSwap(cmap, heuristic="decay", seed=SEED, trials=16)])
    peer = pm.run(qc)
    t_peer = time.perf_counter() - t
    peer_2q = [tuple(peer.find_bit(q).index for q in i.qubits) for i in peer.data if len(i.qubits) == 2]
    peer_swaps = sum(1 for i in peer.data if i.operation.name == "swap")
    theirs = (2 * len(gates) + 3 * peer_swaps, checks.two_qubit_depth(peer_2q))
    ROWS.append(("route QFT-20 / heavy-hex 27", "equivalent (replayed)", f"{ours[0]} CX, depth {ours[1]}",
                 f"SabreSwap: {theirs[0]} CX, depth {theirs[1]}", f"{t_ours*1e3:.0f} / {t_peer*1e3:.0f} ms"))

    progress("transpile: layout search by forward and backward passes (2 s budget)")
    t = time.perf_counter()
    routed, layout = router.transpile(circuit, 16, 4, 20, 1, [list(range(n))], HEAVY_HEX_27, dists, {},
                                      ["n_cnots", "layers"], n, 2)
    t_ours = time.perf_counter() - t
    check_routing(n_virtual, gates, routed, layout, HEAVY_HEX_27)
    swaps = sum(1 for c, _ in routed if c == 1)
    ours = (2 * len(gates) + 3 * swaps, checks.two_qubit_depth([qs for _, qs in routed]))
    t = time.perf_counter()
    pm = generate_preset_pass_manager(optimization_level=3, coupling_map=cmap, basis_gates=["cp", "swap", "h"],
                                      seed_transpiler=SEED)
    peer = pm.run(qc)
    t_peer = time.perf_counter() - t
    peer_2q = [tuple(peer.find_bit(q).index for q in i.qubits) for i in peer.data if len(i.qubits) == 2]
    ops = peer.count_ops()
    theirs = (2 * ops.get("cp", 0) + 3 * ops.get("swap", 0), checks.two_qubit_depth(peer_2q))
    ROWS.append(("transpile QFT-20 / heavy-hex 27", "equivalent (replayed)", f"{ours[0]} CX, depth {ours[1]}",
                 f"level 3: {theirs[0]} CX, depth {theirs[1]}", f"{t_ours*1e3:.0f} / {t_peer*1e3:.0f} ms"))


# ---- synthesis ------------------------------------------------------------------------

def largest(args):
    """Name and qubit count of the largest model in a service's constructor arguments."""
    info = max(args["model_info"], key=lambda d: int(d["qubits"]))
    return info["model_name"], int(info["qubits"]), info.get("topology", "")


def gate_edges(args, name):
    return sorted({tuple(sorted(q[:2])) for g, q in args["act_gates"][name] if g == "cx"})


def timed(call):
    t = time.perf_counter()
    result = call()
    return result, time.perf_counter() - t


def demo_linear_function():
    models = {mid: e for mid, e in vc.linear_function_models().items() if e.get("trained")}
    if not models:
        ROWS.append(("linear function", "-", "no trained model shipped yet", "-", "-"))
        return
    model_id = max(models, key=lambda m: (models[m]["qubits"], -m))
    entry = models[model_id]
    n, edges = entry["qubits"], [tuple(e) for e in entry["coupling_map"]]
    rng = np.random.default_rng(SEED)
    while True:
        m = rng.integers(0, 2, (n, n), dtype=np.uint8)
        if round(abs(np.linalg.det(m.astype(float)))) % 2 == 1:
            break
    progress(f"linear function on {n} qubits (model {model_id}, run with 32 rollouts)")
    ops, t_ours = timed(lambda: vn.LinearFunctionSynthesis().run(model_id, 32, m.flatten().astype(float).tolist()))
    checks.check_linear_function(m, ops, edges)
    peer, t_peer = timed(lambda: peers.linear_pmh_routed(m, edges, seed=SEED))
    ROWS.append((f"linear function {n}q tree", "reaches identity", f"{len(ops)} CX", f"PMH+route: {peer} CX",
                 f"{t_ours*1e3:.0f} / {t_peer*1e3:.0f} ms"))


def demo_permutation():
    args = vc.permutation_args()
    if not args["model_info"]:
        ROWS.append(("permutation", "-", "no trained model shipped yet", "-", "-"))
        return
    name, n, _ = largest(args)
    edges = args["cmap"][name]
    perm = [int(x) for x in np.random.default_rng(SEED).permutation(n)]
    progress(f"permutation of {n} qubits ({name}, run with 16 rollouts)")
    service = vn.PermutationSynthesis(**args)
    swaps, t_ours = timed(lambda: service.run(name, 16, perm))
    checks.check_permutation(perm, swaps, edges)
    peer, t_peer = timed(lambda: peers.permutation_token_swapping(perm, edges, seed=SEED))
    checks.check_permutation(perm, peer, edges)
    ROWS.append((f"permutation {n}q", "realises it", f"{len(swaps)} SWAPs, depth {checks.two_qubit_depth(swaps)}",
                 f"token swapping: {len(peer)} SWAPs, depth {checks.two_qubit_depth(peer)}",
                 f"{t_ours*1e3:.0f} / {t_peer*1e3:.0f} ms"))


def demo_clifford():
    args = vc.clifford_args()
    if not args["model_info"]:
        ROWS.append(("Clifford", "-", "no trained model shipped yet", "-", "-"))
        return
    from qiskit.quantum_info import random_clifford

    name, n, topology = largest(args)
    edges = gate_edges(args, name)
    target = random_clifford(n, seed=SEED)
    progress(f"random {n}-qubit Clifford ({name}, run with 10 rollouts)")
    service = vn.CliffordSynthesis(**args)
    gates, t_ours = timed(lambda: service.run(name, 10, checks.clifford_cells(target)))
    checks.check_clifford(target, gates, edges)
    peer, t_peer = timed(lambda: peers.clifford_greedy_routed(target, edges, seed=SEED))
    cx = sum(1 for g in gates if g[0] == "cx")
    ROWS.append((f"Clifford {n}q ({topology})", "reduces to identity", f"{cx} CX", f"greedy+route: {peer} CX",
                 f"{t_ours*1e3:.0f} / {t_peer*1e3:.0f} ms"))


def demo_pauli():
    args = vc.pauli_args()
    if not args["model_info"]:
        ROWS.append(("Pauli network", "-", "no trained model shipped yet", "-", "-"))
        return
    from qiskit.quantum_info import random_clifford

    name, n, topology = largest(args)
    edges = gate_edges(args, name)
    rng = np.random.default_rng(SEED)
    rotations = []
    while len(rotations) < 8:
        label = "".join(rng.choice(list("IXYZ"), n))
        if set(label) != {"I"}:
            rotations.append(("-" if rng.integers(2) else "") + label)
    target = random_clifford(n, seed=SEED)
    tableau = checks.pauli_tableau(target)
    progress(f"Pauli network on {n} qubits, {len(rotations)} rotations ({name}, 10 rollouts)")
    service = vn.PauliSynthesis(**args)
    gates, t_ours = timed(lambda: service.run(name, 10, tableau, rotations))
    checks.check_pauli_network(tableau, rotations, gates, edges)
    peer, t_peer = timed(lambda: peers.pauli_network_routed(target, rotations, edges, seed=SEED))
    cx = sum(1 for g in gates if g[0] == "cx")
    ROWS.append((f"Pauli network {n}q ({topology}), 8 rotations", "replayed, signs too", f"{cx} CX",
                 f"greedy+rustiq+route: {peer} CX", f"{t_ours*1e3:.0f} / {t_peer*1e3:.0f} ms"))


def main() -> int:
    import front_door

    start = time.perf_counter()
    print("vestrel_native demonstration (each result is checked independently)", flush=True)
    print("\nThe Qiskit front door: end to end, against Qiskit's level 3", flush=True)
    front_door.show(front_door.table(progress))
    print("\nThe engine's services on plain lists", flush=True)
    for step in (demo_routing, demo_linear_function, demo_permutation, demo_clifford, demo_pauli):
        step()
    widths = [max(len(r[i]) for r in ROWS + [("task", "check", "vestrel_native", "Qiskit SDK", "time ours/peer")])
              for i in range(5)]
    header = ("task", "check", "vestrel_native", "Qiskit SDK", "time ours/peer")
    print()
    for row in [header, tuple("-" * w for w in widths)] + ROWS:
        print("  ".join(cell.ljust(w) for cell, w in zip(row, widths)))
    print(f"\nfinished in {time.perf_counter() - start:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
