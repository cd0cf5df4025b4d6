"""What a Pauli-network result means, checked with Qiskit's operators.

A result rebuilt as a Qiskit circuit, with ("cx", (a, b), ...) as cx(control=b,
target=a) and ("rz", (q, 0), (k, s)) as rz(s * theta_k) on q, is the product of the
rotations exp(-i theta_k P_k / 2) in their given order, followed by the circuit's Clifford
gates alone, which multiply to a Pauli operator (the tableau carries no phases).
"""
import random

import numpy as np
import pytest
from qiskit import QuantumCircuit
from qiskit.quantum_info import Clifford, Operator, Pauli

import vestrel_catalog as vc
import vestrel_native as vn

MODELS = [m["model_name"] for m in vc.pauli_args()["model_info"]]
SERVICE = vn.PauliSynthesis(**vc.pauli_args())


def qubits_of(model):
    return next(int(m["qubits"]) for m in vc.pauli_args()["model_info"] if m["model_name"] == model)


def rebuild(gates, n, thetas):
    """The result as a Qiskit circuit, and its Clifford gates alone."""
    full, clifford = QuantumCircuit(n), QuantumCircuit(n)
    for name, (a, b), (k, sign) in gates:
        if name == "cx":
            full.cx(b, a)  # b is the control, a the target
            clifford.cx(b, a)
        elif name in ("h", "s", "sx"):
            getattr(full, name)(a)
            getattr(clifford, name)(a)
        else:
            assert name in ("rx", "ry", "rz")
            getattr(full, name)(sign * thetas[k], a)
    return full, clifford


def rotations(labels, thetas, n):
    """exp(-i theta_k P_k / 2) for every label, the first one applied first."""
    total = np.eye(2**n, dtype=complex)
    for label, theta in zip(labels, thetas):
        sign = -1 if label.startswith("-") else 1
        p = Pauli(label.lstrip("-")).to_matrix()  # the last letter is qubit 0, as in Qiskit
        total = (np.cos(theta / 2) * np.eye(2**n) - 1j * np.sin(theta / 2) * sign * p) @ total
    return total


# The identity Clifford part is the common case of a caller (rotations alone), and one that
# training on random Clifford parts alone never showed a model: every model must solve it.
@pytest.mark.parametrize("model", MODELS)
def test_result_is_the_rotations_then_a_pauli(model):
    n = qubits_of(model)
    identity = bytes(int(r == c) for r in range(2 * n) for c in range(2 * n))
    rng = random.Random(model)
    for _ in range(20):
        count = rng.randint(1, 4)
        labels = []
        while len(labels) < count:
            body = "".join(rng.choice("IXYZ") for _ in range(n))
            if body != "I" * n:
                labels.append(rng.choice(["", "-"]) + body)
        thetas = [rng.uniform(0.1, 3.0) for _ in labels]
        gates = SERVICE.run(model, 8, identity, labels)  # a RuntimeError fails the test
        full, clifford = rebuild(gates, n, thetas)
        # The Clifford gates undo nothing but phases: their tableau is the identity.
        assert np.array_equal(Clifford(clifford).tableau[:, :-1], np.eye(2 * n, dtype=bool))
        expected = Operator(clifford).data @ rotations(labels, thetas, n)
        assert Operator(full).equiv(Operator(expected)), (labels, gates)
