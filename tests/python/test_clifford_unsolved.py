"""The qiskit replay that the unsolved-instance count uses to check every solved result."""
import os
import sys

import pytest
from qiskit import QuantumCircuit
from qiskit.quantum_info import Clifford

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "training"))

from clifford import tableau as tb  # noqa: E402
from clifford.unsolved import _replay_ok  # noqa: E402

# A 3-qubit Clifford and the gates that undo it, in the service's result format.
FORWARD = [("h", (0, 0)), ("cx", (0, 1)), ("s", (1, 0)), ("cx", (2, 1)), ("h", (2, 0))]


def undo(gates):
    out = []
    for name, qs in reversed(gates):
        out += [(name, qs, (0, 0))] * (3 if name == "s" else 1)  # s^-1 = s s s up to phase
    return out


def cells():
    qc = QuantumCircuit(3)
    for name, (a, b) in FORWARD:
        qc.cx(a, b) if name == "cx" else getattr(qc, name)(a)
    return tb.from_qiskit(Clifford(qc))


SOLUTION = undo(FORWARD)


@pytest.mark.parametrize("circuit, ok", [
    (SOLUTION, True),
    (SOLUTION[1:], False),                                    # a gate missing
    (SOLUTION[:1] + [("cx", (1, 2), (0, 0))] + SOLUTION[2:], False),  # control and target swapped
    (SOLUTION + [("h", (1, 0), (0, 0))], False),              # a gate too many
    (SOLUTION[-1:] + SOLUTION[:-1], False),                   # wrong order
])
def test_replay_accepts_only_circuits_that_reduce_to_the_identity(circuit, ok):
    assert _replay_ok(cells(), circuit) is ok
