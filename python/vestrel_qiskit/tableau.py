"""The Clifford operator of a block's gates, computed directly on bit columns (Qiskit's
Clifford built gate by gate costs most of a block's handling).

Tableau rows are the images of X_0..X_{n-1}, Z_0..Z_{n-1} under the circuit, as in Qiskit's
Clifford; each qubit column (X part, Z part) and the phases are kept as integers, bit i for
row i, and every gate conjugates all rows at once (the update rules of Aaronson and
Gottesman).
"""
from __future__ import annotations

import math

import numpy as np
from qiskit.circuit import QuantumCircuit
from qiskit.quantum_info import Clifford

__all__ = ["block_clifford"]


class _Columns:
    def __init__(self, n: int):
        self.n = n
        self.all = (1 << (2 * n)) - 1
        self.x = [1 << q for q in range(n)]
        self.z = [1 << (n + q) for q in range(n)]
        self.r = 0

    def h(self, q):
        x, z = self.x[q], self.z[q]
        self.r ^= x & z
        self.x[q], self.z[q] = z, x

    def s(self, q):
        self.r ^= self.x[q] & self.z[q]
        self.z[q] ^= self.x[q]

    def sdg(self, q):
        self.r ^= self.x[q] & ~self.z[q] & self.all
        self.z[q] ^= self.x[q]

    def cx(self, a, b):
        xa, za, xb, zb = self.x[a], self.z[a], self.x[b], self.z[b]
        self.r ^= xa & zb & (xb ^ za ^ self.all)
        self.x[b] = xb ^ xa
        self.z[a] = za ^ zb

    def apply(self, name, params, qubits) -> bool:
        """Conjugates by one gate; False for a gate not handled here."""
        if name in ("rz", "p", "u1"):
            turns = round(float(params[0]) / (math.pi / 2))
            if abs(float(params[0]) - turns * math.pi / 2) > 1e-9:
                return False
            name = ("id", "s", "z", "sdg")[turns % 4]
        rule = _RULES.get(name)
        if rule is None:
            return False
        rule(self, *qubits)
        return True

    def clifford(self) -> Clifford:
        n = self.n
        table = np.zeros((2 * n, 2 * n + 1), dtype=bool)
        for q in range(n):
            table[:, q] = _bits(self.x[q], 2 * n)
            table[:, n + q] = _bits(self.z[q], 2 * n)
        table[:, 2 * n] = _bits(self.r, 2 * n)
        return Clifford(table, validate=False)


def _bits(value: int, count: int) -> np.ndarray:
    return np.array([(value >> i) & 1 for i in range(count)], dtype=bool)


def _x(t, q):
    t.r ^= t.z[q]


def _z(t, q):
    t.r ^= t.x[q]


def _y(t, q):
    t.r ^= t.x[q] ^ t.z[q]


def _sx(t, q):  # H S H
    t.h(q)
    t.s(q)
    t.h(q)


def _sxdg(t, q):
    t.h(q)
    t.sdg(q)
    t.h(q)


def _cz(t, a, b):
    t.h(b)
    t.cx(a, b)
    t.h(b)


def _cy(t, a, b):
    t.sdg(b)
    t.cx(a, b)
    t.s(b)


def _swap(t, a, b):
    t.cx(a, b)
    t.cx(b, a)
    t.cx(a, b)


_RULES = {"id": lambda t, q: None, "x": _x, "y": _y, "z": _z, "h": _Columns.h, "s": _Columns.s,
          "sdg": _Columns.sdg, "sx": _sx, "sxdg": _sxdg, "cx": _Columns.cx, "cz": _cz, "cy": _cy, "swap": _swap}


def block_clifford(num_qubits: int, gates) -> Clifford:
    """The Clifford of `gates`, (operation, qubit indices) pairs in circuit order; gates not
    handled by the rules go through Qiskit's own Clifford."""
    columns = _Columns(num_qubits)
    gates = list(gates)
    if all(columns.apply(op.name, op.params, qubits) for op, qubits in gates):
        return columns.clifford()
    circuit = QuantumCircuit(num_qubits)
    for op, qubits in gates:
        circuit.append(op, qubits)
    return Clifford(circuit)


_INVERSE_NAMES = {"s": "sdg", "sdg": "s", "sx": "sxdg", "sxdg": "sx"}


def _inverse_gate(name, params):
    if name in ("rz", "p", "u1"):
        return name, [-float(params[0])]
    return _INVERSE_NAMES.get(name, name), params


def rotation_paulis(num_qubits: int, gates, is_rotation) -> list[str] | None:
    """For each rotation of `gates` (on qubit q, after the Clifford gates C before it), the
    label of C^dag Z_q C ("" or "-" then letters, qubit 0 last); None when a Clifford gate is
    not handled here. One backward sweep: each rotation's Z_q enters as a row where it stands
    and is conjugated by the inverses of the gates before it."""
    gates = list(gates)
    rows = sum(1 for op, _ in gates if is_rotation(op))
    columns = _Columns(num_qubits)
    columns.all = (1 << rows) - 1
    columns.x = [0] * num_qubits
    columns.z = [0] * num_qubits
    k = rows
    for op, qubits in reversed(gates):
        if is_rotation(op):
            k -= 1
            columns.z[qubits[0]] |= 1 << k
            continue
        name, params = _inverse_gate(op.name, op.params)
        if not columns.apply(name, params, qubits):
            return None
    labels = []
    for k in range(rows):
        letters = []
        for q in reversed(range(num_qubits)):
            x, z = (columns.x[q] >> k) & 1, (columns.z[q] >> k) & 1
            letters.append("IXZY"[x + 2 * z])
        labels.append(("-" if (columns.r >> k) & 1 else "") + "".join(letters))
    return labels
