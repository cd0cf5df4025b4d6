"""Classical peers for linear functions on a tree, on the same matrices as the models:
PMH synthesis (all-to-all) then routing onto the tree by Qiskit's transpiler (SABRE,
trivial initial layout, optimisation level 3; the final qubit permutation that routing
leaves is not undone, which favours the peer), and pytket's architecture-aware synthesis
(AASRouting, recursive Steiner-Gauss; its placement may relabel qubits, again in its
favour). Counts are CX gates."""
from __future__ import annotations

import numpy as np

from . import linear_catalog


def _matrix(rows: np.ndarray, n: int) -> np.ndarray:
    return ((rows[:, None] >> np.arange(n)) & 1).astype(bool)


def pmh_sabre(model_id: int, rows: np.ndarray, seeds: int = 1) -> tuple[np.ndarray, np.ndarray]:
    """(CX count of PMH on all-to-all, CX count after routing onto the tree) per matrix."""
    from qiskit import transpile
    from qiskit.synthesis import synth_cnot_count_full_pmh
    from qiskit.transpiler import CouplingMap

    n = linear_catalog.qubits(model_id)
    edges = linear_catalog.edges(model_id)
    cm = CouplingMap([list(e) for e in edges] + [[b, a] for a, b in edges])
    raw, routed = [], []
    for r in rows:
        qc = synth_cnot_count_full_pmh(_matrix(r, n))
        raw.append(qc.count_ops().get("cx", 0))
        best = None
        for s in range(seeds):
            tq = transpile(qc, coupling_map=cm, initial_layout=list(range(n)), routing_method="sabre",
                           optimization_level=3, basis_gates=["cx", "u"], seed_transpiler=s)
            c = tq.count_ops().get("cx", 0)
            best = c if best is None else min(best, c)
        routed.append(best)
    return np.array(raw), np.array(routed)


def tket_aas(model_id: int, rows: np.ndarray) -> np.ndarray:
    from pytket import Circuit, OpType
    from pytket.architecture import Architecture
    from pytket.circuit import Node
    from pytket.passes import AASRouting, CNotSynthType
    from qiskit.synthesis import synth_cnot_count_full_pmh

    n = linear_catalog.qubits(model_id)
    arc = Architecture([(Node(a), Node(b)) for a, b in linear_catalog.edges(model_id)])
    out = []
    for r in rows:
        qc = synth_cnot_count_full_pmh(_matrix(r, n))
        c = Circuit(n)
        for inst in qc.data:
            q = [qc.find_bit(x).index for x in inst.qubits]
            c.CX(q[0], q[1])
        AASRouting(arc, lookahead=1, cnotsynthtype=CNotSynthType.Rec).apply(c)
        out.append(c.n_gates_of_type(OpType.CX))
    return np.array(out)
