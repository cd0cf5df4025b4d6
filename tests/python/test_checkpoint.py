"""Training checkpoints: what goes in comes back, arrays as arrays, and older files still load."""
import os
import sys

import numpy as np
import pytest

import torch  # noqa: E402  (a test requirement: a missing torch must fail, not skip)

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "training"))

from checkpoint import load_checkpoint, save_checkpoint  # noqa: E402


def test_round_trip_keeps_arrays_values_and_types(tmp_path):
    rng = np.random.default_rng(0)
    obj = {"views": rng.integers(0, 4, (50, 4, 4), dtype=np.uint8),
           "masks": rng.random((50, 9)) < 0.3,
           "acts": rng.integers(0, 9, 50),
           "strided": np.arange(40, dtype=np.int64)[::3],  # a view, not contiguous
           "stage": 7, "history": [{"stage": 6, "mean_cx": 9.5}], "best": None,
           "net": {"w": torch.ones(2, 3)}}
    path = str(tmp_path / "state.pt")
    save_checkpoint(obj, path)
    st = load_checkpoint(path)
    assert set(st) == set(obj)
    for k in ("views", "masks", "acts", "strided"):
        assert isinstance(st[k], np.ndarray) and st[k].dtype == obj[k].dtype
        assert np.array_equal(st[k], obj[k])
    assert st["stage"] == 7 and st["history"] == obj["history"] and st["best"] is None
    assert torch.equal(st["net"]["w"], obj["net"]["w"])
    assert not os.path.exists(path + ".tmp")
    # The loaded pool grows like any array.
    st["views"][0, 0, 0] = 3
    assert np.concatenate([st["views"], obj["views"]]).shape == (100, 4, 4)


def test_a_file_with_pickled_arrays_still_loads(tmp_path):
    path = str(tmp_path / "old.pt")
    torch.save({"views": np.zeros((3, 2, 2), np.uint8), "stage": 2}, path)
    st = load_checkpoint(path)
    assert isinstance(st["views"], np.ndarray) and st["stage"] == 2
