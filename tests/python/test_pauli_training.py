"""The step-back samples of Pauli-network training: the successor computed on the observation
alone must equal the observation of the real network after the action, and the step-back
action must be withheld exactly when the action emits a visible rotation or finishes."""
import os
import sys

import numpy as np
import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "training"))

from clifford.topology import BY_NAME, PAULI_HORIZON  # noqa: E402
from pauli.network import PauliNetwork  # noqa: E402
from pauli.train import Setup, instances, step_back  # noqa: E402


def walk(setup, net, rng, teacher_share):
    """States and actions along one run: the teacher's action with probability
    teacher_share (it emits and finishes), otherwise a random action gate."""
    n = setup.n
    states, acts = [], []
    for _ in range(300):
        if net.finished():
            break
        if rng.random() < teacher_share:
            a = setup.index[setup.teacher.action(net)]
        else:
            a = int(rng.integers(len(setup.gates)))
        states.append(net.copy())
        acts.append(a)
        net.apply(setup.gates[a])
    return states, acts


@pytest.mark.parametrize("name,teacher_share", [
    ("pauli_network_4q_L_4", 0.9),
    ("pauli_network_5q_T_4", 0.5),
    ("pauli_network_6q_Y_1_ft", 0.9),
    ("pauli_network_6q_L_3_ft", 0.0),
])
def test_step_back_matches_the_network(name, teacher_share):
    setup = Setup(BY_NAME[name])
    n = setup.n
    seed = sum(map(ord, name))
    rng = np.random.default_rng(seed)
    ident = list(range(n))
    states, acts = [], []
    for tab, labels in instances(n, 6, seed):
        s, a = walk(setup, PauliNetwork(tab, labels), rng, teacher_share)
        states += s
        acts += a
    X = np.array([s.observation(ident, PAULI_HORIZON) for s in states])
    XN, YN = step_back(setup.gates, n, X, np.array(acts))
    withheld = 0
    for i, (net, a) in enumerate(zip(states, acts)):
        after = net.copy()
        emitted = after.apply(setup.gates[a])
        visible = sorted(net.alive)[:PAULI_HORIZON]
        stop = after.finished() or any(k in visible for _, _, k in emitted)
        withheld += stop
        assert YN[i] == (-1 if stop else a), f"seed {seed}, sample {i}"
        if not stop:
            assert np.array_equal(XN[i], after.observation(ident, PAULI_HORIZON)), \
                f"seed {seed}, sample {i}"
    if teacher_share:
        assert withheld > 0, "the walk never emitted: the case is not exercised"
