"""Cell-code Clifford tableau, batched with numpy, exactly as the synthesis service reads it.

A tableau of n qubits is n*n cell codes (row-major); cell (r, c) packs the 2x2 block of the
symplectic matrix for the rows (X, Z) of qubit r and the columns (X, Z) of qubit c:
bit 0 = X row/X column, bit 1 = X row/Z column, bit 2 = Z row/X column, bit 3 = Z row/Z column.
Gates apply on the columns (the direct view) or on the rows (the inverse view). Arrays here
have shape (..., n, n) with dtype uint8.
"""
from __future__ import annotations

import numpy as np


def _bits(code):
    return [(code >> i) & 1 for i in range(4)]


def _pack(b):
    return b[0] | (b[1] << 1) | (b[2] << 2) | (b[3] << 3)


def _table(f):
    return np.array([_pack(f(_bits(c))) for c in range(16)], dtype=np.uint8)


H_COL = _table(lambda b: [b[1], b[0], b[3], b[2]])
S_COL = _table(lambda b: [b[0], b[1] ^ b[0], b[2], b[3] ^ b[2]])
H_ROW = _table(lambda b: [b[2], b[3], b[0], b[1]])
S_ROW = _table(lambda b: [b[0] ^ b[2], b[1] ^ b[3], b[2], b[3]])
INVERSE_CODE = np.array([0, 8, 2, 10, 4, 12, 6, 14, 1, 9, 3, 11, 5, 13, 7, 15], dtype=np.uint8)


def identity(n):
    t = np.zeros((n, n), dtype=np.uint8)
    t[np.arange(n), np.arange(n)] = 9
    return t


def is_identity(t):
    """Per tableau of a batch (..., n, n)."""
    n = t.shape[-1]
    return np.all(t.reshape(t.shape[:-2] + (n * n,)) == identity(n).reshape(-1), axis=-1)


def apply_on_columns(t, op):
    """In place on a batch (..., n, n). op = (name, qubits)."""
    name, qs = op
    if name == "h":
        t[..., :, qs[0]] = H_COL[t[..., :, qs[0]]]
    elif name == "s":
        t[..., :, qs[0]] = S_COL[t[..., :, qs[0]]]
    elif name == "cx":
        c, tg = qs[0], qs[1]
        a = t[..., :, c] ^ (t[..., :, tg] & 10)
        t[..., :, c] = a
        t[..., :, tg] ^= a & 5
    else:
        raise ValueError("Unsupported operation for Cliffords.")
    return t


def apply_on_rows(t, op):
    name, qs = op
    if name == "h":
        t[..., qs[0], :] = H_ROW[t[..., qs[0], :]]
    elif name == "s":
        t[..., qs[0], :] = S_ROW[t[..., qs[0], :]]
    elif name == "cx":
        c, tg = qs[0], qs[1]
        a = t[..., c, :] ^ (t[..., tg, :] & 3)
        t[..., c, :] = a
        t[..., tg, :] ^= a & 12
    else:
        raise ValueError("Unsupported operation for Cliffords.")
    return t


def inverse_view(t):
    """Cell (r, c) of the result is the code of cell (c, r) with bits 0 and 3 exchanged."""
    return INVERSE_CODE[np.swapaxes(t, -1, -2)]


def to_matrix(t):
    """(n, n) cells -> 2n x 2n binary matrix, rows/columns ordered x0, z0, x1, z1, ..."""
    n = t.shape[-1]
    m = np.zeros(t.shape[:-2] + (2 * n, 2 * n), dtype=np.uint8)
    for i in range(2):
        for j in range(2):
            m[..., i::2, j::2] = (t >> (2 * i + j)) & 1
    return m


def from_matrix(m):
    n = m.shape[-1] // 2
    t = np.zeros(m.shape[:-2] + (n, n), dtype=np.uint8)
    for i in range(2):
        for j in range(2):
            t |= (m[..., i::2, j::2] & 1) << (2 * i + j)
    return t


def from_qiskit(cliff):
    """Cells of a qiskit Clifford: row r holds the images of X_r and Z_r."""
    sm = np.asarray(cliff.symplectic_matrix, dtype=np.uint8)
    n = sm.shape[0] // 2
    xr, zr = sm[:n], sm[n:]
    return (xr[:, :n] | (xr[:, n:] << 1) | (zr[:, :n] << 2) | (zr[:, n:] << 3)).astype(np.uint8)


def to_qiskit(cells):
    """Qiskit Clifford whose images of X_r, Z_r are the rows of the cells (phases zero)."""
    from qiskit.quantum_info import Clifford
    n = cells.shape[-1]
    x = lambda bit: ((cells >> bit) & 1).astype(bool)  # noqa: E731
    destab = np.concatenate([x(0), x(1)], axis=1)
    stab = np.concatenate([x(2), x(3)], axis=1)
    sm = np.concatenate([destab, stab], axis=0)
    return Clifford(np.concatenate([sm, np.zeros((2 * n, 1), bool)], axis=1))


def random_cliffords(n, count, seed):
    """Uniformly random tableaux (n, n) as cells, from qiskit's uniform Clifford sampler."""
    from qiskit.quantum_info import random_clifford
    rng = np.random.default_rng(seed)
    return np.stack([from_qiskit(random_clifford(n, seed=int(rng.integers(2**62))))
                     for _ in range(count)])


def encode36(t):
    """Pack a batch of 3x3 tableaux into integers (4 bits per cell, cell k at bits 4k)."""
    flat = t.reshape(t.shape[:-2] + (-1,)).astype(np.int64)
    return np.sum(flat << (4 * np.arange(flat.shape[-1], dtype=np.int64)), axis=-1)


def decode(codes, n):
    codes = np.asarray(codes, dtype=np.int64)
    k = np.arange(n * n, dtype=np.int64)
    return ((codes[..., None] >> (4 * k)) & 15).astype(np.uint8).reshape(codes.shape + (n, n))
