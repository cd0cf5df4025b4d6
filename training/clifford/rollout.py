"""Clifford synthesis rollouts for training, by the service's own rollout code
(vestrel_train_native, see vestrel_train/engine.py).

Per step and per instance the service draws a symmetry r, then a coin; the network sees the
cells through valid permutation r (obs[k] = cells[P[k]]), inverted (inverse view) when the
coin is set; its highest output a maps to the op ops[Q_r[a]] (the last output is no move);
the op is applied on the columns (direct view, gate recorded in front) or on the rows
(inverse view, gate recorded in back). The circuit is front followed by back reversed.
`observe` and `apply_batch` are the same rules on numpy batches, for labels.
"""
from __future__ import annotations

import sys
from pathlib import Path

import numpy as np
import torch

from . import tableau as tb
from .net import clifford_input

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from vestrel_train import engine  # noqa: E402


def metrics_key(circuit, n):
    """(cx_depth, cx_count, depth, gate_count) of a list of (name, qubits)."""
    level = [-1] * n
    cx_level = [-1] * n
    max_level, max_cx, cx_count, count = -1, -1, 0, 0
    for name, qs in circuit:
        if name in ("h", "s"):
            q = qs[0]
            count += 1
            level[q] += 1
            max_level = max(max_level, level[q])
        elif name == "cx":
            c, t = qs
            cx_count += 1
            count += 1
            lv = max(level[c], level[t]) + 1
            level[c] = level[t] = lv
            v = max(cx_level[c], cx_level[t]) + 1
            cx_level[c] = cx_level[t] = v
            max_level = max(max_level, lv)
            max_cx = max(max_cx, v)
    return (max_cx + 1, cx_count, max_level + 1, count)


class Policy:
    """A model description plus a torch network, with the numpy tables a rollout needs."""

    def __init__(self, model, net):
        self.model = model
        self.net = net
        self.n = model.n
        self.gates = model.gates()
        self.sym = np.array(model.symmetries(), dtype=np.int64)  # (K, n) qubit maps
        self.perms = np.array(model.valid_perms(), dtype=np.int64)  # (K, n*n)
        self.aperms = np.array(model.act_perms(), dtype=np.int64)  # (K, A)

    def engine(self, seed):
        """The service's rollouts of the current weights."""
        return engine.clifford_engine(self.net, self.model, seed)

    def logits(self, views):
        with torch.no_grad():
            x = clifford_input(torch.from_numpy(np.ascontiguousarray(views)))
            return self.net(x).numpy()


def observe(policy, cells, r, inv):
    """Views of a batch: cells (N, n, n), symmetry indices r (N,), inverse flags (N,)."""
    n = policy.n
    flat = cells.reshape(len(cells), n * n)
    obs = np.take_along_axis(flat, policy.perms[r], axis=1).reshape(-1, n, n)
    if inv.any():
        obs[inv] = tb.inverse_view(obs[inv])
    return obs


def apply_batch(policy, cells, acts, inv):
    """Apply op acts[i] (index into ops, or -1 for none) on the side given by inv[i]."""
    for a in np.unique(acts):
        if a < 0:
            continue
        op = policy.gates[a]
        sel = acts == a
        for side_inv in (False, True):
            m = sel & (inv == side_inv)
            if m.any():
                sub = cells[m]
                (tb.apply_on_rows if side_inv else tb.apply_on_columns)(sub, op)
                cells[m] = sub


def rollout(policy, cells0, rng, max_steps=None, record=False, temperature=0.0):
    """Roll out every tableau of cells0 (N, n, n) once, the torch network choosing each
    step's action in the frame the service drew (argmax, or with temperature > 0 sampled).
    Returns (success (N,), circuits, samples); samples (when record) is (instance, view,
    network output) over all steps, as three arrays."""
    n = policy.n
    cells = np.ascontiguousarray(cells0.reshape(len(cells0), n * n), dtype=np.uint8)

    def choose(obs):
        lg = policy.logits(obs.astype(np.uint8).reshape(-1, n, n))
        if temperature > 0:
            p = torch.softmax(torch.from_numpy(lg[:, :-1]) / temperature, dim=1)
            return torch.multinomial(p, 1).squeeze(1).numpy()
        return np.argmax(lg, axis=1)  # first maximum, as the service

    seed = engine.seed_from(rng)
    done, circuits, obs, acts, inst = engine.drive(policy.engine(seed), cells, choose, seed, max_steps, record=True)
    circuits = [engine.gate_list(c) for c in circuits]
    if not record:
        return done, circuits, []
    views = obs.astype(np.uint8).reshape(-1, n, n)
    return done, circuits, (inst, views, acts)


def best_of_runs(policy, cells0, rng, runs=10, max_steps=None):
    """The service's run(runs) per instance, on the current weights: the best key
    (metrics_key) and circuit per instance (None where every rollout failed)."""
    n = policy.n
    cells = np.ascontiguousarray(cells0.reshape(len(cells0), n * n), dtype=np.uint8)
    circuits = policy.engine(engine.seed_from(rng)).rollout(cells, runs, max_steps, False)[0]
    best_c = [None if c is None else engine.gate_list(c) for c in circuits]
    return [None if c is None else metrics_key(c, n) for c in best_c], best_c
