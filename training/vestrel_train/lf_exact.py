"""Exact teacher for linear functions on up to 5 qubits: the BFS distance table of a tree."""
from __future__ import annotations

import subprocess

import numpy as np

from . import gf2, linear_catalog
from .tools import RUNS, tool

UNSEEN = 255


class ExactTeacher:
    """Distances to the identity of every matrix, and the optimal actions of any state."""

    def __init__(self, model_id: int):
        self.model_id = model_id
        self.n = linear_catalog.qubits(model_id)
        assert self.n <= 5, "the exact table covers up to 5 qubits"
        self.actions = linear_catalog.actions(model_id)
        path = RUNS / "linear" / "bfs" / f"dist_{model_id:02d}.bin"
        if not path.exists():
            path.parent.mkdir(parents=True, exist_ok=True)
            edges = ",".join(f"{a}-{b}" for a, b in linear_catalog.edges(model_id))
            subprocess.run([tool("lf_bfs"), str(self.n), edges, str(path)], check=True, stderr=subprocess.DEVNULL)
        self.dist = np.fromfile(path, dtype=np.uint8)
        assert self.dist.size == 1 << (self.n * self.n)

    def distance(self, rows: np.ndarray) -> np.ndarray:
        return self.dist[gf2.key(rows, self.n)].astype(np.int64)

    def action_distances(self, rows: np.ndarray) -> np.ndarray:
        """[B, A] distance after each action slot (A = 2(n-1))."""
        out = np.empty((rows.shape[0], len(self.actions)), dtype=np.int64)
        for k, (c, t) in enumerate(self.actions):
            out[:, k] = self.distance(gf2.apply(rows, c, t))
        return out

    def optimal_mask(self, rows: np.ndarray) -> np.ndarray:
        """[B, A + 1] bool: actions that lower the distance by one. The last (no-move)
        output is never optimal; the identity has no optimal action."""
        d = self.distance(rows)
        nd = self.action_distances(rows)
        mask = nd == (d - 1)[:, None]
        return np.concatenate([mask, np.zeros((rows.shape[0], 1), dtype=bool)], axis=1)

    def optimal_path_states(self, rng: np.random.Generator, rows: np.ndarray) -> np.ndarray:
        """All states along one random optimal path from each start down to the identity
        (start included, identity excluded)."""
        states = []
        cur = rows.copy()
        while True:
            live = ~gf2.is_identity(cur, self.n)
            if not live.any():
                break
            cur = cur[live]
            states.append(cur)
            mask = self.optimal_mask(cur)[:, :-1]
            pick = np.array([rng.choice(np.flatnonzero(m)) for m in mask])
            acts = np.array(self.actions)[pick]
            cur = gf2.apply(cur, acts[:, 0], acts[:, 1])
        return np.concatenate(states) if states else rows[:0]
