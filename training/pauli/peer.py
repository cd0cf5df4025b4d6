"""Classical peer for Pauli networks: the Clifford part by Qiskit's greedy Clifford synthesis,
the rotations by Qiskit's all-to-all Pauli-network synthesis (Rustiq), then routing and
optimisation onto the model's tree with the Qiskit transpiler. Returns CX counts."""
from __future__ import annotations

import numpy as np


def peer_cx(n, edges, tableau, labels, seed=0):
    from qiskit import QuantumCircuit, transpile
    from qiskit.quantum_info import Clifford
    from qiskit.synthesis import synth_clifford_greedy, synth_pauli_network_rustiq
    from qiskit.transpiler import CouplingMap

    sm = np.asarray(tableau, np.uint8).reshape(2 * n, 2 * n).T
    cliff = Clifford(np.concatenate([sm, np.zeros((2 * n, 1), np.uint8)], axis=1).astype(bool))
    qc = QuantumCircuit(n)
    qc.compose(synth_clifford_greedy(cliff), inplace=True)
    net = []
    for lb in labels:
        letters = lb.lstrip("+-ij1")
        qs = [q for q, c in enumerate(letters[::-1]) if c != "I"]
        net.append(("".join(letters[::-1][q] for q in qs), qs, 0.1))
    qc.compose(synth_pauli_network_rustiq(n, net), inplace=True)
    cmap = CouplingMap([list(e) for e in edges] + [[b, a] for a, b in edges])
    out = transpile(qc, coupling_map=cmap, basis_gates=["cx", "rz", "sx", "x", "h", "s"],
                    optimization_level=3, seed_transpiler=seed)
    return out.count_ops().get("cx", 0)
