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


def test_dagger_pick_takes_the_loops_of_failed_runs_first():
    """visited runs step by step over all instances: the states a failed run repeats (its
    loop) must be picked, not the opening steps of every run; with solved_only, none of a
    failed run's states."""
    from types import SimpleNamespace
    from pauli.train import dagger_pick

    def state(k):
        return SimpleNamespace(mat=np.array([k], np.int64), alive=[])

    # 40 failed runs: 30 distinct opening states each, then a two-state loop for 20 steps;
    # one finished run.
    runs = {i: [state(1000 * i + s) for s in range(30)] +
            [state(1000 * i + 500 + (s % 2)) for s in range(20)] for i in range(40)}
    runs[40] = [state(99_000 + s) for s in range(50)]
    visited = [(i, runs[i][s], 0) for s in range(50) for i in runs]
    best = [None] * 40 + [(0, 0, 0, 0)]
    picked = dagger_pick(visited, best, 16 * 80, np.random.default_rng(3))
    heavy = {int(visited[j][1].mat[0]) for j in picked[:8 * 80]}
    assert heavy == {1000 * i + 500 + b for i in range(40) for b in (0, 1)}

    # Only the finished run's states, each once, however many are asked for.
    for count, want in [(20, 20), (16 * 80, 50)]:
        picked = dagger_pick(visited, best, count, np.random.default_rng(3), solved_only=True)
        assert len(set(picked)) == len(picked) == want
        assert all(visited[j][0] == 40 for j in picked)


@pytest.mark.parametrize("subset_size", [None, 300, 256, 1])
def test_a_round_trains_on_exactly_its_samples(subset_size):
    """Each epoch passes every chosen sample once and nothing else: a loop over all the data
    while training on a part of it would take empty batches, whose loss is NaN and whose
    optimiser steps still move the weights by the old momentum."""
    import torch
    from types import SimpleNamespace
    from pauli.train import train_epochs

    total, bits = 1000, 10
    # Sample i carries its index in binary, so the network can tell which samples it saw.
    X = ((np.arange(total)[:, None] >> np.arange(bits)) & 1).astype(np.uint8)
    Y = np.zeros(total, np.int64)
    data = SimpleNamespace(X=X, Y=Y, XN=X, YN=-np.ones(total, np.int64), XR=X,
                           YR=-np.ones(total, np.int64))
    seen = []

    class Recorder(torch.nn.Linear):
        def forward(self, x):
            assert len(x) > 0
            seen.extend((x.numpy().astype(np.int64) << np.arange(bits)).sum(1).tolist())
            return super().forward(x)

    rng = np.random.default_rng(0)
    subset = None if subset_size is None else rng.choice(total, subset_size, replace=False)
    train_epochs(Recorder(bits, 3), data, 2, 1e-3, rng, batch=256, subset=subset)
    chosen = list(range(total)) if subset is None else subset.tolist()
    assert sorted(seen) == sorted(chosen * 2)


def test_no_cloning_starts_the_rounds_from_the_init_file_with_an_empty_pool(tmp_path):
    """--no-cloning: stage 0 is the --init file unchanged and no teacher solutions enter the
    pool (a round from a shipped file should learn from its own rollouts alone); without
    --init the flag is refused."""
    import subprocess
    import torch
    from safetensors.torch import load_file
    from checkpoint import load_checkpoint
    from clifford.net import pauli_net, save

    model = BY_NAME["pauli_network_4q_L_4"]
    n = model.n
    torch.manual_seed(7)
    init = str(tmp_path / "init.safetensors")
    save(pauli_net(2 * n * (2 * n + PAULI_HORIZON), model.outputs()), init)
    train = os.path.join(ROOT, "training", "pauli", "train.py")
    out = tmp_path / "run"
    base = [sys.executable, train, "--model", model.name, "--out", str(out), "--rounds", "0",
            "--eval", "2", "--instances", "4", "--no-cloning"]
    refused = subprocess.run(base, capture_output=True, text=True)
    assert refused.returncode != 0 and "--init" in refused.stderr
    subprocess.run(base + ["--init", init], check=True, capture_output=True)
    want, got = load_file(init), load_file(str(out / "r0.safetensors"))
    assert set(want) == set(got) and all(torch.equal(want[k], got[k]) for k in want)
    assert len(load_checkpoint(str(out / "state.pt"))["Y"]) == 0


def test_instance_distributions():
    """identity: the identity Clifford part and 1 to 8 rotations; mixed: random, identity and
    near-identity parts (the gates' Clifford, checked by Qiskit against the same circuit)."""
    from qiskit import QuantumCircuit
    from qiskit.quantum_info import Clifford

    from pauli.evaluate import tableau_clifford
    from pauli.network import near_identity_tableau

    n = 4
    eye = np.eye(2 * n, dtype=np.uint8).reshape(-1)
    ident = instances(n, 30, 1, "identity")
    assert all(np.array_equal(t, eye) and 1 <= len(l) <= 8 for t, l in ident)
    mixed = instances(n, 60, 1, "mixed")
    kinds = [np.array_equal(t, eye) for t, _ in mixed]
    assert 5 < sum(kinds) < 40 and all(1 <= len(l) <= 24 for _, l in mixed)
    for t, _ in mixed:
        tableau_clifford(n, t)  # Qiskit refuses a tableau that is not symplectic
    # A near-identity part is the Clifford of its gates; the network's cx (a, b) is Qiskit's
    # cx(b, a).
    rng = np.random.default_rng(3)
    for gates in (1, 3, 8):
        state = rng.bit_generator.state
        tab = near_identity_tableau(n, gates, rng)
        rng2 = np.random.default_rng()
        rng2.bit_generator.state = state
        qc = QuantumCircuit(n)
        for _ in range(gates):
            kind = int(rng2.integers(3))
            if kind < 2:
                getattr(qc, ("h", "s")[kind])(int(rng2.integers(n)))
            else:
                a, b = (int(q) for q in rng2.choice(n, size=2, replace=False))
                qc.cx(b, a)
        got = tableau_clifford(n, tab)
        assert np.array_equal(got.tableau[:, :-1], Clifford(qc).tableau[:, :-1])
