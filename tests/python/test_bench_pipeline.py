"""The end-to-end benchmark's own safety nets (bench/pipeline): the verifier must catch a
wrong result at every strength, the pytket results must be mapped back right, and the fixed
set must refuse a circuit that no longer matches its hash."""
import json
import math
import pathlib
import sys

import pytest

pytest.importorskip("qiskit")
from qiskit import QuantumCircuit  # noqa: E402

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "bench" / "pipeline"))
import verify  # noqa: E402

LINE4 = [(0, 1), (1, 2), (2, 3)]
BASIS = ("cx", "rz", "sx", "x")


def fixture_circuits(clifford: bool):
    """A 3-qubit input and a hand compilation onto the line 0-1-2-3: virtual qubits 0, 1, 2
    start on physical 1, 2, 0 (qubit 3 is an ancilla); a SWAP between physical 1 and 2 moves
    virtual 0 to 2 and virtual 1 to 1."""
    angle = math.pi / 2 if clifford else 0.7
    qc = QuantumCircuit(3)
    qc.h(0)
    qc.cx(0, 2)
    qc.rz(angle, 2)
    qc.cx(0, 1)
    out = QuantumCircuit(4)
    out.rz(math.pi / 2, 1)  # H = rz(pi/2) sx rz(pi/2)
    out.sx(1)
    out.rz(math.pi / 2, 1)
    out.cx(1, 0)
    out.rz(angle, 0)
    for a, b in ((1, 2), (2, 1), (1, 2)):  # SWAP(1, 2)
        out.cx(a, b)
    out.cx(2, 1)
    return qc, out, [1, 2, 0], [2, 1, 0]


@pytest.fixture
def tier(monkeypatch):
    """Forces one strength of check by lowering the limits of the stronger ones."""
    def force(name):
        if name != "operator":
            monkeypatch.setattr(verify, "OPERATOR_QUBITS", 0)
        if name == "clifford":
            monkeypatch.setattr(verify, "STATEVECTOR_QUBITS", 0)
    return force


@pytest.mark.parametrize("method", ["operator", "statevector", "clifford"])
def test_each_check_accepts_the_right_maps_and_catches_wrong_ones(tier, method):
    tier(method)
    qc, out, initial, final = fixture_circuits(clifford=method == "clifford")
    assert verify.verify(qc, out, initial, final, LINE4, BASIS).method == method
    wrong = [
        (initial, [1, 2, 0]),   # the SWAP forgotten: final taken for the initial layout
        ([2, 1, 0], final),     # initial layout permuted
        (initial, [2, 1, 3]),   # virtual qubit 2 claimed on the ancilla
    ]
    for bad_initial, bad_final in wrong:
        with pytest.raises(verify.VerificationError):
            verify.verify(qc, out, bad_initial, bad_final, LINE4, BASIS)
    broken = out.copy()
    broken.rz(0.1 if method != "clifford" else math.pi / 2, 2)  # a changed phase on virtual 0
    with pytest.raises(verify.VerificationError):
        verify.verify(qc, broken, initial, final, LINE4, BASIS)


def test_clifford_check_takes_non_clifford_angles_that_cancel(tier):
    """Two-qubit resynthesis leaves Euler angles like 3pi/4 around a CX; the circuit is still
    the Clifford it should be, and a wrong angle is still caught."""
    tier("clifford")
    qc = QuantumCircuit(2)
    qc.cx(0, 1)
    for second, ok in ((-0.3, True), (0.3, False)):
        out = QuantumCircuit(2)
        out.rz(0.3, 0)
        out.cx(0, 1)
        out.rz(second, 0)
        if ok:
            assert verify.verify(qc, out, [0, 1], [0, 1], [(0, 1)], BASIS).method == "clifford"
        else:
            with pytest.raises(verify.VerificationError):
                verify.verify(qc, out, [0, 1], [0, 1], [(0, 1)], BASIS)


def test_structure_faults_are_caught():
    qc, out, initial, final = fixture_circuits(clifford=False)
    off_map = out.copy()
    off_map.cx(0, 3)
    not_basis = out.copy()
    not_basis.h(3)
    for circuit in (off_map, not_basis):
        with pytest.raises(verify.VerificationError):
            verify.verify(qc, circuit, initial, final, LINE4, BASIS)
    with pytest.raises(verify.VerificationError):
        verify.verify(qc, out, [1, 1, 0], final, LINE4, BASIS)  # not an injection


def test_pytket_results_are_mapped_back_right():
    """pytket sorts qubits by register name and leaves SWAPs as implicit wire swaps; both must
    be undone before the check, which must then pass."""
    pytest.importorskip("pytket.extensions.qiskit")
    from qiskit import QuantumRegister

    import pipelines

    b, a = QuantumRegister(2, "b"), QuantumRegister(3, "a")
    qc = QuantumCircuit(b, a)
    qc.h(0)
    qc.cx(0, 4)
    qc.swap(1, 3)
    qc.rz(0.4, 3)
    qc.cx(2, 0)
    qc.swap(0, 2)
    qc.cx(4, 1)
    line = [(i, i + 1) for i in range(5)]
    compiled = pipelines.pytket_default(qc, 6, line)
    assert verify.verify(qc, compiled.circuit, compiled.initial, compiled.final, line, BASIS).method == "operator"


def test_the_set_refuses_a_circuit_that_changed(tmp_path):
    pytest.importorskip("mqt.bench")
    import benchmark_set

    entries = benchmark_set.entries()
    small = min(entries, key=lambda e: e["two_qubit_gates"])
    assert benchmark_set.load(small).num_qubits == small["qubits"]
    with pytest.raises(benchmark_set.SetMismatch):
        benchmark_set.load(dict(small, sha256="0" * 64))
    with pytest.raises(benchmark_set.SetMismatch):
        benchmark_set.load(dict(small, args={"seed": 11}) if small["family"] == "graphstate"
                           else dict(small, size=small["size"] + 1))
    assert len({(e["family"], e["size"], e["device"]) for e in entries}) == len(entries)
    json.dumps(entries)


def test_simulate_agrees_with_qiskit_operator():
    import numpy as np
    from qiskit.circuit.random import random_circuit
    from qiskit.quantum_info import Operator

    qc = random_circuit(4, 12, max_operands=2, seed=3)
    qc.global_phase = 0.4
    assert np.allclose(verify.simulate(qc, np.eye(16)), Operator(qc).data)
