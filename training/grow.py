"""Appending to a training pool of millions of rows without a second copy of it."""
from __future__ import annotations

import numpy as np


def append_rows(arr, rows):
    """arr with rows appended along the first axis. An array that owns its memory grows in
    place (realloc, which for blocks this large remaps pages instead of copying them), so a pool
    of gigabytes does not need twice its size for a moment every round; any other array is
    copied once into one that does. The caller must hold no other view of arr: after a growth
    in place it would point at freed memory."""
    rows = np.asarray(rows, dtype=arr.dtype)
    if rows.shape[1:] != arr.shape[1:]:
        raise ValueError(f"rows of shape {rows.shape[1:]} appended to rows of {arr.shape[1:]}")
    if not (arr.flags.owndata and arr.flags.c_contiguous):
        return np.concatenate([arr, rows])
    n = len(arr)
    arr.resize((n + len(rows),) + arr.shape[1:], refcheck=False)
    arr[n:] = rows
    return arr
