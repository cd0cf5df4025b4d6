"""Warm starts across trees, qubit counts and widths: the started network must reproduce the
source network's outputs for every gate the two trees share, on an instance whose cells sit
where the qubit map puts them (cells touching a new qubit must not matter)."""
import os
import sys

import numpy as np
import pytest

torch = pytest.importorskip("torch")
pytest.importorskip("safetensors")

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "training"))

from clifford import tableau as tb  # noqa: E402
from clifford.net import clifford_input, clifford_net, save  # noqa: E402
from clifford.topology import BY_NAME  # noqa: E402
from clifford.train_plain import embedding, warm_start  # noqa: E402


@pytest.mark.parametrize("source,target", [
    ("vec_ft_7qL_v1", "vec_ft_7qT_v1"),     # same size, other tree
    ("vec_ft_7qL_v1", "mc_ft_7qH_v3"),      # wider layers
    ("vec_ft_7qL_v1", "vec_8qL_v9_r1"),     # one more qubit
    ("vec_ft_7qL_v1", "vec_ft_8qY_v1"),     # one more qubit, the line bent into the tree
    ("vec_8qL_v9_r1", "vec_ft_9qH_v1"),
    ("vec_ft_7qT2_v1", "mc_ft_7qH_v3"),     # two shapes of one tree: every output carries over
])
def test_warm_start_keeps_the_shared_outputs(tmp_path, source, target):
    torch.manual_seed(7)
    src, dst = BY_NAME[source], BY_NAME[target]
    snet = clifford_net(src.n, src.hidden, src.outputs())
    with torch.no_grad():  # non-zero biases, so a dropped bias shows
        for p in snet.parameters():
            p.add_(0.05 * torch.randn_like(p))
    path = str(tmp_path / "src.safetensors")
    save(snet, path)
    net = clifford_net(dst.n, dst.hidden, dst.outputs())
    m = warm_start(net, dst, source, path)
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


def test_warm_start_refuses_a_larger_source(tmp_path):
    src = BY_NAME["vec_8qL_v9_r1"]
    snet = clifford_net(src.n, src.hidden, src.outputs())
    path = str(tmp_path / "src.safetensors")
    save(snet, path)
    dst = BY_NAME["vec_ft_7qL_v1"]
    with pytest.raises(ValueError):
        warm_start(clifford_net(dst.n, dst.hidden, dst.outputs()), dst, src.name, path)
