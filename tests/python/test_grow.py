"""Pools grown in place keep every row, and arrays they do not own are copied, not touched."""
import os
import sys

import numpy as np
import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "training"))

from grow import append_rows  # noqa: E402


def test_rows_appended_in_order_across_many_growths():
    rng = np.random.default_rng(1)
    pool, want = np.zeros((0, 3, 3), np.uint8), []
    for k in (1, 0, 5, 1000, 7):
        rows = rng.integers(0, 256, (k, 3, 3), dtype=np.uint8)
        pool = append_rows(pool, rows)
        want.append(rows)
    assert np.array_equal(pool, np.concatenate(want))
    assert pool.dtype == np.uint8 and pool.flags.owndata


@pytest.mark.parametrize("make", [
    lambda a: a[:],                              # a view of another array
    lambda a: np.frombuffer(a.tobytes(), a.dtype).reshape(a.shape),  # read-only buffer
    lambda a: np.asfortranarray(a),               # owns its data but not row-major
], ids=["view", "buffer", "fortran"])
def test_arrays_not_owned_row_major_are_copied(make):
    base = np.arange(12, dtype=np.int64).reshape(4, 3)
    arr = make(base.copy())
    keep = arr.copy()
    out = append_rows(arr, np.full((2, 3), -1))
    assert np.array_equal(out, np.concatenate([keep, np.full((2, 3), -1)]))
    assert np.array_equal(arr, keep)


def test_rows_of_another_shape_are_refused():
    with pytest.raises(ValueError, match="shape"):
        append_rows(np.zeros((2, 3), bool), np.zeros((1, 4), bool))
