"""Writes clifford_tableau_cases.json: golden cases for the cell-code tableau, computed
with qiskit's Clifford as an independent model of Clifford operators.

Cell (r, c) of a tableau packs, as bits 0..3: the X and Z part on qubit c of the image of
X_r (bits 0, 1) and of the image of Z_r (bits 2, 3). Appending a gate to the operator's
circuit is the column update, prepending it the row update, and the adjoint is the
inverse view. Run: python3 tests/data/gen_clifford_tableau_cases.py
"""

import json
import pathlib

import numpy as np
from qiskit import QuantumCircuit
from qiskit.quantum_info import Clifford, random_clifford


def cells(cliff: Clifford) -> list[int]:
    n = cliff.num_qubits
    dx, dz, sx, sz = cliff.destab_x, cliff.destab_z, cliff.stab_x, cliff.stab_z
    return [int(dx[r, c]) | int(dz[r, c]) << 1 | int(sx[r, c]) << 2 | int(sz[r, c]) << 3
            for r in range(n) for c in range(n)]


def gate_clifford(n: int, name: str, qubits: tuple[int, ...]) -> Clifford:
    qc = QuantumCircuit(n)
    getattr(qc, name)(*qubits)
    return Clifford(qc)


def main() -> None:
    rng = np.random.default_rng(20261212)
    cases = []
    for n in range(1, 6):
        for _ in range(8):
            cliff = random_clifford(n, seed=int(rng.integers(1 << 31)))
            for name in ("h", "s", "cx"):
                if name == "cx":
                    if n < 2:
                        continue
                    qubits = tuple(int(q) for q in rng.choice(n, size=2, replace=False))
                else:
                    qubits = (int(rng.integers(n)),)
                g = gate_clifford(n, name, qubits)
                cases.append({
                    "n": n,
                    "cells": cells(cliff),
                    "gate": [name, *qubits],
                    "columns": cells(cliff.compose(g)),  # gate after the operator
                    "rows": cells(g.compose(cliff)),     # gate before the operator
                    "inverse": cells(cliff.adjoint()),
                })
    path = pathlib.Path(__file__).with_name("clifford_tableau_cases.json")
    path.write_text(json.dumps(cases, separators=(",", ":")) + "\n")
    print(f"wrote {len(cases)} cases to {path}")


if __name__ == "__main__":
    main()
