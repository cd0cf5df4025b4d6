"""Per Clifford model of models/catalog.json: its topology fits its name and output count, and
its valid/action permutations agree with the rollout conventions: choosing a gate in the
permuted (and possibly inverted) view and mapping it back through the action permutation
has the same effect as the mapped gate on the real tableau, seen through the same view."""
import json
import os
import sys

import numpy as np
import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "training"))

from clifford import tableau as tb  # noqa: E402
from clifford.topology import is_tree  # noqa: E402

with open(os.path.join(ROOT, "models", "catalog.json")) as f:
    CATALOG = json.load(f)
SECTION = CATALOG["clifford"]["files"]
NAMES = sorted(SECTION)


def random_tableaux(n, gates, count, seed):
    """Random walks of model gates on both sides from the identity: reachable tableaux."""
    rng = np.random.default_rng(seed)
    t = np.repeat(tb.identity(n)[None], count, axis=0)
    for _ in range(6 * n):
        for i in range(count):
            op = gates[rng.integers(len(gates))]
            side = tb.apply_on_columns if rng.integers(2) else tb.apply_on_rows
            side(t[i], (op[0], list(op[1])))
    return t


def view(cells, perm, inverted):
    n = cells.shape[-1]
    obs = cells.reshape(n * n)[perm].reshape(n, n)
    return tb.inverse_view(obs) if inverted else obs


@pytest.mark.parametrize("name", NAMES)
def test_topology_fits_name_and_outputs(name):
    e = SECTION[name]
    n = e["qubits"]
    edges = [tuple(x) for x in e["coupling_map"]]
    assert is_tree(n, edges)
    assert e["model_info"]["model_name"] + ".safetensors" == name
    assert e["model_info"]["qubits"] == str(n)
    assert e["widths"][0] == 16 * n * n
    assert e["widths"][-1] == len(e["act_gates"]) + 1 == 2 * n + 2 * len(edges) + 1
    shape = e["model_info"]["topology"]
    assert shape.startswith(f"{n}q") and shape[len(f"{n}q")] in "LTYH"
    degrees = np.bincount(np.array(edges).reshape(-1), minlength=n)
    if shape[-1] == "L":
        assert degrees.max() == 2
    else:
        assert degrees.max() == 3
    expected = [["h", [q]] for q in range(n)] + [["s", [q]] for q in range(n)]
    for a, b in edges:
        expected += [["cx", [a, b]], ["cx", [b, a]]]
    assert e["act_gates"] == expected


@pytest.mark.parametrize("name", NAMES)
def test_symmetries_are_automorphisms(name):
    e = SECTION[name]
    n = e["qubits"]
    edges = {frozenset(x) for x in e["coupling_map"]}
    perms, aperms = e["valid_perms"], e["act_perms"]
    assert len(perms) == len(aperms) >= 1
    assert perms[0] == list(range(n * n)) and aperms[0] == list(range(len(e["act_gates"])))
    seen = set()
    for p, q in zip(perms, aperms):
        sigma = [p[i * n + i] // n for i in range(n)]
        assert p == [sigma[i] * n + sigma[j] for i in range(n) for j in range(n)]
        assert {frozenset((sigma[a], sigma[b])) for a, b in map(tuple, edges)} == edges
        assert sorted(q) == list(range(len(q)))
        seen.add(tuple(p))
    assert len(seen) == len(perms)


@pytest.mark.parametrize("name", NAMES)
def test_action_in_view_equals_mapped_action_on_tableau(name):
    e = SECTION[name]
    n = e["qubits"]
    gates = [(g, list(qs)) for g, qs in e["act_gates"]]
    cells = random_tableaux(n, gates, 3, seed=sum(map(ord, name)))
    for p, q in zip(e["valid_perms"], e["act_perms"]):
        for t in cells:
            for inverted in (False, True):
                for a, op in enumerate(gates):
                    seen = view(t, p, inverted).copy()
                    tb.apply_on_columns(seen, op)
                    real = t.copy()
                    (tb.apply_on_rows if inverted else tb.apply_on_columns)(real, gates[q[a]])
                    assert np.array_equal(view(real, p, inverted), seen), (name, p, a, inverted)


def test_cell_updates_match_the_documented_cases():
    t = np.array([[9, 1], [8, 9]], np.uint8)
    assert tb.apply_on_columns(t.copy(), ("h", [0])).tolist() == [[6, 1], [4, 9]]
    assert tb.apply_on_rows(t.copy(), ("h", [0])).tolist() == [[6, 4], [8, 9]]
    assert tb.apply_on_columns(t.copy(), ("s", [1])).tolist() == [[9, 3], [8, 11]]
    assert tb.apply_on_rows(t.copy(), ("s", [1])).tolist() == [[9, 1], [10, 11]]
    ident = tb.identity(2)
    assert tb.apply_on_columns(ident.copy(), ("cx", [0, 1])).tolist() == [[9, 1], [8, 9]]
    assert tb.apply_on_rows(ident.copy(), ("cx", [0, 1])).tolist() == [[9, 1], [8, 9]]


def test_inverse_view_inverts_and_swaps_sides():
    """The inverse view is the symplectic inverse, and a row update of the tableau is a
    column update of its inverse view."""
    rng = np.random.default_rng(7)
    gates = [("h", [q]) for q in range(4)] + [("s", [q]) for q in range(4)] + [
        ("cx", [a, b]) for a in range(4) for b in range(4) if a != b]
    for t in random_tableaux(4, gates, 5, seed=3):
        m, mi = tb.to_matrix(t), tb.to_matrix(tb.inverse_view(t))
        assert np.array_equal((m.astype(int) @ mi) % 2, np.eye(8, dtype=int))
        op = gates[rng.integers(len(gates))]
        rows = tb.apply_on_rows(t.copy(), op)
        cols = tb.apply_on_columns(tb.inverse_view(t), op)
        assert np.array_equal(tb.inverse_view(rows), cols)
