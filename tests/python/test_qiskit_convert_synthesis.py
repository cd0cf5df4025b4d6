"""The synthesis conventions of vestrel_qiskit.convert, checked against Qiskit's own tableau,
linear-function and operator algebra (no service involved)."""
import sys
from pathlib import Path

import pytest

pytest.importorskip("qiskit")
import numpy as np  # noqa: E402
from qiskit.circuit import QuantumCircuit  # noqa: E402
from qiskit.circuit.library import LinearFunction, PauliEvolutionGate, PermutationGate  # noqa: E402
from qiskit.quantum_info import Clifford, Operator, Pauli, SparsePauliOp, random_clifford  # noqa: E402

try:
    import vestrel_qiskit  # noqa: F401
except ImportError:  # source tree without the installed package
    sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "python"))
from vestrel_qiskit import convert  # noqa: E402

MAPPINGS = [(0, 1, 2), (2, 0, 1), (1, 2, 0, 3), (3, 1, 0, 2)]


def relabelled(circuit, mapping):
    """The circuit seen with model qubit i standing for circuit qubit mapping[i]."""
    inverse = {q: i for i, q in enumerate(mapping)}
    out = QuantumCircuit(circuit.num_qubits)
    for inst in circuit.data:
        out.append(inst.operation, [inverse[circuit.find_bit(q).index] for q in inst.qubits])
    return out


def random_clifford_rz(n, length, seed):
    rng = np.random.default_rng(seed)
    qc = QuantumCircuit(n)
    for _ in range(length):
        kind = rng.integers(5)
        q = int(rng.integers(n))
        if kind == 0:
            qc.h(q)
        elif kind == 1:
            qc.s(q)
        elif kind == 2:
            qc.rz(float(rng.normal()), q)
        else:
            a, b = (int(x) for x in rng.choice(n, 2, replace=False))
            qc.cx(a, b)
    return qc


def test_cell_codes_of_known_gates_and_round_trip():
    cx = QuantumCircuit(3)
    cx.cx(0, 1)
    assert convert.clifford_to_cells(Clifford(cx)) == [9, 1, 0, 8, 9, 0, 0, 0, 9]
    h = QuantumCircuit(1)
    h.h(0)
    s = QuantumCircuit(1)
    s.s(0)
    assert convert.clifford_to_cells(Clifford(h)) == [6]
    assert convert.clifford_to_cells(Clifford(s)) == [11]
    for seed in range(5):
        u = random_clifford(5, seed=seed)
        back = convert.cells_to_clifford(convert.clifford_to_cells(u))
        assert (back.symplectic_matrix == u.symplectic_matrix).all()
    with pytest.raises(ValueError):
        convert.cells_to_clifford([9, 0, 0])
    with pytest.raises(ValueError):
        convert.cells_to_clifford([16])


def test_clifford_gates_reduce_the_operator():
    # gates that reduce U to the identity, applied after U: U = their inverses, reversed
    gates = [("h", (0, 0), (0, 0)), ("s", (1, 0), (0, 0)), ("cx", (0, 1), (0, 0)), ("sx", (2, 0), (0, 0))]
    circuit = convert.clifford_gates_to_circuit(gates, 3)
    reducer = QuantumCircuit(3)
    reducer.h(0)
    reducer.s(1)
    reducer.cx(0, 1)
    reducer.sx(2)
    assert Clifford(circuit.compose(reducer)) == Clifford(QuantumCircuit(3))
    mapped = convert.clifford_gates_to_circuit([("cx", (0, 1), (0, 0))], 3, mapping=(2, 0, 1))
    assert [tuple(mapped.find_bit(q).index for q in i.qubits) for i in mapped.data] == [(2, 0)]
    with pytest.raises(ValueError):
        convert.clifford_gates_to_circuit([("rz", (0, 0), (0, 0))], 1)


def test_pauli_correction_restores_phases():
    for seed in range(5):
        u = random_clifford(4, seed=seed)
        stripped = QuantumCircuit(4)
        for inst in u.to_circuit().data:
            if inst.operation.name not in ("x", "y", "z"):
                stripped.append(inst)
        assert Clifford(convert.append_pauli_correction(stripped, u)) == u
    with pytest.raises(ValueError):
        convert.append_pauli_correction(QuantumCircuit(2), random_clifford(2, seed=9))


@pytest.mark.parametrize("mapping", MAPPINGS)
def test_relabelling_matches_the_relabelled_circuit(mapping):
    n = len(mapping)
    u = random_clifford(n, seed=n)
    circuit = u.to_circuit()
    model = relabelled(circuit, mapping)
    cells = convert.clifford_to_cells(u)
    assert convert.permute_cells(cells, mapping) == convert.clifford_to_cells(Clifford(model))
    matrix = LinearFunction(circuit_of_cx(n, seed=n)).linear
    model_lf = LinearFunction(relabelled(circuit_of_cx(n, seed=n), mapping)).linear
    assert (convert.permute_matrix(matrix, mapping) == model_lf).all()
    pattern = list(np.random.default_rng(n).permutation(n))
    gate_circuit = QuantumCircuit(n)
    gate_circuit.append(PermutationGate(pattern), range(n))
    model_pattern = convert.permute_pattern(pattern, mapping)
    expect = QuantumCircuit(n)
    expect.append(PermutationGate(model_pattern), range(n))
    assert Operator(relabelled(gate_circuit.decompose(), mapping)).equiv(Operator(expect))
    label = "-" + "XYZI"[:n]
    assert convert.relabel_pauli(label, mapping) == "-" + Pauli(label[1:]).apply_layout(
        [mapping.index(q) for q in range(n)]).to_label()[-n:]
    tableau, *_ = convert.pauli_network_from_circuit(circuit)
    model_tableau, *_ = convert.pauli_network_from_circuit(model)
    assert convert.permute_pauli_tableau(tableau, mapping) == model_tableau


def circuit_of_cx(n, seed):
    rng = np.random.default_rng(seed)
    qc = QuantumCircuit(n)
    for _ in range(3 * n):
        a, b = (int(x) for x in rng.choice(n, 2, replace=False))
        qc.cx(a, b)
    return qc


def test_linear_pairs_replay_an_elimination():
    rng = np.random.default_rng(3)
    for _ in range(5):
        matrix = LinearFunction(circuit_of_cx(6, int(rng.integers(1000)))).linear.astype(np.uint8)
        work, pairs = matrix.copy(), []
        for col in range(6):  # Gauss-Jordan over GF(2), recording "add row c into row t"
            pivot = next(r for r in range(col, 6) if work[r, col])
            if pivot != col:
                work[col] ^= work[pivot]
                pairs.append((pivot, col))
            for r in range(6):
                if r != col and work[r, col]:
                    work[r] ^= work[col]
                    pairs.append((col, r))
        assert (work == np.eye(6, dtype=np.uint8)).all()
        circuit = convert.linear_pairs_to_circuit(pairs, 6)
        assert (LinearFunction(circuit).linear == matrix).all()
        assert convert.linear_to_rows(matrix) == matrix.ravel().tolist()


def test_swaps_leave_token_pattern_i_on_position_i():
    swaps = [(0, 1), (1, 2), (3, 2)]
    arrangement = list(range(4))
    for a, b in swaps:
        arrangement[a], arrangement[b] = arrangement[b], arrangement[a]
    circuit = convert.swaps_to_circuit(swaps, 4)
    assert Operator(circuit).equiv(Operator(PermutationGate(arrangement)))


def test_pauli_network_input_describes_the_circuit():
    for seed in range(4):
        circuit = random_clifford_rz(4, 30, seed)
        tableau, labels, angles, clifford = convert.pauli_network_from_circuit(circuit)
        rebuilt = QuantumCircuit(4)
        for label, angle in zip(labels, angles):
            sign = -1.0 if label.startswith("-") else 1.0
            rebuilt.append(PauliEvolutionGate(SparsePauliOp(label.lstrip("-"), sign), angle / 2), range(4))
        rebuilt.compose(clifford.to_circuit(), inplace=True)
        assert Operator(rebuilt).equiv(Operator(circuit))
        n = 4
        matrix = np.frombuffer(tableau, dtype=np.uint8).reshape(2 * n, 2 * n)
        for j in range(2 * n):
            letter = "X" if j < n else "Z"
            q = j % n
            p = Pauli("I" * (n - 1 - q) + letter + "I" * q).evolve(clifford, frame="h")
            assert (matrix[:n, j] == p.x).all() and (matrix[n:, j] == p.z).all()
    with pytest.raises(ValueError):
        convert.pauli_label(Pauli("iX"))


def test_pauli_gates_orientation_and_signs():
    theta = 0.37
    # ("cx", (1, 0)) does x[1] ^= x[0], z[0] ^= z[1]: Qiskit's CX with control 0, target 1;
    # it turns -ZZ into -Z on qubit 1, emitted with sign -1.
    gates = [("cx", (1, 0), (0, 0)), ("rz", (1, 0), (0, -1)), ("cx", (1, 0), (0, 0))]
    circuit, clifford_part = convert.pauli_gates_to_circuit(gates, [theta], 2)
    expect = PauliEvolutionGate(SparsePauliOp("ZZ", -1.0), theta / 2)
    assert Operator(circuit).equiv(Operator(expect))
    assert clifford_part == Clifford(QuantumCircuit(2))
    gates = [("h", (0, 0), (0, 0)), ("sx", (1, 0), (0, 0)), ("rx", (0, 0), (0, 1)), ("ry", (1, 0), (1, 1))]
    circuit, _ = convert.pauli_gates_to_circuit(gates, [0.1, 0.2], 2)
    expect = QuantumCircuit(2)
    expect.h(0)
    expect.sx(1)
    expect.rx(0.1, 0)
    expect.ry(0.2, 1)
    assert Operator(circuit).equiv(Operator(expect))


def test_fast_tableau_agrees_with_qiskit():
    # The bit-column simulation against Qiskit's Clifford, and its rotation frames against
    # operators, on random gates of every handled kind (quarter-turn rz and p included).
    import math

    from vestrel_qiskit.tableau import block_clifford, rotation_paulis

    def rotation(op):
        return op.name == "rz" and abs(math.remainder(float(op.params[0]), math.pi / 2)) > 1e-9

    rng = np.random.default_rng(5)
    one, two = ["id", "x", "y", "z", "h", "s", "sdg", "sx", "sxdg"], ["cx", "cz", "cy", "swap"]
    for _ in range(40):
        n = int(rng.integers(1, 6))
        qc = QuantumCircuit(n)
        for _ in range(30):
            kind = rng.integers(5)
            if kind == 0 and n > 1:
                a, b = (int(x) for x in rng.choice(n, 2, replace=False))
                getattr(qc, two[rng.integers(4)])(a, b)
            elif kind == 1:
                getattr(qc, ("rz", "p")[rng.integers(2)])(float(rng.integers(-5, 6)) * math.pi / 2, int(rng.integers(n)))
            elif kind == 2:
                qc.rz(float(rng.normal()), int(rng.integers(n)))
            else:
                getattr(qc, one[rng.integers(len(one))])(int(rng.integers(n)))
        gates = [(i.operation, [qc.find_bit(q).index for q in i.qubits]) for i in qc.data]
        before, expected = QuantumCircuit(n), []
        for op, qs in gates:
            if rotation(op):
                u = Operator(before)
                expected.append(u.adjoint() @ Operator(Pauli("I" * (n - 1 - qs[0]) + "Z" + "I" * qs[0])) @ u)
            else:
                before.append(op, qs)
        assert block_clifford(n, [(op, qs) for op, qs in gates if not rotation(op)]) == Clifford(before)
        labels = rotation_paulis(n, gates, rotation)
        assert len(labels) == len(expected)
        for label, frame in zip(labels, expected):
            assert np.allclose(Operator(Pauli(label)).data, frame.data)
