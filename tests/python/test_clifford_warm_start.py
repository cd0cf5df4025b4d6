"""Warm starts across trees, qubit counts and widths: the started network must reproduce the
source network's outputs for every gate the two trees share, on an instance whose cells sit
where the qubit map puts them (cells touching a new qubit must not matter)."""
import os
import sys

import numpy as np
import pytest

import torch  # noqa: E402  (a test requirement: a missing torch must fail, not skip)
import safetensors  # noqa: E402,F401

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "training"))

from clifford import tableau as tb  # noqa: E402
from clifford.net import clifford_input, clifford_net, save  # noqa: E402
from clifford.topology import BY_NAME  # noqa: E402
from clifford.train_plain import embedding, embeddings, gate_cliffords, warm_start  # noqa: E402


@pytest.mark.parametrize("source,target,given", [
    ("vec_ft_7qL_v1", "vec_ft_7qT_v1", None),     # same size, other tree
    ("vec_ft_7qL_v1", "mc_ft_7qH_v3", None),      # wider layers
    ("vec_ft_7qL_v1", "vec_8qL_v9_r1", None),     # one more qubit
    ("vec_ft_7qL_v1", "vec_ft_8qY_v1", None),     # one more qubit, the line bent into the tree
    ("vec_8qL_v9_r1", "vec_ft_9qH_v1", None),
    ("vec_ft_7qT2_v1", "mc_ft_7qH_v3", None),     # two shapes of one tree: every output carries over
    ("vec_ft_8qY_v1", "vec_ft_9qY_v1", [0, 1, 8, 3, 4, 5, 6, 7]),  # a map given, not the default
])
def test_warm_start_keeps_the_shared_outputs(tmp_path, source, target, given):
    torch.manual_seed(7)
    src, dst = BY_NAME[source], BY_NAME[target]
    snet = clifford_net(src.n, src.hidden, src.outputs())
    with torch.no_grad():  # non-zero biases, so a dropped bias shows
        for p in snet.parameters():
            p.add_(0.05 * torch.randn_like(p))
    path = str(tmp_path / "src.safetensors")
    save(snet, path)
    net = clifford_net(dst.n, dst.hidden, dst.outputs())
    m = warm_start(net, dst, source, path, given)
    assert given is None or m == given
    assert sorted(set(m)) == sorted(m) and all(0 <= q < dst.n for q in m)

    rng = np.random.default_rng(11)
    cells = tb.random_cliffords(src.n, 20, seed=5)
    big = rng.integers(0, 16, size=(20, dst.n, dst.n)).astype(np.uint8)
    idx = np.array(m)
    big[:, idx[:, None], idx[None, :]] = cells
    with torch.no_grad():
        a = snet(clifford_input(torch.tensor(cells)))
        b = net(clifford_input(torch.tensor(big)))
    where = {(g[0], tuple(m[q] for q in g[1])): i for i, g in enumerate(src.gates())}
    pairs = [(where[(g[0], tuple(g[1]))], i) for i, g in enumerate(dst.gates())
             if (g[0], tuple(g[1])) in where] + [(src.outputs() - 1, dst.outputs() - 1)]
    assert len(pairs) >= 2 * src.n + 1
    if src.n == dst.n and len(src.edges) == sum((m[a], m[b]) in dst_edges(dst) for a, b in src.edges):
        assert len(pairs) == dst.outputs()
    si, ti = map(list, zip(*pairs))
    np.testing.assert_allclose(b[:, ti].numpy(), a[:, si].numpy(), atol=1e-4)


def dst_edges(model):
    return {tuple(e) for e in model.edges} | {(b, a) for a, b in model.edges}


def test_embedding_carries_a_line_into_a_longer_line_unchanged():
    assert embedding(BY_NAME["vec_ft_7qL_v1"].edges, 7, BY_NAME["vec_8qL_v9_r1"].edges, 8) \
        == list(range(7))


@pytest.mark.parametrize("source,target", [
    ("vec_ft_7qT2_v1", "mc_ft_7qH_v3"), ("vec_ft_8qT2_v1", "vec_ft_8qH_v1")])
def test_embedding_of_an_isomorphic_tree_is_an_isomorphism(source, target):
    src, dst = BY_NAME[source], BY_NAME[target]
    m = embedding(src.edges, src.n, dst.edges, dst.n)
    assert {tuple(sorted((m[a], m[b]))) for a, b in src.edges} == \
        {tuple(sorted(e)) for e in dst.edges}


def test_embeddings_lists_each_class_of_maps_once_best_first():
    src, dst = BY_NAME["vec_ft_8qY_v1"], BY_NAME["vec_ft_9qY_v1"]
    found = embeddings(src, dst, slack=1)
    edges = dst_edges(dst)
    hits = [sum((m[a], m[b]) in edges for a, b in src.edges) for _, m in found]
    assert hits == [h for h, _ in found] == sorted(hits, reverse=True)
    assert hits[0] == 7 and min(hits) == 6
    # The default embedding is the only one keeping all 7 edges (up to the trees' symmetries).
    assert [m for h, m in found if h == 7] == [embedding(src.edges, 8, dst.edges, 9)]
    # No two maps differ by a symmetry of the target tree alone.
    sym = dst.symmetries()
    seen = set()
    for _, m in found:
        variants = {tuple(t[q] for q in m) for t in sym}
        assert not variants & seen
        seen |= variants


@pytest.mark.parametrize("bad", [[0, 1, 2, 3, 4, 5, 6, 6], [0, 1, 2, 3, 4, 5, 6], [0, 1, 2, 3, 4, 5, 6, 9]])
def test_warm_start_refuses_a_map_that_is_not_an_injection(tmp_path, bad):
    src, dst = BY_NAME["vec_ft_8qY_v1"], BY_NAME["vec_ft_9qY_v1"]
    path = str(tmp_path / "src.safetensors")
    save(clifford_net(src.n, src.hidden, src.outputs()), path)
    with pytest.raises(ValueError, match="injective"):
        warm_start(clifford_net(dst.n, dst.hidden, dst.outputs()), dst, src.name, path, bad)


def test_gate_cliffords_start_at_the_identity_and_each_gate_moves_off_it():
    model = BY_NAME["vec_4qT_v1"]
    rng = np.random.default_rng(3)
    assert tb.is_identity(gate_cliffords(model, 5, 0, rng)).all()
    cells = gate_cliffords(model, 200, 6, rng)
    assert not tb.is_identity(cells).all()
    # Every action is its own inverse on the cells, so no tableau of one gate is the identity.
    assert not tb.is_identity(gate_cliffords(model, 200, 1, rng)).any()


def test_warm_start_refuses_a_larger_source(tmp_path):
    src = BY_NAME["vec_8qL_v9_r1"]
    snet = clifford_net(src.n, src.hidden, src.outputs())
    path = str(tmp_path / "src.safetensors")
    save(snet, path)
    dst = BY_NAME["vec_ft_7qL_v1"]
    with pytest.raises(ValueError):
        warm_start(clifford_net(dst.n, dst.hidden, dst.outputs()), dst, src.name, path)
