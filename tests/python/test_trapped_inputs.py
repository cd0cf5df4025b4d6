"""Inputs on which every plain rollout of a shipped policy is trapped (tests/data/trapped_inputs.json)
are still solved by run, checked independently: a Clifford result composed with the input on
qiskit gives the identity; a Pauli-network result is replayed over GF(2), with its rotation signs
checked by qiskit's own conjugation (bench/synthesis/checks.py). CX gates sit on the model's
coupling edges."""
import json
import os
import sys

import numpy as np
import pytest
from qiskit import QuantumCircuit
from qiskit.quantum_info import Clifford

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "training"))
sys.path.insert(0, os.path.join(ROOT, "bench", "synthesis"))

import checks  # noqa: E402
import vestrel_catalog as vc  # noqa: E402
import vestrel_native as vn  # noqa: E402
from clifford import tableau as tb  # noqa: E402

with open(os.path.join(ROOT, "tests", "data", "trapped_inputs.json")) as f:
    TRAPPED = json.load(f)
with open(os.path.join(ROOT, "models", "catalog.json")) as f:
    CATALOG = json.load(f)


def edges(service, model):
    entry = CATALOG[service]["files"][model + ".safetensors"]
    return {tuple(sorted(q)) for g, q in entry["act_gates"] if g == "cx"}


@pytest.mark.parametrize("runs", [1, 10])
@pytest.mark.parametrize("case", TRAPPED["clifford"], ids=lambda c: c["model"])
def test_trapped_clifford_is_solved(case, runs):
    model, cells = case["model"], case["cells"]
    n = int(round(len(cells) ** 0.5))
    gates = vn.CliffordSynthesis(**vc.clifford_args([model])).run(model, runs, cells)
    qc = QuantumCircuit(n)
    for name, (a, b), _ in gates:
        if name == "cx":
            assert tuple(sorted((a, b))) in edges("clifford", model)
            qc.cx(a, b)
        else:
            getattr(qc, name)(a)
    out = tb.to_qiskit(np.array(cells, np.uint8).reshape(n, n)).compose(Clifford(qc))
    assert np.array_equal(out.symplectic_matrix, np.eye(2 * n, dtype=bool))


@pytest.mark.parametrize("case", TRAPPED["pauli"], ids=lambda c: c["model"])
def test_trapped_pauli_network_is_finished(case):
    model, labels = case["model"], case["rotations"]
    tableau = bytes(int(b) for b in case["tableau"])
    gates = vn.PauliSynthesis(**vc.pauli_args([model])).run(model, 10, tableau, labels)
    checks.check_pauli_network(tableau, labels, gates, sorted(edges("pauli", model)))
