"""Evaluation with the real C++ linear-function synthesis (tool lf_eval) on a weight file."""
from __future__ import annotations

import subprocess

import numpy as np

from .tools import tool


def run_real(model_id: int, weights: str, rows: np.ndarray, runs: int, seed: int = 1, paths: bool = False):
    """CX count of run(runs) per matrix (-1 on failure); with `paths` also the (c, t) lists."""
    text = "".join(" ".join(map(str, r)) + "\n" for r in rows)
    args = [tool("lf_eval"), str(model_id), weights, str(runs), str(seed)] + (["--paths"] if paths else [])
    out = subprocess.run(args, input=text, capture_output=True, text=True, check=True).stdout.splitlines()
    assert len(out) == len(rows)
    counts = np.array([int(line.split()[0]) for line in out])
    if not paths:
        return counts
    seqs = []
    for line in out:
        v = list(map(int, line.split()[1:]))
        seqs.append([(v[k], v[k + 1]) for k in range(0, len(v), 2)])
    return counts, seqs
