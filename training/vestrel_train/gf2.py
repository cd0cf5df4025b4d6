"""Binary matrices held as rows of bit masks: row i is an integer whose bit j is entry (i, j)."""
from __future__ import annotations

import numpy as np


def identity_rows(n: int) -> np.ndarray:
    return (1 << np.arange(n, dtype=np.int64)).astype(np.int64)


def rank(rows: np.ndarray, n: int) -> np.ndarray:
    """GF(2) rank of every matrix of a batch [B, n]."""
    m = rows.copy()
    b = m.shape[0]
    r = np.zeros(b, dtype=np.int64)
    used = np.zeros((b, n), dtype=bool)
    for col in range(n):
        bit = (m >> col) & 1
        cand = (bit == 1) & ~used
        has = cand.any(axis=1)
        piv = np.argmax(cand, axis=1)
        prow = m[np.arange(b), piv]
        elim = (bit == 1) & has[:, None]
        elim[np.arange(b), piv] = False
        m = np.where(elim, m ^ prow[:, None], m)
        used[np.arange(b), piv] |= has
        r += has
    return r


def random_invertible(rng: np.random.Generator, n: int, count: int) -> np.ndarray:
    """`count` matrices drawn uniformly from GL(n, 2), as rows [count, n]."""
    out = []
    got = 0
    while got < count:
        cand = rng.integers(0, 1 << n, size=(max(64, 4 * (count - got)), n), dtype=np.int64)
        ok = rank(cand, n) == n
        out.append(cand[ok])
        got += int(ok.sum())
    return np.concatenate(out)[:count]


def to_bits(rows: np.ndarray, n: int) -> np.ndarray:
    """[B, n] rows -> [B, n*n] 0/1 entries in row-major order (the network input)."""
    bits = (rows[:, :, None] >> np.arange(n, dtype=np.int64)) & 1
    return bits.reshape(rows.shape[0], n * n)


def from_bits(bits: np.ndarray, n: int) -> np.ndarray:
    b = bits.reshape(-1, n, n).astype(np.int64)
    return (b << np.arange(n, dtype=np.int64)).sum(axis=2)


def key(rows: np.ndarray, n: int) -> np.ndarray:
    """Index of each matrix in a 2^(n*n) table (bit i*n + j is entry (i, j)); n <= 7."""
    return (rows << (n * np.arange(n, dtype=np.int64))).sum(axis=1)


def apply(rows: np.ndarray, c, t) -> np.ndarray:
    """Row t ^= row c for each matrix of the batch (c, t scalars or arrays)."""
    out = rows.copy()
    idx = np.arange(rows.shape[0])
    out[idx, t] ^= rows[idx, c]
    return out


def is_identity(rows: np.ndarray, n: int) -> np.ndarray:
    return (rows == identity_rows(n)).all(axis=1)


def inverse(rows: np.ndarray, n: int) -> np.ndarray:
    """Inverse of every invertible matrix of the batch, by Gauss-Jordan on [M | I]."""
    b = rows.shape[0]
    aug = rows | (identity_rows(n)[None, :] << n)
    idx = np.arange(b)
    for col in range(n):
        bit = (aug >> col) & 1
        rest = np.arange(n)[None, :] >= col
        piv = np.argmax((bit == 1) & rest, axis=1)
        # swap pivot row into place
        a, p = aug[idx, col].copy(), aug[idx, piv].copy()
        aug[idx, col], aug[idx, piv] = p, a
        bit = (aug >> col) & 1
        elim = bit == 1
        elim[:, col] = False
        aug = np.where(elim, aug ^ aug[idx, col][:, None], aug)
    return aug >> n


def transpose(rows: np.ndarray, n: int) -> np.ndarray:
    bits = ((rows[:, :, None] >> np.arange(n, dtype=np.int64)) & 1)  # [B, i, j]
    return (bits.transpose(0, 2, 1) << np.arange(n, dtype=np.int64)).sum(axis=2)


def relabel(rows: np.ndarray, n: int, perm) -> np.ndarray:
    """P M P^-1: entry (perm[i], perm[j]) of the result is entry (i, j) of M."""
    perm = np.asarray(perm)
    bits = ((rows[:, :, None] >> np.arange(n, dtype=np.int64)) & 1)
    out = np.zeros_like(bits)
    out[:, perm[:, None], perm[None, :]] = bits
    return (out << np.arange(n, dtype=np.int64)).sum(axis=2)
