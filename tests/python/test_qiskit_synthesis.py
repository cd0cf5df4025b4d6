"""The high-level-synthesis plugins on physical qubits and before layout, checked by tableau
equality, GF(2) matrices, permutation operators and Operator equivalence."""
import sys
from pathlib import Path

import pytest

pytest.importorskip("qiskit")
import numpy as np  # noqa: E402
from qiskit.circuit import QuantumCircuit  # noqa: E402
from qiskit.circuit.library import LinearFunction, PauliEvolutionGate, PermutationGate  # noqa: E402
from qiskit.quantum_info import Clifford, Operator, SparsePauliOp, random_clifford  # noqa: E402
from qiskit.synthesis.linear import random_invertible_binary_matrix  # noqa: E402
from qiskit.transpiler import CouplingMap  # noqa: E402
from qiskit.transpiler.passes import HighLevelSynthesis, HLSConfig  # noqa: E402

try:
    import vestrel_qiskit  # noqa: F401
except ImportError:
    sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "python"))
from vestrel_qiskit import models  # noqa: E402
from vestrel_qiskit.synthesis import (  # noqa: E402
    CliffordSynthesisPlugin,
    LinearFunctionSynthesisPlugin,
    PauliEvolutionSynthesisPlugin,
    PermutationSynthesisPlugin,
)

HEAVY_HEX = CouplingMap.from_heavy_hex(3)  # 19 qubits


def connected_qubits(cmap, k, start=0):
    """k qubits of cmap grown breadth-first, in a scrambled order."""
    graph = cmap.graph.to_undirected()
    seen, frontier = [start], [start]
    while frontier and len(seen) < k:
        v = frontier.pop(0)
        for w in sorted(graph.neighbors(v)):
            if w not in seen and len(seen) < k:
                seen.append(w)
                frontier.append(w)
    return list(np.random.default_rng(k).permutation(seen))


def on_edges(circuit, qubits, cmap):
    edges = {tuple(e) for e in cmap.get_edges()} | {tuple(e[::-1]) for e in cmap.get_edges()}
    for inst in circuit.data:
        if inst.operation.num_qubits == 2:
            a, b = (qubits[circuit.find_bit(q).index] for q in inst.qubits)
            if (a, b) not in edges:
                return False
    return True


@pytest.mark.parametrize("k", [3, 5, 7, 9])
def test_clifford_on_physical_qubits(k):
    qubits = connected_qubits(HEAVY_HEX, k, start=4)
    u = random_clifford(k, seed=k)
    circuit = CliffordSynthesisPlugin().run(u, coupling_map=HEAVY_HEX, qubits=qubits)
    assert circuit is not None
    assert Clifford(circuit) == u
    assert on_edges(circuit, qubits, HEAVY_HEX)


@pytest.mark.parametrize("k", [3, 6, 9])
def test_linear_function_on_physical_qubits(k):
    qubits = connected_qubits(HEAVY_HEX, k, start=7)
    matrix = random_invertible_binary_matrix(k, seed=k)
    circuit = LinearFunctionSynthesisPlugin().run(LinearFunction(matrix), coupling_map=HEAVY_HEX, qubits=qubits)
    assert Clifford(circuit) == Clifford(LinearFunction(matrix))  # CX, or a Clifford model's
    assert on_edges(circuit, qubits, HEAVY_HEX)


@pytest.mark.parametrize("pattern", [[7, 6, 5, 4, 3, 2, 1, 0], [2, 0, 1], [1, 3, 0, 5, 4, 2]])
def test_permutation_on_physical_qubits(pattern):
    line = CouplingMap.from_line(12)
    qubits = [9, 8, 7, 6, 5, 4, 3, 2][: len(pattern)][::-1]
    circuit = PermutationSynthesisPlugin().run(PermutationGate(pattern), coupling_map=line, qubits=qubits)
    assert Operator(circuit).equiv(Operator(PermutationGate(pattern)))
    assert on_edges(circuit, qubits, line)


def test_pauli_evolution_on_physical_qubits_follows_the_product_formula():
    hamiltonian = SparsePauliOp(["XXIZII", "ZZZIIY", "YIXZXI", "IIZZZZ", "XIIIIX"], [0.3, 0.2, -0.5, 0.1, 0.7])
    gate = PauliEvolutionGate(hamiltonian, 0.7)
    qubits = connected_qubits(HEAVY_HEX, 6, start=2)
    circuit = PauliEvolutionSynthesisPlugin().run(gate, coupling_map=HEAVY_HEX, qubits=qubits)
    assert circuit is not None
    assert Operator(circuit).equiv(Operator(gate.definition))  # the Lie-Trotter product
    assert on_edges(circuit, qubits, HEAVY_HEX)


def test_nothing_fits_gives_none():
    line = CouplingMap.from_line(10)
    u = random_clifford(3, seed=1)
    assert CliffordSynthesisPlugin().run(u, coupling_map=line, qubits=[0, 2, 4]) is None  # no edges
    assert CliffordSynthesisPlugin().run(random_clifford(2, seed=1), coupling_map=line, qubits=[0, 1]) is None
    assert CliffordSynthesisPlugin().run(random_clifford(10, seed=1), coupling_map=line, qubits=range(10)) is None
    star = CouplingMap([(0, 1), (0, 2), (0, 3), (0, 4)])  # degree 4: no 5-qubit model tree
    assert CliffordSynthesisPlugin().run(random_clifford(5, seed=1), coupling_map=star, qubits=range(5)) is None
    singular = np.ones((3, 3), dtype=bool)
    assert LinearFunctionSynthesisPlugin().run(LinearFunction(singular, validate_input=False)) is None
    assert PermutationSynthesisPlugin().run(random_clifford(3, seed=1)) is None


def test_service_failure_gives_none(monkeypatch):
    class Failing:
        def run(self, *args):
            raise RuntimeError("No solution found in 10 clifford synthesis runs.")

    monkeypatch.setitem(models._services, models.CLIFFORD, Failing())
    qubits = connected_qubits(HEAVY_HEX, 5)
    assert CliffordSynthesisPlugin().run(random_clifford(5, seed=2), coupling_map=HEAVY_HEX, qubits=qubits) is None


def test_before_layout_is_correct_or_defers_to_qiskit():
    u = random_clifford(6, seed=4)
    circuit = CliffordSynthesisPlugin().run(u)
    assert circuit is None or Clifford(circuit) == u
    matrix = random_invertible_binary_matrix(5, seed=4)
    circuit = LinearFunctionSynthesisPlugin().run(LinearFunction(matrix))
    assert circuit is None or (LinearFunction(circuit).linear == matrix).all()
    # a tie with Qiskit's own synthesis leaves the choice to Qiskit
    chain = QuantumCircuit(3)
    chain.cx(0, 1)
    chain.cx(1, 2)
    assert LinearFunctionSynthesisPlugin().run(LinearFunction(chain)) is None
    assert PermutationSynthesisPlugin().run(PermutationGate([0, 1, 2])).size() == 0


def test_plugins_by_name_through_high_level_synthesis():
    from qiskit.transpiler.passes.synthesis.plugin import HighLevelSynthesisPluginManager

    manager = HighLevelSynthesisPluginManager()
    names = {"clifford": CliffordSynthesisPlugin, "linear_function": LinearFunctionSynthesisPlugin,
             "permutation": PermutationSynthesisPlugin, "PauliEvolution": PauliEvolutionSynthesisPlugin}
    if "vestrel" not in manager.method_names("clifford"):
        pytest.skip("entry points not installed")
    for op_name, cls in names.items():
        assert isinstance(manager.method(op_name, "vestrel"), cls)
    line = CouplingMap.from_line(10)
    qc = QuantumCircuit(10)
    u = random_clifford(4, seed=7)
    qc.append(u, [3, 4, 5, 6])
    qc.append(LinearFunction(random_invertible_binary_matrix(5, seed=3)), [0, 1, 2, 3, 4])
    qc.append(PermutationGate([2, 0, 1]), [7, 8, 9])
    qc.append(PauliEvolutionGate(SparsePauliOp(["XXZZ", "ZZXX"], [0.4, -0.2]), 0.5), [5, 6, 7, 8])
    config = HLSConfig(clifford=["vestrel"], linear_function=["vestrel"], permutation=["vestrel"],
                       PauliEvolution=["vestrel"])
    out = HighLevelSynthesis(hls_config=config, coupling_map=line, use_qubit_indices=True, basis_gates=None,
                             equivalence_library=None)(qc)
    assert Operator(out).equiv(Operator(qc))
    assert on_edges(out, list(range(10)), line)
