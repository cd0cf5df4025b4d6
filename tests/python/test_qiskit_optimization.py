"""The resynthesis pass and the optimization stage plugin on routed circuits of up to 10
qubits, checked by Operator equivalence, measurements kept, device edges, gate directions
and the target's basis."""
import sys
from pathlib import Path

import pytest

pytest.importorskip("qiskit")
import numpy as np  # noqa: E402
from qiskit.circuit import ClassicalRegister, QuantumCircuit, QuantumRegister  # noqa: E402
from qiskit.providers.fake_provider import GenericBackendV2  # noqa: E402
from qiskit.quantum_info import Operator  # noqa: E402
from qiskit.transpiler import CouplingMap, PassManager  # noqa: E402
from qiskit.transpiler.passes import CheckGateDirection, CheckMap, GatesInBasis  # noqa: E402
from qiskit.transpiler.passmanager_config import PassManagerConfig  # noqa: E402
from qiskit.transpiler.preset_passmanagers import generate_preset_pass_manager  # noqa: E402

try:
    import vestrel_qiskit  # noqa: F401
except ImportError:
    sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "python"))
from vestrel_qiskit.optimization import VestrelOptimizationPlugin, VestrelResynthesis  # noqa: E402

# a 10-qubit piece of heavy hex: a 6-cycle-free tree with two degree-3 qubits
TREE = [(0, 1), (1, 2), (2, 3), (3, 4), (1, 5), (5, 6), (6, 7), (7, 8), (3, 9)]
GRID = [(r * 5 + c, r * 5 + c + 1) for r in range(2) for c in range(4)] + [(c, c + 5) for c in range(5)]


def backend(edges, basis=("cx", "rz", "sx", "x"), directed=False):
    pairs = list(edges) if directed else list(edges) + [(b, a) for a, b in edges]
    return GenericBackendV2(10, coupling_map=CouplingMap(pairs), basis_gates=list(basis), seed=3)


def clifford_t_circuit(n, length, seed, measure=True):
    """Random Clifford+T gates on qubits 0..n-1 of an n+1-qubit circuit (the last idle),
    a barrier in the middle, extra classical bits, final measurements."""
    rng = np.random.default_rng(seed)
    qc = QuantumCircuit(QuantumRegister(n + 1, "q"), ClassicalRegister(n + 1, "c"))
    for i in range(length):
        kind = rng.integers(7)
        q = int(rng.integers(n))
        if kind == 0:
            qc.h(q)
        elif kind == 1:
            qc.s(q)
        elif kind == 2:
            qc.t(q)
        elif kind == 3:
            qc.rz(float(rng.normal()), q)
        else:
            a, b = (int(x) for x in rng.choice(n, 2, replace=False))
            qc.cx(a, b)
        if i == length // 2:
            qc.barrier()
    if measure:
        qc.measure(range(n), range(n))
    return qc


def routed(qc, dev):
    pm = generate_preset_pass_manager(optimization_level=3, backend=dev, seed_transpiler=7)
    pm.optimization = None
    pm.scheduling = None
    return pm.run(qc)


def measurements(circuit, to_virtual=None):
    out = []
    for inst in circuit.data:
        if inst.operation.name == "measure":
            p = circuit.find_bit(inst.qubits[0]).index
            out.append((to_virtual[p] if to_virtual else p, circuit.find_bit(inst.clbits[0]).index))
    return sorted(out)


def two_qubit_count(circuit):
    return sum(1 for inst in circuit.data if inst.operation.num_qubits == 2)


def two_qubit_depth(circuit):
    return circuit.depth(lambda inst: inst.operation.num_qubits == 2)


def check_device(circuit, dev):
    pm = PassManager([CheckMap(dev.target), CheckGateDirection(dev.coupling_map, dev.target),
                      GatesInBasis(target=dev.target)])
    pm.run(circuit)
    props = pm.property_set
    assert props["is_swap_mapped"] and props["is_direction_mapped"] and props["all_gates_in_basis"]


@pytest.mark.parametrize("edges,seed", [(TREE, 1), (GRID, 2), (TREE, 3)])
def test_pass_alone_keeps_the_operator_and_the_measurements(edges, seed):
    dev = backend(edges)
    before = routed(clifford_t_circuit(8, 160, seed), dev)
    after = PassManager([VestrelResynthesis(target=dev.target)]).run(before)
    assert measurements(after) == measurements(before)
    assert after.count_ops().get("barrier") == before.count_ops().get("barrier")
    assert Operator(after.remove_final_measurements(inplace=False)).equiv(
        Operator(before.remove_final_measurements(inplace=False)))
    assert two_qubit_count(after) < two_qubit_count(before)
    coupling = {tuple(e) for e in dev.coupling_map.get_edges()}
    for inst in after.data:
        if inst.operation.num_qubits == 2:
            assert tuple(after.find_bit(q).index for q in inst.qubits) in coupling


@pytest.mark.parametrize("edges,directed,basis,seed", [
    (TREE, False, ("cx", "rz", "sx", "x"), 4),
    (GRID, False, ("cz", "rz", "sx", "x"), 5),
    (TREE, True, ("cx", "rz", "sx", "x"), 6),
    (TREE, True, ("ecr", "rz", "sx", "x"), 7),
])
def test_stage_on_the_full_pipeline(edges, directed, basis, seed):
    dev = backend(edges, basis, directed)

    def run(qc):
        pm = generate_preset_pass_manager(optimization_level=3, backend=dev, seed_transpiler=7)
        pm.optimization = VestrelOptimizationPlugin().pass_manager(PassManagerConfig.from_backend(dev, approximation_degree=1.0), 3)
        return pm.run(qc)

    # Measurements: level 3 drops diagonal gates before them, so the operator is checked
    # on the circuit without measurements and the measurements on the circuit with them.
    qc = clifford_t_circuit(8, 140, seed)
    out = run(qc)
    check_device(out, dev)
    final = out.layout.final_index_layout()  # virtual qubit -> physical qubit at the end
    assert measurements(out, {p: v for v, p in enumerate(final)}) == measurements(qc)
    level3 = generate_preset_pass_manager(optimization_level=3, backend=dev, seed_transpiler=7).run(qc)
    assert two_qubit_count(out) <= two_qubit_count(level3)
    assert two_qubit_depth(out) <= two_qubit_depth(level3)

    unitary = clifford_t_circuit(8, 140, seed, measure=False)
    out = run(unitary)
    check_device(out, dev)
    padded = QuantumCircuit(10)
    padded.compose(unitary, range(unitary.num_qubits), inplace=True)
    assert Operator.from_circuit(out).equiv(Operator(padded))


def test_stage_found_by_name():
    from qiskit.transpiler.preset_passmanagers.plugin import list_stage_plugins

    if "vestrel" not in list_stage_plugins("optimization"):
        pytest.skip("entry points not installed")
    dev = backend(TREE)
    qc = clifford_t_circuit(6, 60, 9, measure=False)
    pm = generate_preset_pass_manager(optimization_level=3, backend=dev, optimization_method="vestrel",
                                      seed_transpiler=1)
    out = pm.run(qc)
    check_device(out, dev)
    padded = QuantumCircuit(10)
    padded.compose(qc, range(qc.num_qubits), inplace=True)
    assert Operator.from_circuit(out).equiv(Operator(padded))


def test_rotation_heavy_circuit_stays_exact():
    # ZZ rotations and rx mixers: resynthesis must not approximate (level 3's own loop does
    # when approximation_degree is None, so the stage is built with 1.0 as the preset does)
    from qiskit.circuit.library import qaoa_ansatz
    from qiskit.quantum_info import SparsePauliOp

    terms = ["".join("Z" if k in (i, (i + 1) % 8) else "I" for k in range(8)) for i in range(8)]
    qc = qaoa_ansatz(SparsePauliOp(terms), reps=2).decompose()
    qc = qc.assign_parameters(np.random.default_rng(1).uniform(-3, 3, qc.num_parameters))
    dev = backend(GRID)
    pm = generate_preset_pass_manager(optimization_level=3, backend=dev, seed_transpiler=7)
    pm.optimization = VestrelOptimizationPlugin().pass_manager(
        PassManagerConfig.from_backend(dev, approximation_degree=1.0), 3)
    out = pm.run(qc)
    padded = QuantumCircuit(10)
    padded.compose(qc, range(8), inplace=True)
    assert Operator.from_circuit(out).equiv(Operator(padded))


def test_empty_and_unconstrained_circuits():
    empty = QuantumCircuit(3)
    assert PassManager([VestrelResynthesis()]).run(empty).size() == 0
    narrow = clifford_t_circuit(5, 40, 12, measure=False)
    out = PassManager([VestrelResynthesis(max_clifford_width=2, max_pauli_width=0)]).run(narrow)
    assert Operator(out).equiv(Operator(narrow))
    qc = clifford_t_circuit(5, 80, 11, measure=False)
    out = PassManager([VestrelResynthesis()]).run(qc)  # no coupling map: any qubit pairs
    assert Operator(out).equiv(Operator(qc))


def _bound_cases():
    product = QuantumCircuit(4)
    product.cx(0, 1)
    product.cx(0, 1)  # the identity: no gates needed
    product.h(2)
    chain = QuantumCircuit(5)
    for q in range(4):
        chain.cx(q, q + 1)
    split = QuantumCircuit(6)
    split.swap(0, 1)
    split.cz(1, 2)
    split.cx(3, 4)
    split.s(5)
    return [(product, (0, 0)), (chain, (4, 3)), (split, (3, 2))]


@pytest.mark.parametrize("circuit,expected", _bound_cases())
def test_entangling_lower_bound(circuit, expected):
    from qiskit.quantum_info import Clifford

    from vestrel_qiskit.optimization import entangling_lower_bound

    assert entangling_lower_bound(Clifford(circuit)) == expected


def test_blocks_seen_before_are_replaced_correctly():
    # One pass instance on two circuits that share blocks: the second reuses decisions.
    dev = backend(TREE)
    resynthesis = VestrelResynthesis(target=dev.target)
    first = routed(clifford_t_circuit(8, 120, 21, measure=False), dev)
    second = first.copy()
    second.x(9)  # an idle qubit of the first now carries a gate
    for before in (first, second, first):
        after = PassManager([resynthesis]).run(before)
        assert Operator(after).equiv(Operator(before))


class _PaddingOnly(VestrelResynthesis):
    """Treats three-qubit blocks as fitting no model, so that they must be padded; counts the
    padded blocks that found a replacement."""

    padded = 0

    def _fits(self, kind, qubits):
        return len(qubits) != 3 and super()._fits(kind, qubits)

    def _decide(self, block, qubits, synthesize):
        new = super()._decide(block, qubits, synthesize)
        if new is not None and len(qubits) > len({q for node in block for q in node.qargs}):
            self.padded += 1
        return new


@pytest.mark.parametrize("seed", [0, 1, 2])
def test_padded_blocks_use_idle_neighbours_and_keep_the_operator(seed):
    # Gates on the chain 0-1-2 of TREE; 6 and 7 busy (a measurement between), 4 and 5 under a
    # barrier; 3, 8 and 9 idle, and 3 is the only idle neighbour of the chain.
    rng = np.random.default_rng(seed)
    qc = QuantumCircuit(10, 2)
    qc.h(range(3))
    qc.cx(6, 7)
    qc.measure(6, 0)
    for _ in range(24):
        a, b = [(0, 1), (1, 2)][rng.integers(2)]
        if rng.integers(2):
            a, b = b, a
        qc.cx(a, b)
        qc.rz(float(rng.normal()), b) if rng.integers(2) else qc.s(b)
        if rng.integers(3) == 0:
            qc.h(a)
    qc.barrier(4, 5)
    qc.measure(7, 1)
    dev = backend(TREE)
    resynthesis = _PaddingOnly(target=dev.target)
    out = PassManager([resynthesis]).run(qc)
    assert resynthesis.padded
    touched = {out.find_bit(q).index for inst in out.data if inst.operation.name == "cx" for q in inst.qubits}
    assert touched <= {0, 1, 2, 3, 6, 7}
    assert measurements(out) == measurements(qc)
    assert out.count_ops()["barrier"] == 1
    assert Operator(out.remove_final_measurements(inplace=False)).equiv(
        Operator(qc.remove_final_measurements(inplace=False)))


@pytest.mark.parametrize("seconds,improves", [(0, False), (float("inf"), True)])
def test_time_budget(seconds, improves):
    # With no time the pass leaves the circuit as it is and says so; without a limit it wins.
    dev = backend(TREE)
    before = routed(clifford_t_circuit(8, 160, 1), dev)
    pm = PassManager([VestrelResynthesis(target=dev.target, max_seconds=seconds)])
    after = pm.run(before)
    assert bool(pm.property_set["vestrel_resynthesis_spent"]) is not improves
    if improves:
        assert two_qubit_count(after) < two_qubit_count(before)
        assert Operator(after.remove_final_measurements(inplace=False)).equiv(
            Operator(before.remove_final_measurements(inplace=False)))
    else:
        assert after == before


def test_spent_budget_ends_the_stage_after_one_round():
    dev = backend(GRID)
    qc = clifford_t_circuit(8, 160, 2, measure=False)
    pm = generate_preset_pass_manager(optimization_level=3, backend=dev, seed_transpiler=7)
    pm.optimization = VestrelOptimizationPlugin(max_seconds=0).pass_manager(
        PassManagerConfig.from_backend(dev, approximation_degree=1.0), 3)
    out = pm.run(qc)
    assert pm.property_set["vestrel_resynthesis_rounds"] == 1
    padded = QuantumCircuit(10)
    padded.compose(qc, range(9), inplace=True)
    assert Operator.from_circuit(out).equiv(Operator(padded))


@pytest.mark.parametrize("seconds", [-1, float("nan")])
def test_time_budget_must_be_a_duration(seconds):
    with pytest.raises(ValueError, match="max_seconds"):
        VestrelResynthesis(max_seconds=seconds)
