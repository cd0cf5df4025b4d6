"""What the pytket peer (GreedyPauliSimp, then placement, routing and peephole optimisation on
the tree) actually delivers on Pauli networks, next to what our service must deliver.

    python3 training/pauli/peer_audit.py --model pauli_network_4q_L_4 [--instances 30]

For each instance (fresh seeds, 70_000 + n, no held-out set): the peer's CX after each stage,
whether placement relabelled qubits, the qubit permutation left at the end (which our service
may not leave), the SWAP cost of undoing it on the tree, repeated Paulis that the peer may merge
(our service emits every rotation), and a unitary check of the peer's circuit against the
intended operator (with its permutations applied) so that the comparison is of one problem.
"""
from __future__ import annotations

import argparse
import os
import sys
from collections import deque

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "bench"))

from clifford.topology import BY_NAME  # noqa: E402
from pauli.evaluate import tableau_clifford  # noqa: E402
from pauli.train import instances  # noqa: E402

AUDIT_SEED = 70_000


def swap_distance(perm, edges):
    """Fewest SWAPs on the coupling graph that realise perm (breadth-first over permutations:
    the trees have at most 6 qubits, 720 states)."""
    n = len(perm)
    start, goal = tuple(range(n)), tuple(perm)
    seen = {start: 0}
    todo = deque([start])
    while todo:
        p = todo.popleft()
        if p == goal:
            return seen[p]
        for a, b in edges:
            q = list(p)
            q[a], q[b] = q[b], q[a]
            q = tuple(q)
            if q not in seen:
                seen[q] = seen[p] + 1
                todo.append(q)
    raise AssertionError("coupling graph is not connected")


def intended(n, clifford, labels, theta):
    """The peer's input operator: the Clifford part, then exp(-i theta/2 P_k) for each label in
    order (with its sign), as a matrix in Qiskit's qubit order."""
    from qiskit import QuantumCircuit
    from qiskit.circuit.library import PauliEvolutionGate
    from qiskit.quantum_info import Operator, SparsePauliOp

    qc = QuantumCircuit(n)
    qc.compose(clifford.to_circuit(), inplace=True)
    for label in labels:
        sign = -1.0 if label.startswith("-") else 1.0
        qc.append(PauliEvolutionGate(SparsePauliOp(label.lstrip("+-ij1"), sign), theta / 2), range(n))
    return Operator(qc).data




def swap_path(perm, edges):
    """SWAPs (a, b) on coupling edges that move the content of every node j to node perm[j]."""
    n = len(perm)
    start, goal = tuple(perm), tuple(range(n))
    parent = {start: None}
    todo = deque([start])
    while todo:
        p = todo.popleft()
        if p == goal:
            break
        for a, b in edges:
            q = list(p)
            q[a], q[b] = q[b], q[a]
            q = tuple(q)
            if q not in parent:
                parent[q] = (p, (a, b))
                todo.append(q)
    out, p = [], goal
    while parent[p] is not None:
        p, e = parent[p]
        out.append(e)
    return out[::-1]


def peer_strict(n, clifford, labels, edges, check=False):
    """CX of the peer held to our obligation (qubit q starts and ends on node q), the better of
    two ways: no placement, with the permutation routing leaves undone by SWAPs on the tree; or
    pytket's own placement, with SWAPs that move every qubit to its placed node first and back to
    its own node at the end. Each is peephole-optimised after its SWAPs are added. With check,
    both are compared with the intended operator by unitary (and must equal it)."""
    from peers import tket_on_device, tket_pauli_network
    from pytket import Circuit
    from pytket.architecture import Architecture
    from pytket.circuit import Node, Qubit
    from pytket.passes import DefaultMappingPass, RoutingPass
    from pytket.predicates import CompilationUnit

    arch = Architecture([(Node(a), Node(b)) for a, b in edges])
    synthesized = tket_pauli_network(clifford, labels)
    # GreedyPauliSimp may end on implicit wire swaps (a free relabelling): made SWAP gates here,
    # so that routing places them on the tree and they are counted
    synthesized.replace_implicit_wire_swaps()
    want = intended(n, clifford, labels, 0.1 * np.pi) if check else None
    ident = {i: Node(i) for i in range(n)}
    out = []
    for placed in (False, True):
        circuit = synthesized.copy()
        if placed:
            cu = CompilationUnit(circuit)
            DefaultMappingPass(arch).apply(cu)
            start = {q.index[0]: cu.initial_map[q].index[0] for q in cu.initial_map}
        else:
            circuit.rename_units({Qubit(i): Node(i) for i in range(n)})
            cu = CompilationUnit(circuit)
            RoutingPass(arch).apply(cu)
            start = {q.index[0]: q.index[0] for q in cu.initial_map}
        end = {q.index[0]: cu.final_map[q].index[0] for q in cu.final_map}
        assert all(k == v for k, v in cu.circuit.implicit_qubit_permutation().items())
        full = Circuit()
        for i in range(n):
            full.add_qubit(Node(i))
        before = [0] * n
        for i in range(n):
            before[i] = start[i]
        for a, b in swap_path(before, edges):
            full.SWAP(Node(a), Node(b))
        full.append(cu.circuit)
        after = [0] * n
        for i in range(n):
            after[end[i]] = i
        for a, b in swap_path(after, edges):
            full.SWAP(Node(a), Node(b))
        cx = tket_on_device(full, edges)
        if check:
            ok = overlap(n, full, ident, ident, want)
            assert ok > 1 - 1e-6, ("peer circuit differs from the intended operator", placed, ok)
        out.append(cx)
    return min(out)


def overlap(n, circuit, qmap_in, qmap_out, want):
    """|tr(U^dagger W)| / 2^n of the circuit read through the maps (logical qubit i on node
    qmap_in[i] at the start, qmap_out[i] at the end) against want (Qiskit order)."""
    u = circuit.get_unitary()  # pytket: the first qubit is the most significant bit
    nodes = sorted(circuit.qubits)
    pos = {q: i for i, q in enumerate(nodes)}
    dim = 2 ** n
    p_in, p_out = np.zeros((dim, dim)), np.zeros((dim, dim))
    for b in range(dim):
        bits_in, bits_out = [0] * n, [0] * n
        for i in range(n):
            bits_in[pos[qmap_in[i]]] = (b >> i) & 1
            bits_out[pos[qmap_out[i]]] = (b >> i) & 1
        p_in[int("".join(map(str, bits_in)), 2), b] = 1
        p_out[int("".join(map(str, bits_out)), 2), b] = 1
    got = p_out.T @ u @ p_in
    return round(float(abs(np.trace(got.conj().T @ want)) / dim), 6)


def peer_lenient(n, clifford, labels, edges, check=False):
    """The benchmark's peer (bench/peers.py pauli_network_tket_greedy) and what it is let off: (cx, placement moved qubits, permutation left at the end, fewest SWAPs
    that would undo it, unitary overlap read through its own maps)."""
    from peers import tket_on_device, tket_pauli_network
    from pytket.architecture import Architecture
    from pytket.circuit import Node
    from pytket.passes import DefaultMappingPass
    from pytket.predicates import CompilationUnit

    cu = CompilationUnit(tket_pauli_network(clifford, labels))
    DefaultMappingPass(Architecture([(Node(a), Node(b)) for a, b in edges])).apply(cu)
    final = cu.circuit
    cx = tket_on_device(final, edges)
    implicit = any(k != v for k, v in final.implicit_qubit_permutation().items())
    start = {q.index[0]: cu.initial_map[q] for q in cu.initial_map}
    end = {q.index[0]: cu.final_map[q] for q in cu.final_map}
    placed = any(start[i].index[0] != i for i in range(n))
    moved = [0] * n
    for i in range(n):
        moved[end[i].index[0]] = start[i].index[0]
    left = moved != list(range(n)) or implicit
    ok = overlap(n, final, start, end, intended(n, clifford, labels, 0.1 * np.pi)) if check else None
    return cx, placed, left, len(swap_path(moved, edges)), ok


def ours(n, name, tab, labels, edges, runs=10):
    import checks
    import vestrel_catalog as vc
    import vestrel_native as vn

    global _service
    if "_service" not in globals():
        _service = vn.PauliSynthesis(**vc.pauli_args())
    tableau = bytes(np.asarray(tab, np.uint8))
    try:
        gates = _service.run(name, runs, tableau, labels)
    except RuntimeError:  # no run solved it: counted apart, the means are over solved networks
        return None
    checks.check_pauli_network(tableau, labels, gates, edges)
    return sum(1 for g in gates if g[0] == "cx")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--model", required=True)
    ap.add_argument("--instances", type=int, default=30)
    ap.add_argument("--distribution", default="random")
    ap.add_argument("--unitary", type=int, default=10, help="instances checked by unitary")
    args = ap.parse_args()
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                    "bench", "synthesis"))

    model = BY_NAME[args.model]
    n, edges = model.n, model.edges
    rows, unsolved = [], 0
    for idx, (tab, labels) in enumerate(instances(n, args.instances, AUDIT_SEED + n, args.distribution)):
        clifford = tableau_clifford(n, tab)
        check = idx < args.unitary
        cx_l, placed, left, undo, ok_l = peer_lenient(n, clifford, labels, edges, check)
        cx_s = peer_strict(n, clifford, labels, edges, check)
        bare = [lb.lstrip("+-ij1") for lb in labels]
        mine = ours(n, args.model, tab, labels, edges)
        if mine is None:
            unsolved += 1
            continue
        rows.append((mine, cx_l, cx_s, placed, left, undo, len(bare) - len(set(bare))))
        if check:
            assert ok_l > 1 - 1e-6, ok_l
    a = np.array(rows, float)
    m = a.mean(axis=0)
    print(f"{args.model} {args.distribution} ({len(rows)} instances, seed {AUDIT_SEED + n}; "
          f"{min(args.unitary, len(rows))} peer circuits checked by unitary, both variants; "
          f"{unsolved} that no run of ours solved left out)")
    print(f"  ours run(10) {m[0]:.2f}  peer as benchmarked {m[1]:.2f} (ratio {m[0]/m[1]:.3f})  "
          f"peer held to our obligation {m[2]:.2f} (ratio {m[0]/m[2]:.3f})")
    print(f"  benchmarked peer: placement moved qubits in {m[3]:.2f}, left a permutation in {m[4]:.2f}, "
          f"SWAPs to undo it {m[5]:.2f}; repeated Paulis per instance {m[6]:.2f}")


if __name__ == "__main__":
    main()
