"""The policy network shape shared by permutation and linear-function models: a tanh MLP
in -> 512 -> 256 -> out, whose nn.Sequential indices give the tensor names "0", "2", "4"."""
from __future__ import annotations

import torch
from safetensors.torch import load_file, save_file
from torch import nn


def make_mlp(inputs: int, outputs: int, hidden=(512, 256)) -> nn.Sequential:
    return nn.Sequential(
        nn.Linear(inputs, hidden[0]), nn.Tanh(), nn.Linear(hidden[0], hidden[1]), nn.Tanh(),
        nn.Linear(hidden[1], outputs))


def save_weights(net: nn.Sequential, path: str, logit_scale: float = 1.0) -> None:
    """Writes the six F32 tensors (no metadata). `logit_scale` multiplies the last layer,
    which sharpens (> 1) the softmax the sampler draws from."""
    tensors = {}
    for name, t in net.state_dict().items():
        t = t.detach().to(torch.float32).contiguous().clone()
        if name.startswith("4."):
            t *= logit_scale
        tensors[name] = t
    save_file(tensors, path)


def load_weights(net: nn.Sequential, path: str) -> None:
    net.load_state_dict(load_file(path))
