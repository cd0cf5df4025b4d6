"""Clifford synthesis rollouts following the service's conventions, batched for training.

Per step and per instance: draw a symmetry r, then a coin; the network sees the cells
through valid permutation r (obs[k] = cells[P[k]]), inverted (inverse view) when the coin is
set; its highest output a maps to the op ops[Q_r[a]] (the last output is no move); the op is
applied on the columns (direct view, gate recorded in front) or on the rows (inverse view,
gate recorded in back). The circuit is front followed by back reversed.
"""
from __future__ import annotations

import numpy as np
import torch

from . import tableau as tb
from .net import clifford_input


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
    """Roll out every tableau of cells0 (N, n, n). Returns (success (N,), circuits, samples).
    samples (when record) is (instance, view, network output) over all steps, as three
    arrays. temperature > 0 samples actions instead of the argmax."""
    n = policy.n
    cells = cells0.copy()
    N = len(cells)
    steps = policy.model.default_n_steps if max_steps is None else max_steps
    K = len(policy.perms)
    front = [[] for _ in range(N)]
    back = [[] for _ in range(N)]
    done = tb.is_identity(cells)
    samples = []
    for _ in range(steps + 1):
        live = np.flatnonzero(~done)
        if len(live) == 0:
            break
        r = rng.integers(0, K, size=len(live))
        inv = rng.integers(0, 2, size=len(live)).astype(bool)
        views = observe(policy, cells[live], r, inv)
        lg = policy.logits(views)
        if temperature > 0:
            p = torch.softmax(torch.from_numpy(lg[:, :-1]) / temperature, dim=1)
            a = torch.multinomial(p, 1).squeeze(1).numpy()
        else:
            a = np.argmax(lg, axis=1)  # first maximum, as the service
        if record:
            samples.append((live, views, a))
        nops = len(policy.gates)
        acts = np.where(a < nops, policy.aperms[r, np.minimum(a, nops - 1)], -1)
        sub = cells[live]
        apply_batch(policy, sub, acts, inv)
        cells[live] = sub
        for i, k in enumerate(live):
            if acts[i] >= 0:
                (back if inv[i] else front)[k].append(policy.gates[acts[i]])
        done[live] = tb.is_identity(cells[live])
    circuits = [front[k] + back[k][::-1] for k in range(N)]
    if record:
        if samples:
            samples = tuple(np.concatenate(x) for x in zip(*samples))
        else:
            samples = (np.zeros(0, np.int64), np.zeros((0, n, n), np.uint8), np.zeros(0, np.int64))
    return done, circuits, samples


def best_of_runs(policy, cells0, rng, runs=10, max_steps=None):
    """Best key per instance over `runs` rollouts (None where every rollout failed)."""
    n = policy.n
    best = [None] * len(cells0)
    best_c = [None] * len(cells0)
    for _ in range(runs):
        ok, circuits, _ = rollout(policy, cells0, rng, max_steps)
        for i in np.flatnonzero(ok):
            key = metrics_key(circuits[i], n)
            if best[i] is None or key < best[i]:
                best[i], best_c[i] = key, circuits[i]
    return best, best_c
