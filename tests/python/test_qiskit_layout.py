"""VestrelLayout and the layout stage plugin: perfect layouts, equivalence through the whole
preset pipeline, TranspileLayout correctness with ancillas."""
import random

import pytest

qiskit = pytest.importorskip("qiskit")

from qiskit import QuantumCircuit, transpile  # noqa: E402
from qiskit.converters import circuit_to_dag  # noqa: E402
from qiskit.providers.fake_provider import GenericBackendV2  # noqa: E402
from qiskit.quantum_info import Operator  # noqa: E402
from qiskit.transpiler import CouplingMap, PassManager, TranspilerError  # noqa: E402
from qiskit.transpiler.passes import (ApplyLayout, EnlargeWithAncilla,  # noqa: E402
                                      FullAncillaAllocation, SabreSwap)
from qiskit.transpiler.preset_passmanagers import generate_preset_pass_manager  # noqa: E402

from vestrel_qiskit import VestrelLayout  # noqa: E402
from vestrel_qiskit.convert import skeleton_from_dag  # noqa: E402
from vestrel_qiskit.layout import partial_match_layout  # noqa: E402
from vestrel_qiskit.routing import Device  # noqa: E402

from test_qiskit_routing import is_mapped, padded, random_circuit  # noqa: E402


def backend_for(cmap, seed=1):
    return GenericBackendV2(cmap.size(), coupling_map=cmap, basis_gates=["cx", "rz", "sx", "x"], seed=seed)


def cx_chain(n, order):
    qc = QuantumCircuit(n)
    qc.h(order[0])
    for a, b in zip(order, order[1:]):
        qc.cx(a, b)
    return qc


def test_a_chain_gets_a_perfect_layout_on_heavy_hex():
    cmap = CouplingMap.from_heavy_hex(3)
    qc = cx_chain(12, random.Random(1).sample(range(12), 12))  # qubits in a scrambled order
    out = transpile(qc, backend_for(cmap), layout_method="vestrel", routing_method="vestrel",
                    optimization_level=3, seed_transpiler=1)
    assert out.count_ops()["cx"] == 11  # no SWAP at all
    assert is_mapped(out, cmap)


@pytest.mark.parametrize("seed", range(6))
@pytest.mark.parametrize("level", [1, 3])
def test_preset_pipeline_with_vestrel_layout_and_routing_is_equivalent(seed, level):
    rng = random.Random(seed)
    cmap = [CouplingMap.from_line(8), CouplingMap.from_grid(2, 4), CouplingMap.from_ring(7)][seed % 3]
    qc = random_circuit(rng, rng.randrange(3, cmap.size() + 1), 50)
    pm = generate_preset_pass_manager(optimization_level=level, backend=backend_for(cmap, seed),
                                      layout_method="vestrel", routing_method="vestrel",
                                      seed_transpiler=seed)
    out = pm.run(qc)
    assert is_mapped(out, cmap)
    assert Operator.from_circuit(out).equiv(Operator(padded(qc, cmap.size())))
    layout = out.layout.initial_index_layout(filter_ancillas=True)
    assert len(layout) == qc.num_qubits and len(set(layout)) == qc.num_qubits


@pytest.mark.parametrize("route", [False, True])
def test_layout_pass_alone_then_embed(route):
    cmap = CouplingMap.from_line(7)
    qc = random_circuit(random.Random(3), 5, 40, barriers=False)
    passes = [VestrelLayout(cmap, runs=2, route=route)]
    if not route:
        passes += [FullAncillaAllocation(cmap), EnlargeWithAncilla(), ApplyLayout(), SabreSwap(cmap, seed=1)]
    out = PassManager(passes).run(qc)
    assert out.num_qubits == 7
    assert is_mapped(out, cmap)
    assert Operator.from_circuit(out).equiv(Operator(padded(qc, 7)))


def test_circuit_larger_than_the_device_is_refused():
    with pytest.raises(TranspilerError):
        VestrelLayout(CouplingMap.from_line(3))(QuantumCircuit(4))


@pytest.mark.parametrize("options", [{"runs": 0}, {"calls": 0}, {"restarts": 0}, {"passes": 0},
                                     {"sabre_seeds": 0}])
def test_options_below_one_are_refused(options):
    with pytest.raises(ValueError):
        VestrelLayout(CouplingMap.from_line(3), **options)


@pytest.mark.parametrize("max_seconds, seeds, expected", [
    (None, 5, 5),   # the count given
    (None, None, 16),  # a small circuit gets the most seeds by default
    (0, 5, 1),      # the budget is used up before the second seed
])
def test_sabre_seeds_follow_the_count_and_the_time_budget(monkeypatch, max_seconds, seeds, expected):
    cmap = CouplingMap.from_ring(7)
    qc = random_circuit(random.Random(4), 7, 30, barriers=False)
    trials = []
    original = VestrelLayout._sabre

    def counting(self, dag, skip_routing, trial=0):
        trials.append(trial)
        return original(self, dag, skip_routing, trial)
    monkeypatch.setattr(VestrelLayout, "_sabre", counting)
    layout_pass = VestrelLayout(cmap, runs=2, route=True, max_seconds=max_seconds,
                                sabre_seeds=seeds)
    out = PassManager([layout_pass]).run(qc)
    assert sorted(set(trials)) == list(range(expected))
    assert is_mapped(out, cmap)
    assert Operator.from_circuit(out).equiv(Operator(padded(qc, 7)))


def test_partial_match_embeds_the_longest_prefix():
    # A triangle cannot embed into a line: the first two interactions can, the third not.
    qc = QuantumCircuit(4)
    qc.cx(0, 1)
    qc.cx(1, 2)
    qc.cx(2, 0)
    qc.cx(2, 3)
    device = Device(CouplingMap.from_line(6))
    layout = partial_match_layout(device, skeleton_from_dag(circuit_to_dag(qc)), 4)
    assert len(set(layout)) == 4
    assert device.dists[layout[0]][layout[1]] == 1 and device.dists[layout[1]][layout[2]] == 1


def test_layout_search_beats_or_matches_the_trivial_layout():
    # Interactions between qubits 0..5 that are far apart in the trivial layout on a line.
    cmap = CouplingMap.from_line(10)
    qc = cx_chain(10, [0, 9, 1, 8, 2, 7, 3, 6, 4, 5])
    out = transpile(qc, backend_for(cmap), layout_method="vestrel", routing_method="vestrel",
                    optimization_level=2, seed_transpiler=1)
    assert out.count_ops()["cx"] == 9


def test_permutations_elided_before_layout_are_kept_in_the_layouts():
    # Level 3 removes the trailing SWAPs before layout (virtual_permutation_layout); the
    # routing's final_layout must compose with it.
    cmap = CouplingMap.from_line(6)
    qc = random_circuit(random.Random(11), 5, 30, barriers=False)
    qc.swap(0, 4)
    qc.swap(1, 3)
    pm = generate_preset_pass_manager(optimization_level=3, backend=backend_for(cmap),
                                      layout_method="vestrel", routing_method="vestrel", seed_transpiler=2)
    out = pm.run(qc)
    assert Operator.from_circuit(out).equiv(Operator(padded(qc, 6)))
