"""Independent checks of a compiled circuit against its input, for any compiler.

A compiled circuit acts on the device's qubits; virtual qubit v starts on physical qubit
`initial[v]` and ends on `final[v]`; every other qubit is an ancilla that starts in |0> and
may end in any state that does not depend on the input. The checks, strongest first:

- "operator": the full unitary of the compiled circuit on the qubits it uses, restricted to
  ancillas in |0>, equals the input's unitary, placed by `initial` and `final`, times one
  fixed ancilla state (global phase free). For inputs of at most OPERATOR_QUBITS qubits.
- "statevector": the same on random input states (Haar-random over the virtual qubits), for
  compiled circuits using at most STATEVECTOR_QUBITS qubits.
- "clifford": for Clifford inputs of any size: the images of every X and Z of the input,
  pulled back through the compiled circuit as Pauli sums, must be the right Paulis (see
  check_clifford): exact, like "operator".
- every result, whatever its size: only basis gates, every two-qubit gate on a coupling edge.

The arithmetic uses the gate matrices Qiskit gives (`simulate`, tested against Qiskit's
Operator); placement and permutation are handled here, so the compiler's own layout code is
never trusted.
"""
from __future__ import annotations

from dataclasses import dataclass

import numpy as np

OPERATOR_QUBITS = 10
STATEVECTOR_QUBITS = 18
TOLERANCE = 1e-6
SKIPPED = {"barrier", "delay"}


@dataclass
class Verdict:
    ok: bool
    method: str  # "operator", "statevector", "clifford" or "structure"
    detail: str = ""


class VerificationError(AssertionError):
    pass


def check_structure(circuit, edges, basis) -> None:
    allowed = set(basis) | SKIPPED
    edge_set = {frozenset(e) for e in edges}
    for inst in circuit.data:
        name = inst.operation.name
        if name not in allowed:
            raise VerificationError(f"gate {name} is not in the basis {sorted(basis)}")
        qubits = [circuit.find_bit(b).index for b in inst.qubits]
        if name in SKIPPED:
            continue
        if len(qubits) > 2:
            raise VerificationError(f"{name} acts on {len(qubits)} qubits")
        if len(qubits) == 2 and frozenset(qubits) not in edge_set:
            raise VerificationError(f"{name} on {tuple(qubits)}, which is not a coupling edge")


def check_maps(num_virtual: int, num_physical: int, initial, final) -> None:
    for name, mapping in (("initial", initial), ("final", final)):
        if len(mapping) != num_virtual or len(set(mapping)) != num_virtual or \
                not all(0 <= p < num_physical for p in mapping):
            raise VerificationError(f"the {name} layout {list(mapping)} is not an injection of "
                                    f"{num_virtual} qubits into {num_physical}")


def compact(circuit, keep: list[int]):
    """The circuit on the qubits `keep` only (qubit i of the result is keep[i])."""
    from qiskit import QuantumCircuit

    where = {p: i for i, p in enumerate(keep)}
    out = QuantumCircuit(len(keep), global_phase=circuit.global_phase)
    for inst in circuit.data:
        if inst.operation.name in SKIPPED:
            continue
        out.append(inst.operation, [where[circuit.find_bit(b).index] for b in inst.qubits])
    return out


def used_qubits(circuit, initial, final) -> list[int]:
    used = set(initial) | set(final)
    for inst in circuit.data:
        if inst.operation.name not in SKIPPED:
            used.update(circuit.find_bit(b).index for b in inst.qubits)
    return sorted(used)


def _virtual_first(tensor: np.ndarray, m: int, positions: list[int], batch: int = 0) -> np.ndarray:
    """Reshape a vector (or a batch of them along the last axis) over m qubits (Qiskit's
    order: qubit k is bit k) into a matrix (2**len(positions), rest[, batch]) whose row index
    has bit v equal to qubit positions[v]."""
    t = tensor.reshape([2] * m + ([batch] if batch else []))
    axes = [m - 1 - p for p in reversed(positions)]  # most significant virtual bit first
    rest = [a for a in range(m) if a not in axes]
    t = np.transpose(t, axes + rest + ([m] if batch else []))
    shape = (2 ** len(positions), 2 ** (m - len(positions))) + ((batch,) if batch else ())
    return t.reshape(shape)


def _placed(n: int, initial) -> np.ndarray:
    """For each basis state x of the input, the index of the state with bit v of x on qubit
    initial[v] and every other qubit in |0>."""
    xs = np.arange(2 ** n)
    out = np.zeros(2 ** n, dtype=np.int64)
    for v in range(n):
        out |= ((xs >> v) & 1) << initial[v]
    return out


def simulate(circuit, states: np.ndarray) -> np.ndarray:
    """The circuit applied to each column of `states` (2**m rows in Qiskit's order, qubit k
    being bit k of the row), with the gate matrices Qiskit gives. A CX is a row swap, every
    other gate a small matrix product; a run of one-qubit gates on a wire is multiplied out
    first."""
    from qiskit.quantum_info import Operator

    m, batch = circuit.num_qubits, states.shape[1]
    t = np.array(states, dtype=complex).reshape([2] * m + [batch])
    pending = {}

    def apply(matrix, qubits):
        nonlocal t
        axes = [m - 1 - q for q in reversed(qubits)]  # most significant first, as in Qiskit's matrices
        moved = np.moveaxis(t, axes, range(len(axes)))
        shape = moved.shape
        moved = (matrix @ moved.reshape(2 ** len(axes), -1)).reshape(shape)
        t = np.moveaxis(moved, range(len(axes)), axes)

    def flush(q):
        if q in pending:
            apply(pending.pop(q), [q])

    for inst in circuit.data:
        op = inst.operation
        if op.name in SKIPPED:
            continue
        qubits = [circuit.find_bit(b).index for b in inst.qubits]
        if len(qubits) == 1:
            g = Operator(op).data
            pending[qubits[0]] = g @ pending[qubits[0]] if qubits[0] in pending else g
            continue
        for q in qubits:
            flush(q)
        if op.name == "cx" and not getattr(op, "condition", None):
            c, x = qubits
            zero, one = [slice(None)] * (m + 1), [slice(None)] * (m + 1)
            zero[m - 1 - c] = one[m - 1 - c] = 1
            zero[m - 1 - x], one[m - 1 - x] = 0, 1
            zero, one = tuple(zero), tuple(one)
            kept = t[zero].copy()
            t[zero] = t[one]
            t[one] = kept
        else:
            apply(Operator(op).data, qubits)
    for q in list(pending):
        flush(q)
    return t.reshape(2 ** m, batch) * np.exp(1j * float(circuit.global_phase))


def check_operator(original, small, initial, final, cache=None) -> None:
    n, m = original.num_qubits, small.num_qubits
    cache = {} if cache is None else cache
    if "operator" not in cache:
        cache["operator"] = simulate(original, np.eye(2 ** n))
    u = cache["operator"]
    # The columns with every ancilla in |0>: input basis state x puts bit v of x on initial[v].
    start = np.zeros((2 ** m, 2 ** n))
    start[_placed(n, initial), np.arange(2 ** n)] = 1
    w = _virtual_first(simulate(small, start), m, final, batch=2 ** n)  # (final bits, ancilla bits, input x)
    ancilla = np.einsum("yx,yox->o", u.conj(), w) / 2 ** n
    norm = np.linalg.norm(ancilla)
    if abs(norm - 1) > TOLERANCE:
        raise VerificationError(f"operator differs (overlap {norm:.6f})")
    err = np.max(np.abs(w - u[:, None, :] * ancilla[None, :, None]))
    if err > TOLERANCE:
        raise VerificationError(f"operator differs (largest entry error {err:.2e})")


def check_statevector(original, small, initial, final, trials: int = 2, seed: int = 7, cache=None) -> None:
    from qiskit.quantum_info import random_statevector

    n, m = original.num_qubits, small.num_qubits
    cache = {} if cache is None else cache
    for trial in range(trials):
        psi = random_statevector(2 ** n, seed=seed + trial)
        if ("state", trial) not in cache:
            cache[("state", trial)] = simulate(original, psi.data.reshape(-1, 1))[:, 0]
        expected = cache[("state", trial)]
        # The input on the initial qubits, every other qubit in |0>.
        full = np.zeros((2 ** m, 1), dtype=complex)
        full[_placed(n, initial), 0] = psi.data
        out = simulate(small, full)[:, 0]
        fidelity = np.linalg.norm(expected.conj() @ _virtual_first(out, m, final)) ** 2
        if fidelity < 1 - TOLERANCE:
            raise VerificationError(f"state differs on random input {trial} (fidelity {fidelity:.6f})")


def clifford_of(circuit):
    """The circuit's Clifford operator, or None if it is not a Clifford circuit. Rotations
    within 1e-9 of a multiple of pi/2 count as Clifford gates (compilers leave such angles)."""
    from qiskit import QuantumCircuit
    from qiskit.exceptions import QiskitError
    from qiskit.quantum_info import Clifford

    exact = QuantumCircuit(circuit.num_qubits)
    for inst in circuit.data:
        op, qubits = inst.operation, [circuit.find_bit(b).index for b in inst.qubits]
        if op.name in ("rz", "p", "u1") and not getattr(op.params[0], "parameters", None):
            k = float(op.params[0]) / (np.pi / 2)
            if abs(k - round(k)) > 1e-9:
                return None
            for _ in range(round(k) % 4):
                exact.s(qubits[0])
        elif op.name not in SKIPPED:
            exact.append(op, qubits)
    try:
        return Clifford(exact)
    except (QiskitError, TypeError, ValueError):
        return None


_PAULIS = [np.eye(2), np.array([[0, 1], [1, 0]]), np.array([[0, -1j], [1j, 0]]), np.diag([1.0, -1.0])]  # I X Y Z


def _local_pauli(codes) -> np.ndarray:
    """The matrix of the Pauli with codes[i] on the gate's qubit i (Qiskit's qubit order)."""
    out = np.eye(1)
    for c in codes:
        out = np.kron(_PAULIS[c], out)
    return out


def _conjugation_table(op, k: int) -> dict:
    """For each Pauli P on the gate's k qubits, g^dagger P g as {Pauli codes: coefficient}."""
    from itertools import product

    from qiskit.quantum_info import Operator

    g = Operator(op).data
    table = {}
    for codes in product(range(4), repeat=k):
        m = g.conj().T @ _local_pauli(codes) @ g
        terms = {}
        for out in product(range(4), repeat=k):
            c = np.trace(_local_pauli(out) @ m) / 2 ** k
            if abs(c) > 1e-12:
                terms[out] = c
        table[codes] = terms
    return table


def _pull_back(pauli: dict, gates, max_terms: int):
    """C^dagger P C for the circuit C given as [(table, qubits)], P as {codes bytes: coefficient};
    None when the sum grows past max_terms."""
    for table, qubits in reversed(gates):
        out = {}
        for codes, coeff in pauli.items():
            local = tuple(codes[q] for q in qubits)
            if not any(local):
                out[codes] = out.get(codes, 0) + coeff
                continue
            for new, c in table[local].items():
                changed = bytearray(codes)
                for q, v in zip(qubits, new):
                    changed[q] = v
                key = bytes(changed)
                out[key] = out.get(key, 0) + coeff * c
        pauli = {k: c for k, c in out.items() if abs(c) > 1e-9}
        if len(pauli) > max_terms:
            return None
    return pauli


def check_clifford(target, compiled, initial, final, max_terms: int = 256) -> bool:
    """For a Clifford input U: C maps |psi>|0> to (U|psi>) on the final qubits times a fixed
    ancilla state iff, for every virtual qubit v and P in {X, Z}, C^dagger (U P_v U^dagger) C,
    with U P_v U^dagger placed on the final qubits, acts as P on initial[v] with ancillas in
    |0>: a single Pauli, coefficient +1, P on initial[v], I on the other initial qubits, I or Z
    on the ancillas. The compiled circuit may hold any one-qubit rotations (two-qubit block
    resynthesis leaves non-Clifford Euler angles that cancel), so its Paulis are pulled back
    as sums. False when a sum grows past max_terms (then nothing is decided)."""
    from qiskit.quantum_info import Pauli

    n, m = target.num_qubits, compiled.num_qubits
    tables, gates = {}, []
    for inst in compiled.data:
        op = inst.operation
        if op.name in SKIPPED:
            continue
        key = (op.name, tuple(float(p) for p in op.params))
        if key not in tables:
            tables[key] = _conjugation_table(op, op.num_qubits)
        gates.append((tables[key], [compiled.find_bit(b).index for b in inst.qubits]))
    code = {"I": 0, "X": 1, "Y": 2, "Z": 3}
    ancillas = [q for q in range(m) if q not in set(initial)]
    for v in range(n):
        for letter in "XZ":
            image = Pauli("I" * (n - 1 - v) + letter + "I" * v).evolve(target, frame="s")  # U P_v U^dagger
            label = image.to_label()
            sign = {"": 1, "-": -1, "i": 1j, "-i": -1j}[label[: len(label) - n]]
            codes = bytearray(m)
            for u, c in enumerate(reversed(label[len(label) - n:])):
                codes[final[u]] = code[c]
            back = _pull_back({bytes(codes): sign}, gates, max_terms)
            if back is None:
                return False
            want = bytearray(m)
            want[initial[v]] = code[letter]
            good = len(back) == 1
            if good:
                (got, coeff), = back.items()
                rest = bytearray(got)
                for a in ancillas:
                    good &= rest[a] in (0, 3)
                    rest[a] = 0
                good &= bytes(rest) == bytes(want) and abs(coeff - 1) < TOLERANCE
            if not good:
                raise VerificationError(f"Clifford differs: {letter} on virtual qubit {v} is not carried to "
                                        f"{letter} on its final qubit")
    return True


def verify(original, compiled, initial, final, edges, basis, cache=None) -> Verdict:
    """Raises VerificationError on any fault; else says how strongly the result was checked.
    `cache`, a dict kept per input circuit, saves simulating the input again for the next
    result of the same input."""
    n, num_physical = original.num_qubits, compiled.num_qubits
    check_maps(n, num_physical, initial, final)
    check_structure(compiled, edges, basis)
    used = used_qubits(compiled, initial, final)
    where = {p: i for i, p in enumerate(used)}
    small_initial, small_final = [where[p] for p in initial], [where[p] for p in final]
    if n <= OPERATOR_QUBITS and len(used) <= OPERATOR_QUBITS:
        check_operator(original, compact(compiled, used), small_initial, small_final, cache)
        return Verdict(True, "operator")
    if len(used) <= STATEVECTOR_QUBITS:
        check_statevector(original, compact(compiled, used), small_initial, small_final, cache=cache)
        return Verdict(True, "statevector")
    target = clifford_of(original)
    if target is not None and check_clifford(target, compact(compiled, used), small_initial, small_final):
        return Verdict(True, "clifford")
    return Verdict(True, "structure", f"{len(used)} qubits used: too many to simulate")
