"""A Pauli-network policy started from another tree of the same size must act on a state as
the source acted on the state's relabelled twin, for every gate both trees have."""
import os
import sys

import numpy as np
import pytest

import torch  # noqa: E402  (a test requirement: a missing torch must fail, not skip)
import safetensors  # noqa: E402,F401

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "training"))

from clifford.net import pauli_net, save  # noqa: E402
from clifford.topology import BY_NAME, PAULI_HORIZON  # noqa: E402
from pauli.warm_start import warm_start  # noqa: E402


@pytest.mark.parametrize("source,target", [
    ("pauli_network_6q_T_1_ft", "pauli_network_6q_Y_1_ft"),
    ("pauli_network_6q_L_3_ft", "pauli_network_6q_T_1_ft"),
])
def test_started_policy_acts_like_the_source_on_relabelled_states(tmp_path, source, target):
    torch.manual_seed(3)
    src, dst = BY_NAME[source], BY_NAME[target]
    n, width = src.n, 2 * src.n + PAULI_HORIZON
    snet = pauli_net(2 * n * width, src.outputs())
    path = str(tmp_path / "src.safetensors")
    save(snet, path)
    net = pauli_net(2 * n * width, dst.outputs())
    m = warm_start(net, dst, src, path)
    assert sorted(m) == list(range(n))

    rng = np.random.default_rng(5)
    obs_s = rng.integers(0, 2, size=(16, 2 * n, width)).astype(np.float32)
    obs_t = obs_s.copy()
    for i in range(n):  # move x row, z row and the two Clifford columns of qubit i to m[i]
        for off in (0, n):
            obs_t[:, off + m[i], :] = obs_s[:, off + i, :]
    cols = obs_t.copy()
    for i in range(n):
        for off in (0, n):
            obs_t[:, :, off + m[i]] = cols[:, :, off + i]
    with torch.no_grad():
        a = snet(torch.from_numpy(obs_s.reshape(16, -1)))
        b = net(torch.from_numpy(obs_t.reshape(16, -1)))
    where = {(g, tuple(m[q] for q in qs)): i for i, (g, qs) in enumerate(src.gates())}
    pairs = [(where[(g, tuple(qs))], i) for i, (g, qs) in enumerate(dst.gates())
             if (g, tuple(qs)) in where] + [(src.outputs() - 1, dst.outputs() - 1)]
    assert len(pairs) >= 3 * n + 2 * (len(src.edges) - 1) + 1
    si, ti = map(list, zip(*pairs))
    np.testing.assert_allclose(b[:, ti].numpy(), a[:, si].numpy(), atol=1e-5)


def test_refuses_another_size(tmp_path):
    src, dst = BY_NAME["pauli_network_5q_T_4"], BY_NAME["pauli_network_6q_Y_1_ft"]
    path = str(tmp_path / "src.safetensors")
    save(pauli_net(2 * src.n * (2 * src.n + PAULI_HORIZON), src.outputs()), path)
    with pytest.raises(ValueError):
        warm_start(pauli_net(2 * dst.n * (2 * dst.n + PAULI_HORIZON), dst.outputs()), dst, src, path)
