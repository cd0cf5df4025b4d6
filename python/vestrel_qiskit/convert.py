# --- synthesis conventions ---
#
# Clifford tableau cell codes. Cell (r, c) of an n-qubit tableau packs four bits of the
# binary symplectic matrix whose row r is the image of X_r and row n + r the image of Z_r
# (Qiskit's Clifford.symplectic_matrix):
#   bit 0: X part of image(X_r) on qubit c     bit 1: Z part of image(X_r) on qubit c
#   bit 2: X part of image(Z_r) on qubit c     bit 3: Z part of image(Z_r) on qubit c
# The identity has 9 on the diagonal. Phases are not represented.
#
# CliffordSynthesis returns gates g1..gm that, applied after the operator, give the
# identity (up to Paulis): the operator is g_m^-1 .. g_1^-1 in circuit order; its "cx" is
# (control, target). The Pauli frame is restored by comparing tableaus with phases.
#
# Linear functions: the n*n 0/1 matrix of Qiskit's LinearFunction (y = A x), row-major.
# Each result pair (c, t) adds row c into row t and the pairs reduce A to the identity,
# so A is the circuit of CX(c, t) in reversed order.
#
# Permutations: the SWAPs leave token pattern[i] on position i, which is Qiskit's
# PermutationGate(pattern); the SWAPs are the circuit in the order returned.
#
# Pauli networks: a 2n x 2n byte matrix, row q holding X components of qubit q and row n + q
# Z components; column j (j < n) is the Pauli G^dag X_j G and column n + j is G^dag Z_j G, for
# the Clifford G that acts after all rotations. Rotations are labels in Qiskit's order (the
# last letter is qubit 0) with a sign prefix "" or "-"; rotation k is exp(-i theta_k / 2 P_k)
# and the rotations act in list order, before G. The service conjugates every column by each
# gate it emits; its ("cx", (a, b)) does x[a] ^= x[b], z[b] ^= z[a], which is Qiskit's
# CX with control b and target a. An emitted (axis, (q, 0), (k, s)) is the rotation
# r<axis>(s * theta_k) on qubit q. The Clifford part has no phases either, so the circuit
# gets a Pauli correction at its end.

import numpy as np
from qiskit.circuit import QuantumCircuit
from qiskit.quantum_info import Clifford, Pauli
from qiskit.quantum_info.operators.symplectic.clifford_circuits import _prepend_operation


def clifford_to_cells(clifford: Clifford) -> list[int]:
    """The n*n cell codes, row-major, of a Qiskit Clifford (phases dropped)."""
    n = clifford.num_qubits
    m = np.asarray(clifford.symplectic_matrix, dtype=np.uint8)
    xx, xz, zx, zz = m[:n, :n], m[:n, n:], m[n:, :n], m[n:, n:]
    return (xx | (xz << 1) | (zx << 2) | (zz << 3)).astype(int).ravel().tolist()


def cells_to_clifford(cells) -> Clifford:
    """The Clifford (all phases +) of n*n cell codes; ValueError when the cells are not a
    symplectic matrix."""
    cells = np.asarray(list(cells), dtype=np.int64)
    n = int(round(len(cells) ** 0.5))
    if n * n != len(cells) or ((cells < 0) | (cells > 15)).any():
        raise ValueError("cell codes must be n*n integers in 0..15")
    c = cells.reshape(n, n)
    m = np.zeros((2 * n, 2 * n), dtype=bool)
    m[:n, :n], m[:n, n:] = c & 1, (c >> 1) & 1
    m[n:, :n], m[n:, n:] = (c >> 2) & 1, (c >> 3) & 1
    return Clifford(np.hstack([m, np.zeros((2 * n, 1), dtype=bool)]))


def permute_cells(cells, mapping) -> list[int]:
    """The cells seen with model qubit i standing for qubit mapping[i]."""
    n = len(mapping)
    return [cells[mapping[r] * n + mapping[c]] for r in range(n) for c in range(n)]


_INVERSE_1Q = {"h": "h", "s": "sdg", "sx": "sxdg"}


def clifford_gates_to_circuit(gates, num_qubits: int, mapping=None) -> QuantumCircuit:
    """The circuit of the operator that CliffordSynthesis reduced with `gates` (up to Paulis);
    mapping[i] is the circuit qubit of model qubit i (identity when None)."""
    qmap = mapping if mapping is not None else range(num_qubits)
    circuit = QuantumCircuit(num_qubits)
    for name, (a, b), _ in reversed(gates):
        if name == "cx":
            circuit.cx(qmap[a], qmap[b])
        elif name in _INVERSE_1Q:
            getattr(circuit, _INVERSE_1Q[name])(qmap[a])
        else:
            raise ValueError(f"unexpected gate {name!r} from Clifford synthesis")
    return circuit


def append_pauli_correction(circuit: QuantumCircuit, target: Clifford, clifford_part=None) -> QuantumCircuit:
    """Append the Pauli that makes the Clifford of `circuit` (or `clifford_part`, its
    Clifford gates) equal to `target` with phases; the binary parts must already agree."""
    have = Clifford(circuit) if clifford_part is None else clifford_part
    rest = have.adjoint().compose(target)  # circuit then rest == target
    if not (rest.symplectic_matrix == np.eye(2 * circuit.num_qubits, dtype=bool)).all():
        raise ValueError("the circuit does not match the Clifford up to Paulis")
    for q in range(circuit.num_qubits):
        flip_x, flip_z = bool(rest.destab_phase[q]), bool(rest.stab_phase[q])
        if flip_x and flip_z:
            circuit.y(q)
        elif flip_x:
            circuit.z(q)
        elif flip_z:
            circuit.x(q)
    return circuit


def linear_to_rows(matrix) -> list[int]:
    """The row-major 0/1 list of a square binary matrix (LinearFunction.linear)."""
    return np.asarray(matrix, dtype=np.uint8).astype(int).ravel().tolist()


def permute_matrix(matrix, mapping) -> np.ndarray:
    """The matrix seen with model qubit i standing for qubit mapping[i]."""
    m = np.asarray(matrix)
    idx = np.asarray(mapping)
    return m[np.ix_(idx, idx)]


def linear_pairs_to_circuit(pairs, num_qubits: int, mapping=None) -> QuantumCircuit:
    """The CX circuit of the matrix that LinearFunctionSynthesis reduced with `pairs`."""
    qmap = mapping if mapping is not None else range(num_qubits)
    circuit = QuantumCircuit(num_qubits)
    for c, t in reversed(pairs):
        circuit.cx(qmap[c], qmap[t])
    return circuit


def permute_pattern(pattern, mapping) -> list[int]:
    """The permutation pattern seen with model qubit i standing for qubit mapping[i]."""
    inverse = {q: i for i, q in enumerate(mapping)}
    return [inverse[pattern[q]] for q in mapping]


def swaps_to_circuit(swaps, num_qubits: int, mapping=None) -> QuantumCircuit:
    """The SWAP circuit of PermutationSynthesis's result."""
    qmap = mapping if mapping is not None else range(num_qubits)
    circuit = QuantumCircuit(num_qubits)
    for a, b in swaps:
        circuit.swap(qmap[a], qmap[b])
    return circuit


def pauli_label(pauli: Pauli) -> str:
    """The rotation label of a Hermitian Pauli: "" or "-" then letters, qubit 0 last."""
    label = pauli.to_label()
    if label.startswith(("i", "-i")):
        raise ValueError(f"rotation Pauli {label} is not Hermitian")
    return label


def pauli_network_tableau(clifford: Clifford, inverse: bool = False) -> bytes:
    """The tableau bytes of the Clifford G that acts after the rotations (or, with `inverse`,
    of the G whose adjoint `clifford` is)."""
    n = clifford.num_qubits
    adjoint = clifford if inverse else clifford.adjoint()
    # Row j of the adjoint's tableau is G^dag P_j G as (x | z); the service wants it as a column.
    return bytes(np.asarray(adjoint.symplectic_matrix, dtype=np.uint8).T.ravel().tolist()) if n else b""


def pauli_network_from_circuit(circuit: QuantumCircuit):
    """(tableau bytes, labels, angles, Clifford G) of a circuit of Clifford gates and
    rz/p/u1 rotations: the circuit equals the rotations in order, then G (up to global phase)."""
    n = circuit.num_qubits
    # D = (Clifford of the gates so far)^dag, kept by prepending inverses: rotation k on qubit q
    # is then D Z_q D^dag, the stabilizer row q of D, and D's own tableau is G's input form.
    d = Clifford(QuantumCircuit(n))
    labels, angles = [], []
    for instruction in circuit.data:
        op = instruction.operation
        qubits = [circuit.find_bit(q).index for q in instruction.qubits]
        if op.name in ("rz", "p", "u1"):
            q = qubits[0]
            labels.append(pauli_label(Pauli((d.stab_z[q], d.stab_x[q], 2 * int(d.stab_phase[q])))))
            angles.append(op.params[0])
        else:
            _prepend_operation(d, _inverse(op), qubits)
    return pauli_network_tableau(d, inverse=True), labels, angles, d.adjoint()


_INVERSES: dict = {}


def _inverse(op):
    if op.params:
        return op.inverse()
    if op.name not in _INVERSES:
        _INVERSES[op.name] = op.inverse()
    return _INVERSES[op.name]


def relabel_pauli(label: str, mapping) -> str:
    """The label seen with model qubit i standing for qubit mapping[i]."""
    sign = "-" if label.startswith("-") else ""
    letters = label.lstrip("-")
    n = len(letters)
    per_qubit = letters[::-1]
    return sign + "".join(per_qubit[mapping[i]] for i in range(n))[::-1]


def permute_pauli_tableau(tableau: bytes, mapping) -> bytes:
    """The tableau bytes seen with model qubit i standing for qubit mapping[i]."""
    n = len(mapping)
    idx = list(mapping) + [n + q for q in mapping]
    m = np.frombuffer(bytes(tableau), dtype=np.uint8).reshape(2 * n, 2 * n)
    return m[np.ix_(idx, idx)].tobytes()


_ROTATIONS = {"rx": "rx", "ry": "ry", "rz": "rz"}


def pauli_gates_to_circuit(gates, angles, num_qubits: int, mapping=None):
    """(circuit, Clifford of its Clifford gates) of PauliSynthesis's result; angles[k] is the
    angle of rotation k."""
    qmap = mapping if mapping is not None else range(num_qubits)
    circuit = QuantumCircuit(num_qubits)
    cliffords = QuantumCircuit(num_qubits)
    for name, (a, b), (k, sign) in gates:
        if name in _ROTATIONS:
            angle = angles[k]
            getattr(circuit, name)(-angle if sign < 0 else angle, qmap[a])
            continue
        target = circuit, cliffords
        for c in target:
            if name == "cx":
                c.cx(qmap[b], qmap[a])
            elif name in ("h", "s", "sx"):
                getattr(c, name)(qmap[a])
            else:
                raise ValueError(f"unexpected gate {name!r} from Pauli-network synthesis")
    return circuit, Clifford(cliffords)
