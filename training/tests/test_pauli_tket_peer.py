"""The pytket Pauli-network peer of the benchmarks keeps every CX on the coupling map: optimising
after routing with FullPeepholeOptimise squashed three-qubit blocks into CX between uncoupled
qubits (most 6-qubit line networks), and undercounted the peer. The peer checks its own output;
here it runs on networks that used to break, and its circuit is compared with the operator."""
import os
import sys

import numpy as np
import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "training"))
sys.path.insert(0, os.path.join(ROOT, "bench"))

pytest.importorskip("pytket")

from clifford.topology import BY_NAME  # noqa: E402
from pauli.evaluate import tableau_clifford  # noqa: E402
from pauli.network import identity_tableau  # noqa: E402
from pauli.peer_audit import intended, overlap  # noqa: E402
from pauli.train import instances  # noqa: E402

import peers  # noqa: E402


def routed(clifford, labels, edges):
    """The peer's steps (pauli_network_tket_greedy) with its circuit and maps kept."""
    from pytket.architecture import Architecture
    from pytket.circuit import Node
    from pytket.passes import DefaultMappingPass
    from pytket.predicates import CompilationUnit

    cu = CompilationUnit(peers.tket_pauli_network(clifford, labels))
    DefaultMappingPass(Architecture([(Node(a), Node(b)) for a, b in edges])).apply(cu)
    circuit = cu.circuit
    cx = peers.tket_on_device(circuit, edges)
    return circuit, cx, cu


@pytest.mark.parametrize("model,count", [("pauli_network_6q_L_3_ft", 4), ("pauli_network_4q_L_4", 6)])
def test_peer_cx_stay_on_the_tree(model, count):
    from pytket import OpType

    m = BY_NAME[model]
    coupled = {frozenset(e) for e in m.edges}
    for tab, labels in instances(m.n, count, 70_000 + m.n, "random"):
        clifford = tableau_clifford(m.n, tab)
        circuit, cx, _ = routed(clifford, labels, m.edges)
        pairs = [frozenset(q.index[0] for q in c.qubits) for c in circuit.get_commands() if len(c.qubits) == 2]
        assert all(p in coupled for p in pairs) and len(pairs) == cx == circuit.n_gates_of_type(OpType.CX)
        assert peers.pauli_network_tket_greedy(clifford, labels, m.edges) == cx


def test_peer_circuit_is_the_operator():
    """Z on qubits 1 and 3 of the line (uncoupled until placement moves them), read through the
    peer's placement and final map."""
    edges = ((0, 1), (1, 2), (2, 3))
    clifford, labels = tableau_clifford(4, identity_tableau(4)), ["ZIZI"]
    circuit, _, cu = routed(clifford, labels, edges)
    start = {q.index[0]: cu.initial_map[q] for q in cu.initial_map}
    end = {q.index[0]: cu.final_map[q] for q in cu.final_map}
    assert overlap(4, circuit, start, end, intended(4, clifford, labels, 0.1 * np.pi)) == pytest.approx(1.0)
