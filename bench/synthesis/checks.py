"""Independent checks of synthesized circuits, written from the meaning of each result and
not from the module's code: each raises AssertionError with the reason when a result is
wrong. Shared by the benchmark and the demonstration."""
from __future__ import annotations

import numpy as np


def two_qubit_depth(pairs) -> int:
    """Depth of a list of two-qubit gates (one layer per gate on a common qubit)."""
    level: dict[int, int] = {}
    for a, b in pairs:
        d = max(level.get(a, 0), level.get(b, 0)) + 1
        level[a] = level[b] = d
    return max(level.values(), default=0)


def _on_edges(pairs, edges, what):
    allowed = {frozenset(e) for e in edges}
    for a, b in pairs:
        assert frozenset((a, b)) in allowed, f"{what} on ({a}, {b}) is not on the coupling map"


def check_permutation(perm, swaps, edges) -> None:
    """The SWAPs, applied to positions 0..n-1 holding tokens 0..n-1, leave token perm[i]
    on position i, using couplings only."""
    _on_edges(swaps, edges, "SWAP")
    arrangement = list(range(len(perm)))
    for a, b in swaps:
        arrangement[a], arrangement[b] = arrangement[b], arrangement[a]
    assert arrangement == list(perm), "the SWAPs do not realise the permutation"


def check_linear_function(matrix: np.ndarray, ops, edges) -> None:
    """The row operations (control, target): row target ^= row control, applied to the
    matrix in order, reach the identity, using couplings only."""
    _on_edges(ops, edges, "CX")
    work = matrix.astype(np.uint8).copy()
    for c, t in ops:
        work[t] ^= work[c]
    assert (work == np.eye(len(work), dtype=np.uint8)).all(), "the row operations do not reach the identity"


def clifford_cells(clifford) -> list[int]:
    """Cell codes of a Qiskit Clifford, row-major: bits 0/1 = X/Z part of the image of X_r
    on qubit c, bits 2/3 = X/Z part of the image of Z_r."""
    n = clifford.num_qubits
    cells = (clifford.destab_x.astype(int) | (clifford.destab_z.astype(int) << 1)
             | (clifford.stab_x.astype(int) << 2) | (clifford.stab_z.astype(int) << 3))
    return [int(v) for v in cells.reshape(n * n)]


def check_clifford(target, gates, edges) -> None:
    """The gates ("h", "s", "sx", "cx" as in Qiskit) reduce the target Clifford to the
    identity up to Pauli phases: the product of the two symplectic matrices over GF(2) is
    the identity. CX gates use couplings only."""
    from qiskit import QuantumCircuit
    from qiskit.quantum_info import Clifford

    n = target.num_qubits
    qc = QuantumCircuit(n)
    for name, (a, b), _ in gates:
        if name == "cx":
            _on_edges([(a, b)], edges, "CX")
            qc.cx(a, b)
        else:
            getattr(qc, name)(a)
    product = (target.symplectic_matrix.astype(int) @ Clifford(qc).symplectic_matrix.astype(int)) % 2
    assert (product == np.eye(2 * n, dtype=int)).all(), "the gates do not reduce the Clifford to the identity"


def pauli_tableau(clifford) -> bytes:
    """The 2n x 2n tableau PauliSynthesis reads (row q: X components of qubit q, row n + q:
    Z components), row-major: the transpose of Qiskit's symplectic matrix."""
    return clifford.symplectic_matrix.T.astype(np.uint8).tobytes()


def _pauli_bits(label: str, n: int) -> np.ndarray:
    letters = label.lstrip("+-ij1")[::-1]  # letter q belongs to qubit q
    v = np.zeros(2 * n, np.uint8)
    for q, c in enumerate(letters):
        v[q] = c in "XY"
        v[n + q] = c in "YZ"
    return v


def _anticommute(u: np.ndarray, v: np.ndarray, n: int) -> bool:
    return bool((int(u[:n] @ v[n:]) + int(u[n:] @ v[:n])) % 2)


AXIS = {"rx": (1, 0), "ry": (1, 1), "rz": (0, 1)}


def check_pauli_network(tableau: bytes, labels, gates, edges) -> None:
    """Replays the circuit on the network over GF(2): every Clifford gate conjugates the
    Clifford part and every rotation column ("cx" (a, b) adds X bits of b into a and Z bits
    of a into b, i.e. a CX with control b and target a); each rotation gate must find its
    rotation reduced to that single-qubit axis on that qubit, after every earlier rotation
    it anticommutes with; every rotation is emitted once, and the Clifford part ends as the
    identity. The sign of each rotation gate is checked with Qiskit's own conjugation: the
    input Pauli conjugated by the gates before it is (sign) times that single-qubit Pauli.
    CX gates use couplings only."""
    from qiskit import QuantumCircuit
    from qiskit.quantum_info import Pauli

    m = len(labels)
    side = int(round(len(tableau) ** 0.5))
    n = side // 2
    net = np.zeros((2 * n, 2 * n + m), np.uint8)
    net[:, :2 * n] = np.frombuffer(bytes(tableau), np.uint8).reshape(2 * n, 2 * n)
    for k, label in enumerate(labels):
        net[:, 2 * n + k] = _pauli_bits(label, n)
    original = net[:, 2 * n:].copy()
    emitted: list[int] = []
    prefix = QuantumCircuit(n)
    for name, (a, b), (k, sign) in gates:
        if name == "h":
            net[[a, n + a]] = net[[n + a, a]]
            prefix.h(a)
        elif name == "s":
            net[n + a] ^= net[a]
            prefix.s(a)
        elif name == "sx":
            net[a] ^= net[n + a]
            prefix.sx(a)
        elif name == "cx":
            _on_edges([(a, b)], edges, "CX")
            net[a] ^= net[b]
            net[n + b] ^= net[n + a]
            prefix.cx(b, a)
        else:
            assert name in AXIS, f"unknown gate {name}"
            assert 0 <= k < m and k not in emitted, f"rotation {k} emitted twice or out of range"
            column = net[:, 2 * n + k]
            support = {q for q in range(n) if column[q] or column[n + q]}
            assert support == {a} and (column[a], column[n + a]) == AXIS[name], \
                f"rotation {k} is not a single-qubit {name} on qubit {a} where it is emitted"
            for j in range(k):
                if j not in emitted and _anticommute(original[:, j], original[:, k], n):
                    raise AssertionError(f"rotation {k} emitted before rotation {j} that it anticommutes with")
            letters = ["I"] * n
            letters[n - 1 - a] = name[1].upper()
            assert Pauli(labels[k]).evolve(prefix, frame="s") == sign * Pauli("".join(letters)), \
                f"rotation {k} is emitted with the wrong sign {sign}"
            emitted.append(k)
    assert sorted(emitted) == list(range(m)), "not every rotation is emitted"
    assert (net[:, :2 * n] == np.eye(2 * n, dtype=np.uint8)).all(), "the Clifford part does not end as the identity"
