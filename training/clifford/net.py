"""The Clifford and Pauli-network policy networks in torch, saved with the tensor names and
shapes the synthesis services load.

Clifford: 1x1 convolution (16 filters) on the 4 bit planes of the cells taken as -0.5/+0.5,
ReLU, flatten filter by filter, then dense H1, tanh, H2, tanh, outputs (sequence indices 0,
3, 5, 7). Pauli network: dense 512, ReLU, 256, ReLU, outputs on the 0/1 observation
(indices 0, 2, 4).
"""
from __future__ import annotations

import numpy as np
import torch
from torch import nn


def clifford_net(n, hidden, outputs):
    return nn.Sequential(
        nn.Conv2d(4, 16, 1),
        nn.ReLU(),
        nn.Flatten(),
        nn.Linear(16 * n * n, hidden[0]),
        nn.Tanh(),
        nn.Linear(hidden[0], hidden[1]),
        nn.Tanh(),
        nn.Linear(hidden[1], outputs),
    )


def pauli_net(inputs, outputs):
    return nn.Sequential(
        nn.Linear(inputs, 512),
        nn.ReLU(),
        nn.Linear(512, 256),
        nn.ReLU(),
        nn.Linear(256, outputs),
    )


_SHIFTS = torch.arange(4, dtype=torch.uint8)


def clifford_input(cells):
    """cells: uint8 tensor (batch, n, n) of codes -> float (batch, 4, n, n) planes of -0.5/+0.5;
    plane c is bit c of the code."""
    bits = (cells.unsqueeze(1) >> _SHIFTS.view(1, 4, 1, 1)) & 1
    return bits.float() - 0.5


def save(net, path):
    from safetensors.torch import save_file
    tensors = {k: v.detach().contiguous().float().clone() for k, v in net.state_dict().items()}
    save_file(tensors, path)


def load(net, path):
    from safetensors.torch import load_file
    net.load_state_dict(load_file(path))
    return net


class NumpyCliffordNet:
    """Evaluation exactly as the service does it (folded bias, sparse table), for reference
    rollouts in tests."""

    def __init__(self, tensors, n):
        w = np.asarray(tensors["0.weight"], np.float32).reshape(-1)
        b = np.asarray(tensors["0.bias"], np.float32)
        table = np.zeros(256, np.float32)
        for code in range(16):
            for f in range(16):
                for c in range(4):
                    if (code >> c) & 1:
                        table[code * 16 + f] += w[f * 4 + c]
        self.table = table.reshape(16, 16)
        self.bias0 = (table[15 * 16:16 * 16] * np.float32(-0.5) + b).astype(np.float32)
        self.layers = [(np.asarray(tensors[f"{i}.weight"], np.float32),
                        np.asarray(tensors[f"{i}.bias"], np.float32)) for i in (3, 5, 7)]
        self.n = n

    def forward(self, cells):
        cells = np.asarray(cells).reshape(-1)
        nn_ = len(cells)
        h = np.repeat(self.bias0[:, None], nn_, axis=1)  # (16, n*n): index f*n*n + k
        h = h + self.table[cells].T * (cells != 0)[None, :]
        h = np.maximum(h.reshape(-1), 0)
        for i, (w, b) in enumerate(self.layers):
            h = w @ h + b
            if i < 2:
                h = np.tanh(h)
        return h
