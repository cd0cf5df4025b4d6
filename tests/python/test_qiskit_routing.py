"""VestrelRouting and the routing stage plugin, checked by Qiskit's own means: Operator
equivalence up to the layouts, CheckMap, simulated classical outcomes, the plugin manager."""
import random

import pytest

qiskit = pytest.importorskip("qiskit")

from qiskit import QuantumCircuit, transpile  # noqa: E402
from qiskit.circuit.library import UnitaryGate  # noqa: E402
from qiskit.providers.basic_provider import BasicSimulator  # noqa: E402
from qiskit.providers.fake_provider import GenericBackendV2  # noqa: E402
from qiskit.quantum_info import Operator, random_unitary  # noqa: E402
from qiskit.transpiler import CouplingMap, PassManager, TranspilerError  # noqa: E402
from qiskit.transpiler.passes import (ApplyLayout, CheckMap, EnlargeWithAncilla,  # noqa: E402
                                      FullAncillaAllocation, GatesInBasis, SetLayout)
from qiskit.transpiler.preset_passmanagers import generate_preset_pass_manager  # noqa: E402
from qiskit.transpiler.preset_passmanagers.plugin import list_stage_plugins  # noqa: E402

from vestrel_qiskit import VestrelRouting  # noqa: E402

ONE_QUBIT = ["h", "x", "s", "t", "sx", "rz", "u"]
TWO_QUBIT = ["cx", "cz", "cy", "ecr", "swap", "rzz", "cp", "crx", "iswap", "rxx", "dcx", "unitary"]


def random_circuit(rng, n, gates, barriers=True):
    qc = QuantumCircuit(n)
    for _ in range(gates):
        r = rng.random()
        if r < 0.4:
            q = rng.randrange(n)
            name = rng.choice(ONE_QUBIT)
            if name == "rz":
                qc.rz(rng.uniform(-3, 3), q)
            elif name == "u":
                qc.u(*[rng.uniform(-3, 3) for _ in range(3)], q)
            else:
                getattr(qc, name)(q)
        elif r < 0.95 or not barriers:
            a, b = rng.sample(range(n), 2)
            name = rng.choice(TWO_QUBIT)
            if name in ("rzz", "cp", "crx", "rxx"):
                getattr(qc, name)(rng.uniform(-3, 3), a, b)
            elif name == "unitary":
                qc.append(UnitaryGate(random_unitary(4, seed=rng.randrange(10**6))), [a, b])
            else:
                getattr(qc, name)(a, b)
        else:
            qc.barrier(rng.sample(range(n), rng.randrange(1, n + 1)))
    return qc


def padded(qc, n):
    """The circuit on n qubits, the extra ones idle (how Operator.from_circuit sees ancillas)."""
    out = QuantumCircuit(n)
    out.compose(qc, range(qc.num_qubits), inplace=True)
    return out


def route(qc, cmap, layout=None, **options):
    layout = layout or list(range(qc.num_qubits))
    pm = PassManager([SetLayout(layout), FullAncillaAllocation(cmap), EnlargeWithAncilla(),
                      ApplyLayout(), VestrelRouting(cmap, **options)])
    return pm.run(qc)


def is_mapped(circuit, cmap):
    check = CheckMap(cmap)
    check(circuit)
    return check.property_set["is_swap_mapped"]


DEVICES = {
    "line7": CouplingMap.from_line(7),
    "ring9": CouplingMap.from_ring(9),
    "grid2x4": CouplingMap.from_grid(2, 4),
    "line10": CouplingMap.from_line(10),
}


@pytest.mark.parametrize("seed", range(12))
def test_routed_circuit_equals_the_input_up_to_the_layouts(seed):
    rng = random.Random(seed)
    name = rng.choice(sorted(DEVICES))
    cmap = DEVICES[name]
    n = rng.randrange(3, cmap.size() + 1)
    qc = random_circuit(rng, n, rng.randrange(5, 60))
    layout = rng.sample(range(cmap.size()), n)  # unused physical qubits become idle ancillas
    out = route(qc, cmap, layout, runs=3, compare_sabre=False)
    assert is_mapped(out, cmap)
    assert Operator.from_circuit(out).equiv(Operator(padded(qc, cmap.size())))
    # Every input gate is kept: only SWAPs are added.
    counts, routed = qc.count_ops(), out.count_ops()
    assert {k: v for k, v in routed.items() if k != "swap"} == \
        {k: v for k, v in counts.items() if k != "swap"}
    assert routed.get("swap", 0) >= counts.get("swap", 0)


@pytest.mark.parametrize("seed", range(6))
def test_merged_swaps_are_rebuilt_with_measurements_barriers_and_idle_qubits(seed, caplog):
    # Blocks that the router merges SWAPs into (CX, CZ, RZZ, general blocks, one-qubit gates
    # between two-qubit gates of a pair), barriers, final measurements, idle qubits: the
    # unitary part is equal up to the layouts, and every measurement reads the qubit where
    # its input qubit ended.
    import logging
    caplog.set_level(logging.INFO, logger="vestrel_qiskit.routing")
    rng = random.Random(200 + seed)
    cmap = DEVICES["grid2x4"] if seed % 2 else DEVICES["line7"]
    n = rng.randrange(4, cmap.size())
    qc = random_circuit(rng, n, 50)
    for _ in range(10):
        a, b = rng.sample(range(n - 1), 2)  # qubit n - 1 stays idle
        qc.cz(a, b)
        qc.rzz(0.7, a, b)
        qc.h(a)
        qc.cx(a, b)
    qc.measure_all()
    out = route(qc, cmap, rng.sample(range(cmap.size()), n), runs=3, compare_sabre=False)
    assert "opaque blocks" not in caplog.text  # the merged result was read back
    assert is_mapped(out, cmap)
    final = out.layout.final_index_layout()
    measured = {(out.find_bit(i.qubits[0]).index, out.find_bit(i.clbits[0]).index)
                for i in out.data if i.operation.name == "measure"}
    assert measured == {(final[qc.find_bit(i.qubits[0]).index], qc.find_bit(i.clbits[0]).index)
                        for i in qc.data if i.operation.name == "measure"}
    unitary = out.remove_final_measurements(inplace=False)
    assert Operator.from_circuit(unitary).equiv(
        Operator(padded(qc.remove_final_measurements(inplace=False), cmap.size())))


def test_cnots_separated_by_a_one_qubit_gate_are_kept():
    qc = QuantumCircuit(3)
    qc.cx(0, 2)
    qc.h(2)
    qc.cx(0, 2)
    qc.cz(0, 2)
    qc.cz(0, 2)  # cancel in the circuit: the router must not do it either (they are one block)
    out = route(qc, CouplingMap.from_line(3), runs=4, compare_sabre=False)
    assert out.count_ops()["cx"] == 2 and out.count_ops()["cz"] == 2
    assert Operator.from_circuit(out).equiv(Operator(qc))


def classical_circuit(rng, n, gates):
    """A reversible classical circuit with mid-circuit measurements and resets: its outcome
    is deterministic, so simulating one shot checks it."""
    qc = QuantumCircuit(n, n + 4)
    for q in range(n):
        if rng.random() < 0.5:
            qc.x(q)
    extra = n
    for _ in range(gates):
        r = rng.random()
        a, b = rng.sample(range(n), 2)
        if r < 0.5:
            qc.cx(a, b)
        elif r < 0.6:
            qc.swap(a, b)
        elif r < 0.75 and extra < n + 4:
            qc.measure(a, extra)   # written once, read in the result
            extra += 1
        elif r < 0.8:
            qc.measure(a, n)       # rewritten: the last write must win
        elif r < 0.85:
            qc.reset(a)
        elif r < 0.9:
            qc.barrier()
        else:
            qc.x(a)
    qc.measure(range(n), range(n))
    return qc


def outcome(qc):
    counts = BasicSimulator().run(qc, shots=1).result().get_counts()
    return next(iter(counts))


@pytest.mark.parametrize("seed", range(6))
def test_measurements_resets_and_classical_bits_keep_their_outcome(seed):
    rng = random.Random(100 + seed)
    cmap = CouplingMap.from_line(6)
    qc = classical_circuit(rng, rng.randrange(3, 7), 30)
    out = route(qc, cmap, rng.sample(range(6), qc.num_qubits), runs=3, compare_sabre=False)
    assert is_mapped(out, cmap)
    assert outcome(out) == outcome(qc)


def test_control_flow_is_routed_by_sabre():
    qc = QuantumCircuit(4, 1)
    qc.cx(0, 3)
    qc.measure(3, 0)
    with qc.if_test((qc.clbits[0], 1)):
        qc.cx(0, 2)
    out = route(qc, CouplingMap.from_line(4))
    assert is_mapped(out, CouplingMap.from_line(4))


def test_refusals():
    cmap = CouplingMap.from_line(3)
    qc = QuantumCircuit(3)
    qc.ccx(0, 1, 2)
    with pytest.raises(TranspilerError, match="at most two qubits"):
        route(qc, cmap)
    with pytest.raises(TranspilerError, match="laid-out"):
        VestrelRouting(cmap)(QuantumCircuit(2))
    with pytest.raises(ValueError):
        VestrelRouting(cmap, runs=0)


def test_second_routing_composes_the_final_layout():
    cmap = CouplingMap.from_line(5)
    qc = random_circuit(random.Random(7), 5, 40, barriers=False)
    pm = PassManager([SetLayout(list(range(5))), FullAncillaAllocation(cmap), EnlargeWithAncilla(),
                      ApplyLayout(), VestrelRouting(cmap, runs=2, compare_sabre=False),
                      VestrelRouting(cmap, runs=2, compare_sabre=False)])
    out = pm.run(qc)
    assert Operator.from_circuit(out).equiv(Operator(qc))


def test_plugins_are_found_by_name():
    assert "vestrel" in list_stage_plugins("routing")
    assert "vestrel" in list_stage_plugins("layout")


def line_backend(n):
    return GenericBackendV2(n, coupling_map=CouplingMap.from_line(n), basis_gates=["cx", "rz", "sx", "x"],
                            seed=3)


@pytest.mark.parametrize("level", [0, 1, 2, 3])
def test_transpile_with_the_routing_plugin(level):
    backend = line_backend(8)
    qc = random_circuit(random.Random(level), 6, 50)
    out = transpile(qc, backend, routing_method="vestrel", optimization_level=level, seed_transpiler=1)
    assert is_mapped(out, backend.coupling_map)
    assert Operator.from_circuit(out).equiv(Operator(padded(qc, 8)))


def test_preset_pipeline_on_a_large_circuit_respects_map_and_basis():
    cmap = CouplingMap.from_heavy_hex(5)
    backend = GenericBackendV2(cmap.size(), coupling_map=cmap, basis_gates=["cx", "rz", "sx", "x"], seed=2)
    qc = random_circuit(random.Random(5), 40, 600)
    qc.measure_all()
    pm = generate_preset_pass_manager(optimization_level=3, backend=backend, layout_method="vestrel",
                                      routing_method="vestrel", seed_transpiler=1)
    out = pm.run(qc)
    assert is_mapped(out, cmap)
    basis = GatesInBasis(target=backend.target)
    basis(out)
    assert basis.property_set["all_gates_in_basis"]
    assert out.count_ops()["measure"] == 40


def test_package_exports_load_lazily():
    import vestrel_qiskit
    assert vestrel_qiskit.VestrelRouting is VestrelRouting
    with pytest.raises(AttributeError):
        vestrel_qiskit.NoSuchPass  # noqa: B018


def test_disconnected_device_fails_cleanly_instead_of_searching():
    cmap = CouplingMap([(0, 1), (1, 2), (3, 4), (4, 5)])
    joined = QuantumCircuit(6)
    joined.cx(0, 3)  # no path: the router would search until its step limit
    with pytest.raises(TranspilerError):
        route(joined, cmap)
    apart = QuantumCircuit(6)
    apart.cx(0, 2)
    apart.cx(5, 3)
    out = route(apart, cmap, compare_sabre=False)
    assert is_mapped(out, cmap) and Operator.from_circuit(out).equiv(Operator(apart))
