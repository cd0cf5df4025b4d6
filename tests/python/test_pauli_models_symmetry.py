"""Per Pauli-network model of models/catalog.json: its topology fits its name and widths, and
its valid/action permutations agree with the rollout conventions: acting in the permuted view
and mapping the action back equals acting on the real network and then permuting."""
import json
import os
import sys

import numpy as np
import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "training"))

from clifford.topology import is_tree  # noqa: E402
from pauli.network import PauliNetwork, random_labels  # noqa: E402

with open(os.path.join(ROOT, "models", "catalog.json")) as f:
    SECTION = json.load(f)["pauli"]["files"]
NAMES = sorted(SECTION)


def random_network(n, gates, rng):
    """Identity Clifford part and random rotations, scrambled by random model gates."""
    net = PauliNetwork(np.eye(2 * n, dtype=np.uint8).reshape(-1), random_labels(n, 8, rng))
    for _ in range(4 * n):
        net.apply(gates[rng.integers(len(gates))])
    return net


def permuted(net, perm):
    """The same network with view qubit i holding real qubit perm[i]."""
    n = net.n
    v = net.copy()
    rows = np.concatenate([perm, n + np.asarray(perm)])
    v.mat = net.mat[rows].copy()
    v.mat[:, :2 * n] = v.mat[:, rows]
    return v


@pytest.mark.parametrize("name", NAMES)
def test_topology_fits_name_and_widths(name):
    e = SECTION[name]
    n = e["qubits"]
    edges = [tuple(x) for x in e["coupling_map"]]
    assert is_tree(n, edges)
    info = e["model_info"]
    assert info["model_name"] + ".safetensors" == name
    assert info["horizon"] == "6" and info["qubits"] == str(n)
    assert e["widths"][0] == 2 * n * (2 * n + 6)
    assert e["widths"][-1] == len(e["act_gates"]) + 1 == 3 * n + 2 * len(edges) + 1
    shape = name.split("_")[3]
    assert info["topology"] == f"{n}q{shape}"
    degrees = np.bincount(np.array(edges).reshape(-1), minlength=n)
    assert degrees.max() == (2 if shape == "L" else 3)


@pytest.mark.parametrize("name", NAMES)
def test_action_in_view_equals_mapped_action_on_network(name):
    e = SECTION[name]
    n = e["qubits"]
    gates = [(g, tuple(q)) for g, q in e["act_gates"]]
    edges = {frozenset(x) for x in e["coupling_map"]}
    rng = np.random.default_rng(sum(map(ord, name)))
    assert e["valid_perms"][0] == list(range(n))
    for p, q in zip(e["valid_perms"], e["act_perms"]):
        assert {frozenset((p[a], p[b])) for a, b in map(tuple, edges)} == edges
        for _ in range(2):
            net = random_network(n, gates, rng)
            for a, op in enumerate(gates):
                view = permuted(net, p)
                emitted_view = view.apply(op)
                real = net.copy()
                emitted_real = real.apply(gates[q[a]])
                assert np.array_equal(real.observation(p, 6), view.observation(list(range(n)), 6))
                assert sorted(k for _, _, k in emitted_real) == sorted(k for _, _, k in emitted_view)
                assert [p[qv] for qv, _, _ in sorted(emitted_view, key=lambda x: x[2])] == \
                    [qr for qr, _, _ in sorted(emitted_real, key=lambda x: x[2])]


def test_observation_layout():
    """Identity permutation: the row-major flattening of the Clifford part and the first
    rotation columns; rotation ZI (qubit 1 is Z) sets row n + 1 of its column."""
    net = PauliNetwork(np.eye(4, dtype=np.uint8).reshape(-1), ["ZI"])
    obs = net.observation([0, 1], 6).reshape(4, 10)
    assert np.array_equal(obs[:, :4], np.eye(4, dtype=np.uint8))
    assert obs[:, 4].tolist() == [0, 0, 0, 1] and not obs[:, 5:].any()
    swapped = net.observation([1, 0], 6).reshape(4, 10)
    assert swapped[:, 4].tolist() == [0, 0, 1, 0]
