"""The permutation policy network in torch and the views the teachers label. The service
(rolled out by `engine`) draws at each step a valid permutation P (index r uniform) and a
coin; on heads the permutation is replaced by its inverse; the network sees
obs[j] = P[data[Q[j]]] one-hot (input j*n + obs[j]), and the chosen edge (u, v) is applied
as the SWAP (P[u], P[v]).

With P an involution (P = Q) acting in the view and mapping the move back agrees with
acting on the real permutation; the catalogue lists only involutive automorphisms."""
from __future__ import annotations

import numpy as np
import torch
from torch import nn

from .graphs import distances


class PermPolicy(nn.Module):
    """The 512-256 tanh MLP on the one-hot permutation, trained on inputs shifted to
    -0.5/+0.5 (the loader folds the shift into the first bias). `net` holds the tensors
    "0", "2", "4"; the first layer is evaluated as a sum of gathered columns."""

    def __init__(self, n: int, outputs: int):
        super().__init__()
        self.n = n
        self.net = nn.Sequential(nn.Linear(n * n, 512), nn.Tanh(), nn.Linear(512, 256), nn.Tanh(),
                                 nn.Linear(256, outputs))

    def forward(self, obs: torch.Tensor) -> torch.Tensor:
        n = self.n
        first = self.net[0]
        idx = obs + torch.arange(n, device=obs.device) * n  # [B, n]
        cols = first.weight.t()[idx]  # [B, n, 512]
        h = cols.sum(dim=1) - 0.5 * first.weight.sum(dim=1) + first.bias
        h = torch.tanh(h)
        return self.net[4](torch.tanh(self.net[2](h)))


def inverse(perm: np.ndarray) -> np.ndarray:
    q = np.empty_like(perm)
    q[np.arange(len(perm))] = 0
    q[perm] = np.arange(len(perm))
    return q


class PermEnv:
    def __init__(self, n: int, edges, valid_perms, line: bool = False):
        self.n = n
        self.line = line
        self.edges = [tuple(e) for e in edges]
        self.E = len(edges)
        self.P = torch.tensor(valid_perms, dtype=torch.int64)
        self.Q = torch.tensor(np.array([inverse(np.array(p)) for p in valid_perms]), dtype=torch.int64)
        self.dist = torch.tensor(distances(n, edges), dtype=torch.int64)
        self.eu = torch.tensor([e[0] for e in edges])
        self.ev = torch.tensor([e[1] for e in edges])

    def view(self, data: torch.Tensor, r: torch.Tensor) -> torch.Tensor:
        """obs[b, j] = P[r][data[b, Q[r][j]]]."""
        P, Q = self.P[r], self.Q[r]
        return torch.gather(P, 1, torch.gather(data, 1, Q))

    def closer(self, obs: torch.Tensor) -> tuple[torch.Tensor, torch.Tensor]:
        """[B, E] each: by how much the SWAP of each edge brings the token at its first end,
        and the token at its second end, closer to its target (token at k wants obs[k])."""
        u, v = self.eu, self.ev
        tu, tv = obs[:, u], obs[:, v]
        du = self.dist[u[None, :], tu] - self.dist[v[None, :], tu]
        dv = self.dist[v[None, :], tv] - self.dist[u[None, :], tv]
        return du, dv

    def good_swaps(self, obs: torch.Tensor) -> torch.Tensor:
        """[B, E + 1] greedy label: the edges whose SWAP brings both tokens closer to their
        targets; where there is none, those that bring one closer without raising the total
        distance. On a line: the SWAPs that remove an inversion, which are exactly the first
        moves of shortest solutions. The last (no-move) output is never good."""
        if self.line:
            tu, tv = obs[:, self.eu], obs[:, self.ev]
            lab = (tu - tv) * (self.ev - self.eu)[None, :] > 0
        else:
            du, dv = self.closer(obs)
            happy = (du > 0) & (dv > 0)
            ok = (du + dv >= 0) & ((du > 0) | (dv > 0))
            lab = torch.where(happy.any(dim=1, keepdim=True), happy, ok)
        return torch.cat([lab, torch.zeros(len(obs), 1, dtype=torch.bool)], dim=1)
