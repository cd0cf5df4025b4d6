"""Training checkpoints written so that a kill during the write cannot spoil the last good one."""
from __future__ import annotations

import os

import torch


def save_checkpoint(obj, path):
    """torch.save into a temporary file beside path, then rename it over path (atomic on one
    file system): a run stopped mid-write resumes from the previous checkpoint."""
    tmp = path + ".tmp"
    torch.save(obj, tmp)
    os.replace(tmp, path)
