"""Permutation models measured with the real C++ synthesis (tool perm_eval), and the
approximate token swapping peer (from bench/peers.py)."""
from __future__ import annotations

import json
import subprocess
import tempfile

import numpy as np

from .tools import tool


def description(name: str, n: int, edges, valid_perms, n_steps: int, topology: str, cmap_hash: str) -> dict:
    return {"model_info": {"model_name": name, "qubits": str(n), "topology": topology,
                           "coupling_map_hash": cmap_hash, "default_n_steps": str(n_steps)},
            "cmap": [list(e) for e in edges], "valid_perms": [list(p) for p in valid_perms]}


def run_real(desc: dict, weights: str, perms: np.ndarray, runs: int, seed: int = 1):
    """Per permutation (depth, swaps, swap list) of run(runs), or None when it failed."""
    with tempfile.NamedTemporaryFile("w", suffix=".json") as f:
        json.dump(desc, f)
        f.flush()
        text = "".join(" ".join(map(str, p)) + "\n" for p in perms)
        out = subprocess.run([tool("perm_eval"), f.name, weights, str(runs), str(seed)], input=text,
                             capture_output=True, text=True, check=True).stdout.splitlines()
    res = []
    for line in out:
        if line.startswith("fail"):
            res.append(None)
            continue
        v = list(map(int, line.split()))
        res.append((v[0], v[1], [(v[k], v[k + 1]) for k in range(2, len(v), 2)]))
    assert len(res) == len(perms)
    return res


def ats_swaps(n: int, edges, perms: np.ndarray, trials: int = 4, seed: int = 0) -> list[list[tuple[int, int]]]:
    """Qiskit's approximate token swapping (bench/peers.py) per permutation: the SWAPs, in
    order, that take the token at position k to position perms[k] (so that the permutation
    is sorted)."""
    from .tools import peers

    out = []
    for p in perms:
        # The peer leaves token q[i] on position i; q = p^-1 moves token k to position p[k].
        swaps = peers().permutation_token_swapping(list(np.argsort(p)), edges, seed=seed, trials=trials)
        cur = np.array(p)
        for a, b in swaps:
            cur[a], cur[b] = cur[b], cur[a]
        assert (cur == np.arange(n)).all(), "token swapping result does not sort"
        out.append(swaps)
    return out


def ats(n: int, edges, perms: np.ndarray, trials: int = 4, seed: int = 0):
    """(depth, swaps) of Qiskit's approximate token swapping per permutation."""
    from .engine import swap_metrics

    return np.array([swap_metrics(s, n) for s in ats_swaps(n, edges, perms, trials, seed)])
