"""Python side of the C++ Clifford teacher (clifford_teacher.cc): build it, run it on a batch of
tableaux, read its samples and solutions."""
from __future__ import annotations

import os
import subprocess
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
BINARY = os.path.join(ROOT, "build", "training-tools", "clifford_teacher")


def binary():
    src = os.path.join(HERE, "clifford_teacher.cc")
    if not os.path.exists(BINARY) or os.path.getmtime(BINARY) < os.path.getmtime(src):
        os.makedirs(os.path.dirname(BINARY), exist_ok=True)
        # Built under a name of its own and renamed into place: runs started side by side
        # would otherwise write the file while another one executes it ("text file busy").
        tmp = f"{BINARY}.{os.getpid()}"
        subprocess.run(["g++", "-O2", "-std=c++20", "-Wall", "-Wextra", "-Wpedantic", "-o",
                        tmp, src], check=True)
        os.replace(tmp, BINARY)
    return BINARY


def solve(model, cells, width=16):
    """Peeling teacher with a beam of `width` over the rounds.
    Returns (ok (N,), cx (N,), steps per instance [(side, gate)], views (M, n, n),
    actions (M,)): one sample per gate, the view the gate acts on (inverse view for the rows
    side) with the gate's index in the model's action list."""
    n = model.n
    edges = ",".join(f"{a}-{b}" for a, b in model.edges)
    with tempfile.TemporaryDirectory() as tmp:
        src, smp, summ = (os.path.join(tmp, x) for x in ("in.bin", "samples.bin", "sum.txt"))
        np.ascontiguousarray(cells, dtype=np.uint8).tofile(src)
        subprocess.run([binary(), str(n), edges, str(width), "s", src, smp, summ], check=True)
        raw = np.fromfile(smp, dtype=np.uint8).reshape(-1, n * n + 1)
        ok, cx, steps = [], [], []
        with open(summ) as f:
            for line in f:
                parts = line.split()
                ok.append(parts[0] == "1")
                cx.append(int(parts[1]))
                steps.append([tuple(map(int, p.split(":"))) for p in parts[3:]])
    views = raw[:, :-1].reshape(-1, n, n).copy()
    actions = raw[:, -1].astype(np.int64)
    return np.array(ok), np.array(cx), steps, views, actions


def first_column_action(steps):
    """A first gate on the columns of the solved view: the first column-side gate, or when the
    solution is all on the rows side, its last gate (the two sides commute, and a row-side
    solution read backwards is a column-side one)."""
    for side, g in steps:
        if side == 0:
            return g
    return steps[-1][1] if steps else -1


def action_values(model, views, width=4):
    """(N, A, 2) int array: CX and gate counts of each action on the columns of each view
    followed by the teacher's solution of the result."""
    n = model.n
    edges = ",".join(f"{a}-{b}" for a, b in model.edges)
    with tempfile.TemporaryDirectory() as tmp:
        src, smp, summ = (os.path.join(tmp, x) for x in ("in.bin", "samples.bin", "sum.txt"))
        np.ascontiguousarray(views, dtype=np.uint8).tofile(src)
        subprocess.run([binary(), str(n), edges, str(width), "q", src, smp, summ], check=True)
        with open(summ) as f:
            rows = [[tuple(map(int, tok.split(":"))) for tok in line.split()] for line in f]
    return np.array(rows, dtype=np.int64).reshape(len(views), -1, 2)


def value_key(values):
    """One integer per (CX, gates) pair of `values` (..., 2) that orders by CX, then gates."""
    return values[..., 0] * 1000 + values[..., 1]


def target_sets(values):
    """Boolean (N, A): the actions of least (CX, gates)."""
    key = value_key(values)
    return key == key.min(axis=1, keepdims=True)
