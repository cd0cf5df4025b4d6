"""Training checkpoints written so that a kill during the write cannot spoil the last good one."""
from __future__ import annotations

import os

import numpy as np
import torch

_NUMPY = "_numpy_keys"


def save_checkpoint(obj, path):
    """torch.save into a temporary file beside path, then rename it over path (atomic on one
    file system): a run stopped mid-write resumes from the previous checkpoint. Top-level numpy
    arrays go in as tensors sharing their memory: pickled as arrays they are copied into bytes
    first, which for a pool of millions of views tripled the run's memory while it wrote."""
    keys = [k for k, v in obj.items() if isinstance(v, np.ndarray)]
    out = {k: torch.from_numpy(np.ascontiguousarray(v)) if k in keys else v
           for k, v in obj.items()}
    out[_NUMPY] = keys
    tmp = path + ".tmp"
    torch.save(out, tmp)
    os.replace(tmp, path)


def load_checkpoint(path):
    """What save_checkpoint wrote, numpy arrays as numpy arrays again (older files, written
    with the arrays pickled, load the same)."""
    st = torch.load(path, weights_only=False)
    for k in st.pop(_NUMPY, []):
        st[k] = st[k].numpy()
    return st
