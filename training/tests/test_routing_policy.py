"""The routing policy parameterisation: the table it builds applies slot_scores to every
slot, the heuristic's parameters give the heuristic's table bit for bit, and the front
unit restores front dominance for any parameters. Run: python3 -m pytest training/tests"""
import sys
from pathlib import Path

import numpy as np
import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from routing_heuristic import build_table as heuristic_table, lookahead_weights  # noqa: E402
from vestrel_train import routing_policy as rp  # noqa: E402

SEED = 5150


def forward(table, signs):
    w1 = table[:rp.INPUTS * rp.HIDDEN].reshape(rp.INPUTS, rp.HIDDEN)
    b1 = table[rp.INPUTS * rp.HIDDEN:rp.INPUTS * rp.HIDDEN + rp.HIDDEN]
    rest = table[rp.INPUTS * rp.HIDDEN + rp.HIDDEN:]
    w2 = rest[:rp.HIDDEN * rp.OUTPUTS].reshape(rp.HIDDEN, rp.OUTPUTS)
    return np.maximum(signs @ w1.astype(np.float64) + b1, 0) @ w2 + rest[rp.HIDDEN * rp.OUTPUTS:]


def test_heuristic_parameters_give_the_heuristic_table():
    for units in (1, 3, 6):
        table = rp.build_table(rp.from_generation_weights(lookahead_weights(0.5, 0.3), units), units)
        assert table.tobytes() == heuristic_table(lookahead_weights(0.5, 0.3)).tobytes()


@pytest.mark.parametrize("units,scale", [(1, 0.3), (3, 0.05), (3, 1.0), (8, 0.5)])
def test_table_scores_slots_by_slot_scores_and_front_dominates(units, scale):
    rng = np.random.default_rng([SEED, units])
    for _ in range(4):
        theta = rp.from_generation_weights(lookahead_weights(0.5, 0.3), units) + scale * rng.standard_normal(
            units * rp.UNIT_PARAMS)
        table = rp.build_table(theta, units)
        signs = rng.integers(-1, 2, size=(300, rp.INPUTS)).astype(np.float64)
        expected = rp.slot_scores(theta, units, signs.reshape(300, rp.OUTPUTS, rp.GENS))
        np.testing.assert_allclose(forward(table, signs), expected, atol=1e-4, err_msg=f"seed {SEED}")
        scores = rp.slot_scores(theta, units, rp.PATTERNS)
        front = rp.PATTERNS[:, 0] > 0
        assert scores[front].min() >= scores[~front].max(), f"seed {SEED}"
        assert scores.min() >= 0.0


@pytest.mark.parametrize("units,scale", [(1, 0.3), (3, 0.5), (8, 0.5)])
def test_theta_from_table_rebuilds_the_table(units, scale):
    rng = np.random.default_rng([SEED, units, 1])
    for _ in range(4):
        theta = rp.from_generation_weights(lookahead_weights(0.5, 0.3), units) + scale * rng.standard_normal(
            units * rp.UNIT_PARAMS)  # positive biases too: the builder clamps them
        table = rp.build_table(theta, units)
        # float32 storage may move the rebuilt front unit by an ulp
        np.testing.assert_allclose(rp.build_table(rp.theta_from_table(table, units), units), table, rtol=1e-6,
                                   atol=1e-6, err_msg=f"seed {SEED}")


def test_shipped_table_is_rebuilt_from_its_units():
    import json
    entry = json.loads((Path(__file__).resolve().parents[2] / "models" / "catalog.json").read_text())["routing"]
    shipped = np.fromfile(Path(__file__).resolve().parents[2] / entry["file"], dtype="<f4")
    trained = len(entry["parameters"]["unit_biases"]) - 1  # the last unit is the builder's front unit
    assert rp.build_table(rp.theta_from_table(shipped, trained), trained).tobytes() == shipped.tobytes()


def test_relabelled_case_is_the_circuit_placed_by_qiskit():
    """Routing the relabelled circuit from the trivial layout must be routing the circuit
    from the layout: qiskit's ApplyLayout places it the same way."""
    from qiskit import QuantumCircuit
    from qiskit.quantum_info import Operator
    from qiskit.transpiler import Layout, PassManager
    from qiskit.transpiler.passes import ApplyLayout, SetLayout
    import train_routing

    rng = np.random.default_rng([SEED, 2])
    n = 7
    cx = [tuple(int(q) for q in rng.choice(n, 2, replace=False)) for _ in range(20)]
    layout = [int(p) for p in rng.permutation(n)]
    qc = QuantumCircuit(n)
    for a, b in cx:
        qc.cx(a, b)
    placed = PassManager([SetLayout(Layout({qc.qubits[q]: layout[q] for q in range(n)})), ApplyLayout()]).run(qc)
    name, size, coupling, pairs = train_routing.relabel(("c", n, rp.line(n), cx), layout)
    assert (size, coupling) == (n, rp.line(n))
    relabelled = QuantumCircuit(n)
    for a, b in pairs:
        relabelled.cx(a, b)
    assert Operator(relabelled).equiv(Operator(placed))
    with pytest.raises(ValueError):
        train_routing.relabel(("c", n, rp.line(n), cx), [0] * n)
