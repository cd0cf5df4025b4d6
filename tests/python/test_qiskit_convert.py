"""vestrel_qiskit.convert, circuits and layouts: the router's view of a circuit, the rebuild
from a routed result, and layout lists, checked against Qiskit's own operators."""
import pytest

qiskit = pytest.importorskip("qiskit")

from qiskit import ClassicalRegister, QuantumCircuit, QuantumRegister  # noqa: E402
from qiskit.converters import circuit_to_dag, dag_to_circuit  # noqa: E402
from qiskit.quantum_info import Operator  # noqa: E402
from qiskit.transpiler import Layout, TranspilerError  # noqa: E402

from vestrel_qiskit import convert  # noqa: E402
from vestrel_qiskit.convert import (FENCE, GATHER, OPAQUE_BASE, SWAP,  # noqa: E402
                                    SYMMETRIC_CNOT)


def skeleton(qc):
    return convert.skeleton_from_dag(circuit_to_dag(qc))


def line_links(n):
    return {frozenset((i, i + 1)) for i in range(n - 1)}


def test_gates_between_two_qubit_gates_of_one_pair_make_one_opaque_run():
    qc = QuantumCircuit(3)
    qc.cx(0, 1)
    qc.h(1)
    qc.cx(0, 1)  # must never cancel against the first: one run, opaque
    qc.cz(1, 2)  # a lone one-CNOT gate: symmetric, cost 1
    s = skeleton(qc)
    assert s.ops == [(OPAQUE_BASE + 0, (0, 1)), (SYMMETRIC_CNOT, (1, 2))]
    assert [len(r.nodes) for r in s.runs] == [3, 1]


def test_measurement_splits_runs_and_two_cheap_runs_in_a_row_never_meet():
    qc = QuantumCircuit(2, 1)
    qc.cz(0, 1)
    qc.reset(0)        # not a unitary gate: ends the run, sits on its wire
    qc.cz(0, 1)        # would cancel the first cz in the router: made opaque
    qc.measure(1, 0)   # classical bits: a fence
    qc.cx(0, 1)
    s = skeleton(qc)
    assert s.ops == [(SYMMETRIC_CNOT, (0, 1)), (OPAQUE_BASE + 1, (0, 1)), (FENCE, (1, 1)),
                     (SYMMETRIC_CNOT, (0, 1))]


def test_barrier_is_a_gather_on_each_of_its_wires():
    qc = QuantumCircuit(3)
    qc.cx(0, 1)
    qc.barrier(0, 2)
    qc.cx(1, 2)
    assert skeleton(qc).ops == [(SYMMETRIC_CNOT, (0, 1)), (GATHER, (0, 0)), (GATHER, (2, 2)),
                                (SYMMETRIC_CNOT, (1, 2))]


def _with_if(qc):
    with qc.if_test((qc.clbits[0], 1)):
        qc.x(0)


@pytest.mark.parametrize("build, error", [
    (lambda qc: qc.ccx(0, 1, 2), TranspilerError),   # the preset stages unroll these first
    (_with_if, convert.SkeletonError),               # control flow: the pass falls back
])
def test_what_the_router_cannot_carry_is_refused(build, error):
    qc = QuantumCircuit(3, 1)
    build(qc)
    with pytest.raises(error):
        skeleton(qc)


def test_rebuild_inserts_the_swaps_and_keeps_every_gate():
    # CX(0, 2) on the line 0-1-2: the routed result swaps 0 and 1 first.
    qc = QuantumCircuit(3)
    qc.h(0)
    qc.cx(0, 2)
    qc.t(2)
    qc.rzz(0.3, 1, 2)
    s = skeleton(qc)
    routed = [(SWAP, (0, 1)), (s.ops[0][0], (1, 2)), (s.ops[1][0], (0, 2))]
    # The rzz run acts on wires 1 and 2; after the swap wire 1 sits on physical 0, which is
    # not linked to 2: the rebuild refuses an operation on unlinked qubits.
    with pytest.raises(convert.RebuildError):
        convert.rebuild_dag(circuit_to_dag(qc), s, routed, [0, 1, 2], line_links(3))
    routed = [(SWAP, (0, 1)), (s.ops[0][0], (1, 2)), (SWAP, (0, 1)), (s.ops[1][0], (1, 2))]
    dag, positions, swaps = convert.rebuild_dag(circuit_to_dag(qc), s, routed, [0, 1, 2],
                                                line_links(3))
    out = dag_to_circuit(dag)
    assert swaps == 2 and positions == [0, 1, 2]
    assert out.count_ops() == {"swap": 2, "h": 1, "cx": 1, "t": 1, "rzz": 1}
    assert Operator(out).equiv(Operator(qc))


@pytest.mark.parametrize("routed", [
    [],                                     # lost operations
    [(SYMMETRIC_CNOT, (1, 2)), (OPAQUE_BASE + 0, (0, 1))],  # out of circuit order
    [(OPAQUE_BASE + 1, (0, 1)), (SYMMETRIC_CNOT, (1, 2))],  # code of another run
    [(7, (0, 1)), (SYMMETRIC_CNOT, (1, 2))],                # unknown code
])
def test_rebuild_refuses_a_result_that_does_not_fit(routed):
    qc = QuantumCircuit(3)
    qc.cx(0, 1)
    qc.h(0)
    qc.cx(0, 1)
    qc.cz(1, 2)
    with pytest.raises(convert.RebuildError):
        convert.rebuild_dag(circuit_to_dag(qc), skeleton(qc), routed, [0, 1, 2], line_links(3))


def test_rebuild_keeps_measurement_order_and_registers():
    qr, cr = QuantumRegister(2, "a"), ClassicalRegister(2, "m")
    qc = QuantumCircuit(qr, cr)
    qc.x(0)
    qc.measure(0, 0)
    qc.cx(0, 1)
    qc.measure(1, 0)
    qc.measure(0, 1)
    s = skeleton(qc)
    dag, _, _ = convert.rebuild_dag(circuit_to_dag(qc), s, s.ops, [0, 1], line_links(2))
    out = dag_to_circuit(dag)
    assert out.qregs == [qr] and out.cregs == [cr]
    assert [(i.operation.name, [out.find_bit(q).index for q in i.qubits],
             [out.find_bit(c).index for c in i.clbits]) for i in out.data] == \
        [("x", [0], []), ("measure", [0], [0]), ("cx", [0, 1], []), ("measure", [1], [0]),
         ("measure", [0], [1])]


def test_distance_table():
    far = convert.vn.CircuitRouting.get_dists_max_value()
    assert convert.distance_table(4, [(0, 1), (1, 2)]) == [
        [0, 1, 2, far], [1, 0, 1, far], [2, 1, 0, far], [far, far, far, 0]]


def test_coupling_edges_merge_directions():
    from qiskit.transpiler import CouplingMap
    n, links = convert.coupling_edges(CouplingMap([(0, 1), (1, 0), (2, 1)]))
    assert n == 3 and sorted(links) == [(0, 1), (1, 2)]


def test_layout_lists_round_trip_and_errors():
    qr = QuantumRegister(3, "q")
    layout = convert.list_to_layout([4, 0, 2], list(qr))
    assert layout == Layout({qr[0]: 4, qr[1]: 0, qr[2]: 2})
    assert convert.layout_to_list(layout, list(qr)) == [4, 0, 2]
    assert convert.complete_permutation([4, 0, 2], 5) == [4, 0, 2, 1, 3]
    assert convert.inverse([4, 0, 2, 1, 3]) == [1, 3, 2, 4, 0]
    for bad in ([0, 0, 1], [0, 5, 1]):
        with pytest.raises(ValueError):
            convert.complete_permutation(bad, 5)
    with pytest.raises(ValueError):
        convert.list_to_layout([1, 1], list(qr)[:2])


def test_transpile_layout_from_lists_matches_qiskits_operator():
    # A 2-qubit circuit placed on physical 2 and 0 of 3, with a SWAP of physical 1 and 2 after
    # the gate: input qubit 0 ends on physical 1.
    qc = QuantumCircuit(2)
    qc.h(0)
    qc.cx(0, 1)
    qc.s(1)
    out = QuantumCircuit(3)
    out.h(2)
    out.cx(2, 0)
    out.s(0)
    out.swap(1, 2)
    out._layout = convert.lists_to_transpile_layout([2, 0], [1, 0], list(qc.qubits), list(out.qubits))
    padded = QuantumCircuit(3)  # Operator.from_circuit keeps the ancilla as the last qubit
    padded.compose(qc, [0, 1], inplace=True)
    assert Operator.from_circuit(out).equiv(Operator(padded))
    assert convert.transpile_layout_lists(out.layout) == ([2, 0], [1, 0])


def test_fusing_codes_for_layout_ranking():
    qc = QuantumCircuit(3)
    qc.cx(1, 0)        # a lone CX: Cnot in its own orientation
    qc.cz(1, 2)        # one CNOT: symmetric
    qc.cp(0.3, 0, 1)   # two CNOTs
    qc.cx(1, 2)
    qc.h(2)
    qc.cx(2, 1)
    qc.cx(1, 2)        # a block of three CX and a gate: three at most
    qc.reset(2)
    qc.cx(1, 2)        # right after the same pair, across a reset: must not fuse
    s = convert.skeleton_from_dag(circuit_to_dag(qc), fusing=True)
    assert s.ops == [(convert.CNOT, (1, 0)), (SYMMETRIC_CNOT, (1, 2)), (convert.BLOCK2, (0, 1)),
                     (convert.BLOCK3, (1, 2)), (OPAQUE_BASE + 4, (1, 2))]


def test_merging_codes_let_the_router_merge_swaps_into_one_run_only():
    qc = QuantumCircuit(3)
    qc.cx(1, 0)        # a lone CX: Cnot in its own orientation
    qc.cz(1, 2)        # one CNOT (beside a SWAP two, like a CX): Cnot
    qc.s(2)
    qc.cp(0.3, 0, 1)   # two CNOTs
    qc.cx(1, 2)
    qc.h(2)
    qc.cx(1, 2)        # two CX across a gate: one block, never two Cnots that would cancel
    qc.reset(2)
    qc.cx(1, 2)        # right after the same pair, across a reset: it and the block before
    qc.rzz(0.2, 0, 1)  # stay opaque, so no block swallows the other
    s = convert.skeleton_from_dag(circuit_to_dag(qc), merging=True)
    assert s.ops == [(convert.CNOT, (1, 0)), (convert.CNOT, (1, 2)), (convert.BLOCK2, (0, 1)),
                     (OPAQUE_BASE + 3, (1, 2)), (OPAQUE_BASE + 4, (1, 2)),
                     (convert.BLOCK2, (0, 1))]
    assert [len(r.nodes) for r in s.runs] == [1, 1, 1, 3, 1, 1]


def up_to_final_layout(out, positions):
    """The routed circuit with its wires moved back from `positions` to where they started."""
    from qiskit.circuit.library import PermutationGate
    back = out.copy_empty_like()
    back.compose(out, inplace=True)
    back.append(PermutationGate(list(positions)), range(out.num_qubits))
    return back


def merged_rebuild(qc, routed, final, n=3):
    s = convert.skeleton_from_dag(circuit_to_dag(qc), merging=True)
    dag, positions, swaps = convert.rebuild_dag(circuit_to_dag(qc), s, routed, list(range(n)),
                                                line_links(n), final)
    return dag_to_circuit(dag), positions, swaps


@pytest.mark.parametrize("case, routed, final, swaps", [
    # A CX merged with a SWAP comes back as two Cnots the other way round.
    ("cx", [(convert.CNOT, (0, 1)), (convert.CNOT, (1, 0)), (convert.CNOT, (1, 2))], [1, 0, 2], 1),
    # A Block3 that holds the SWAP: the next operation sees wire 0 on physical 1.
    ("cp", [(convert.BLOCK3, (0, 1)), (convert.CNOT, (1, 2))], [1, 0, 2], 1),
    # Swaps merged in pairs cancel: the block holds none and the wires stay.
    ("cp_even", [(convert.BLOCK3, (0, 1)), (SWAP, (1, 2)), (convert.CNOT, (0, 1))], [0, 2, 1], 1),
])
def test_rebuild_finds_the_swaps_merged_into_blocks(case, routed, final, swaps):
    qc = QuantumCircuit(3)
    qc.h(0)
    if case == "cx":
        qc.cx(0, 1)
    else:
        qc.cp(0.3, 0, 1)
    qc.t(1)
    qc.cx(0, 2)
    out, positions, count = merged_rebuild(qc, routed, final)
    assert positions == final and count == swaps
    assert {k: v for k, v in out.count_ops().items() if k != "swap"} == dict(qc.count_ops())
    assert Operator(up_to_final_layout(out, positions)).equiv(Operator(qc))


def test_a_block_at_the_end_holds_the_swap_the_final_layout_says():
    qc = QuantumCircuit(2)
    qc.rzz(0.4, 0, 1)
    qc.h(1)
    for final, swaps in (([0, 1], 0), ([1, 0], 1)):
        out, positions, count = merged_rebuild(qc, [(convert.BLOCK3, (0, 1))], final, 2)
        assert (positions, count) == (final, swaps)
        assert Operator(up_to_final_layout(out, positions)).equiv(Operator(qc))
    with pytest.raises(convert.RebuildError):  # a lone Cnot holds no SWAP
        qc2 = QuantumCircuit(2)
        qc2.cx(0, 1)
        merged_rebuild(qc2, [(convert.CNOT, (0, 1))], [1, 0], 2)


@pytest.mark.parametrize("seed", range(8))
def test_merged_routing_of_the_router_rebuilds_exactly(seed):
    # The router's own results, read back and checked by Operator up to the final layout.
    import random
    from qiskit.circuit.library import UnitaryGate
    from qiskit.quantum_info import random_unitary
    from vestrel_qiskit.routing import Device
    from qiskit.transpiler import CouplingMap
    rng = random.Random(seed)
    cmap = CouplingMap.from_grid(2, 4) if seed % 2 else CouplingMap.from_line(7)
    n = cmap.size()
    qc = QuantumCircuit(n)
    for _ in range(60):
        a, b = rng.sample(range(n - 1), 2)  # the last qubit stays idle
        kind = rng.randrange(6)
        if kind == 0:
            qc.cx(a, b)
        elif kind == 1:
            qc.cz(a, b)
        elif kind == 2:
            qc.rzz(rng.uniform(-3, 3), a, b)
        elif kind == 3:
            qc.append(UnitaryGate(random_unitary(4, seed=rng.randrange(10**6))), [a, b])
        elif kind == 4:
            qc.rx(rng.uniform(-3, 3), a)
        else:
            qc.barrier(a, b)
    device = Device(cmap)
    s = convert.skeleton_from_dag(circuit_to_dag(qc), merging=True)
    routed, (_, _, final) = convert.vn.CircuitRouting().route(
        s.ops, 2, device.links, device.dists, {}, ["n_cnots"], n)
    dag, positions, _ = convert.rebuild_dag(circuit_to_dag(qc), s, routed, list(range(n)),
                                            device.link_set, final)
    assert Operator(up_to_final_layout(dag_to_circuit(dag), positions)).equiv(Operator(qc))
