"""Pauli-network state as the synthesis service keeps it, for training and reference rollouts.

The network matrix has 2n rows (x of qubit q in row q, z in row n + q) and 2n + m columns:
the Clifford part, then one column per rotation. Gates act on rows:
  h a:  swap rows a and n + a        s a:  row n + a ^= row a
  sx a: row a ^= row n + a           cx (a, b): row a ^= row b, then row n + b ^= row n + a
After every cx, ready rotations (no earlier anticommuting rotation left) of weight 1 are
emitted, pass after pass. The network is finished when no rotation is left and the Clifford
part is the identity.
"""
from __future__ import annotations

import numpy as np

GATE_NAMES = ("h", "s", "sx", "cx")


def parse_label(label):
    """Label -> (x, z) bit vectors; qubit 0 is the last letter. Coefficients are dropped."""
    letters = label.lstrip("+-ij1")[::-1]
    x = np.array([c in "XY" for c in letters], np.uint8)
    z = np.array([c in "YZ" for c in letters], np.uint8)
    return x, z


def anticommute(x1, z1, x2, z2):
    return (int(np.dot(x1, z2)) + int(np.dot(z1, x2))) % 2 == 1


class PauliNetwork:
    def __init__(self, tableau, labels):
        tableau = np.asarray(tableau, np.uint8)
        side = int(np.sqrt(len(tableau)))
        n = side // 2
        assert len(tableau) == 4 * n * n
        m = len(labels)
        self.n, self.m = n, m
        self.mat = np.zeros((2 * n, 2 * n + m), np.uint8)
        self.mat[:, :2 * n] = tableau.reshape(2 * n, 2 * n)
        pauli = [parse_label(lb) for lb in labels]
        for k, (x, z) in enumerate(pauli):
            assert len(x) == n
            self.mat[:n, 2 * n + k] = x
            self.mat[n:, 2 * n + k] = z
        # waits[k]: earlier rotations k anticommutes with that are still present.
        self.waits = [{j for j in range(k) if anticommute(*pauli[k], *pauli[j])}
                      for k in range(m)]
        self.alive = list(range(m))

    def copy(self):
        c = PauliNetwork.__new__(PauliNetwork)
        c.n, c.m = self.n, self.m
        c.mat = self.mat.copy()
        c.waits = [set(w) for w in self.waits]
        c.alive = list(self.alive)
        return c

    def ready(self):
        return [k for k in self.alive if not self.waits[k]]

    def finished(self):
        n = self.n
        return not self.alive and np.array_equal(self.mat[:, :2 * n], np.eye(2 * n, dtype=np.uint8))

    def apply(self, op):
        """op = (name, qubits). Returns the emitted rotations [(qubit, axis 0/1/2 = X/Y/Z, k)]."""
        name, qs = op
        n, M = self.n, self.mat
        a = qs[0]
        if name == "h":
            M[[a, n + a]] = M[[n + a, a]]
            return []
        if name == "s":
            M[n + a] ^= M[a]
            return []
        if name == "sx":
            M[a] ^= M[n + a]
            return []
        b = qs[1]
        M[a] ^= M[b]
        M[n + b] ^= M[n + a]
        out = []
        while True:
            marked = []
            for k in sorted(self.ready()):
                col = M[:, 2 * n + k]
                on = np.flatnonzero(col[:n] | col[n:])
                if len(on) > 1:
                    continue
                if len(on) == 1:
                    q = int(on[0])
                    axis = 0 if not col[n + q] else (1 if col[q] else 2)
                    out.append((q, axis, k))
                marked.append(k)
                M[:, 2 * n + k] = 0
            if not marked:
                return out
            for k in marked:
                self.alive.remove(k)
            for w in self.waits:
                w.difference_update(marked)

    def observation(self, perm, horizon):
        """0/1 vector of 2n x (2n + horizon), row-major, seen through qubit permutation perm
        (position i of the view is qubit perm[i])."""
        n = self.n
        O = np.zeros((2 * n, 2 * n + horizon), np.uint8)
        O[:, :2 * n] = self.mat[:, :2 * n]
        cols = sorted(self.alive)[:horizon]
        if cols:
            O[:, 2 * n:2 * n + len(cols)] = self.mat[:, [2 * n + k for k in cols]]
        p = np.asarray(perm[:n])
        rows = np.concatenate([p, n + p])
        O = O[rows]
        O[:, :2 * n] = O[:, rows]
        return O.reshape(-1)


def random_labels(n, m, rng):
    """m random non-identity Pauli labels on n qubits, random signs."""
    out = []
    while len(out) < m:
        letters = "".join("IXYZ"[rng.integers(4)] for _ in range(n))
        if set(letters) == {"I"}:
            continue
        out.append(("-" if rng.integers(2) else "") + letters)
    return out


def random_tableau(n, rng):
    """Uniformly random Clifford part, 2n x 2n flattened, in the network's row/column order."""
    from qiskit.quantum_info import random_clifford
    sm = np.asarray(random_clifford(n, seed=int(rng.integers(2**62))).symplectic_matrix, np.uint8)
    return sm.T.reshape(-1).copy()


def identity_tableau(n):
    """The identity Clifford part, flattened as random_tableau's."""
    return np.eye(2 * n, dtype=np.uint8).reshape(-1).copy()


def near_identity_tableau(n, gates, rng):
    """The Clifford part of `gates` random h, s and cx gates on any qubits (not only a tree's
    edges), flattened as random_tableau's."""
    net = PauliNetwork(identity_tableau(n), [])
    for _ in range(gates):
        kind = int(rng.integers(3)) if n > 1 else int(rng.integers(2))
        if kind < 2:
            net.apply((("h", "s")[kind], (int(rng.integers(n)),)))
        else:
            a, b = (int(q) for q in rng.choice(n, size=2, replace=False))
            net.apply(("cx", (a, b)))
    return net.mat[:, :2 * n].reshape(-1).copy()
