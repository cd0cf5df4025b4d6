"""Classical peer for Clifford synthesis: Qiskit's greedy Clifford synthesis, then routing and
optimisation onto the model's tree with the Qiskit transpiler (level 3). Returns CX counts."""
from __future__ import annotations

import numpy as np

from . import tableau as tb


def to_qiskit(cells):
    """Qiskit Clifford whose images of X_r, Z_r are the rows of the cells (phases zero)."""
    from qiskit.quantum_info import Clifford
    n = cells.shape[-1]
    x = lambda bit: ((cells >> bit) & 1).astype(bool)  # noqa: E731
    destab = np.concatenate([x(0), x(1)], axis=1)
    stab = np.concatenate([x(2), x(3)], axis=1)
    sm = np.concatenate([destab, stab], axis=0)
    return Clifford(np.concatenate([sm, np.zeros((2 * n, 1), bool)], axis=1))


def peer_cx(cells, edges, seed=0):
    from qiskit import transpile
    from qiskit.synthesis import synth_clifford_greedy
    from qiskit.transpiler import CouplingMap
    qc = synth_clifford_greedy(to_qiskit(cells))
    cmap = CouplingMap([list(e) for e in edges] + [[b, a] for a, b in edges])
    out = transpile(qc, coupling_map=cmap, basis_gates=["cx", "rz", "sx", "x"],
                    optimization_level=3, seed_transpiler=seed)
    return out.count_ops().get("cx", 0)


def check_roundtrip(n=3, seed=0):
    c = tb.random_cliffords(n, 1, seed)[0]
    return np.array_equal(tb.from_qiskit(to_qiskit(c)), c)
