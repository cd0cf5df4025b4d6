"""The permutation service's rollout, batched in torch, with the same conventions as the
C++ code: at each step a valid permutation P (index r uniform) and a coin are drawn; on
heads the permutation is replaced by its inverse (moves then go to the back list); the
network sees obs[j] = P[data[Q[j]]] one-hot (input j*n + obs[j]), the chosen edge (u, v)
is applied as the SWAP (P[u], P[v]); the result is the back list followed by the reversed
front list, ranked by (ASAP depth, SWAP count).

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


def swap_metrics(swaps, n: int) -> tuple[int, int]:
    depth = [0] * n
    top = 0
    for a, b in swaps:
        d = max(depth[a], depth[b]) + 1
        depth[a] = depth[b] = d
        top = max(top, d)
    return top, len(swaps)


def apply_output(data: np.ndarray, swaps) -> bool:
    """Whether the SWAP list of a rollout, applied in reverse order to `data` (exchanging
    entries), sorts it: the output read forwards builds `data` from the identity."""
    cur = data.copy()
    for a, b in reversed(swaps):
        cur[a], cur[b] = cur[b], cur[a]
    return bool((cur == np.arange(len(cur))).all())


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

    @torch.no_grad()
    def rollout(self, policy, data: np.ndarray, gen: torch.Generator, steps: int, sample_temp: float = 0.0,
                record: bool = False):
        """Rollouts of every permutation in `data` [B, n]. sample_temp 0 is the service's
        argmax; > 0 samples from softmax(logits / temp) (exploration in training).
        Returns (solved [B], depth [B], swaps [B], outputs list, and with `record` the
        (obs, action, owner) triples of every step)."""
        n = self.n
        B = data.shape[0]
        cur = torch.from_numpy(data.astype(np.int64)).clone()
        ident = torch.arange(n)
        inverted = torch.zeros(B, dtype=torch.bool)
        front = [[] for _ in range(B)]
        back = [[] for _ in range(B)]
        done = (cur == ident).all(dim=1)
        rec_obs, rec_act, rec_own = [], [], []
        K = self.P.shape[0]
        for step in range(steps + 1):
            live = torch.nonzero(~done).flatten()
            if live.numel() == 0:
                break
            s = cur[live]
            r = torch.randint(0, K, (len(live),), generator=gen)
            coin = torch.randint(0, 2, (len(live),), generator=gen).bool()
            inv = torch.empty_like(s)
            inv.scatter_(1, s, ident.expand_as(s).contiguous())
            s = torch.where(coin[:, None], inv, s)
            inverted[live] ^= coin
            obs = self.view(s, r)
            logits = policy(obs)
            if sample_temp > 0:
                g = -torch.log(-torch.log(torch.rand(logits.shape, generator=gen).clamp_min(1e-12)))
                a = torch.argmax(logits / sample_temp + g, dim=1)
            else:
                a = torch.argmax(logits, dim=1)
            if record:
                rec_obs.append(obs)
                rec_act.append(a)
                rec_own.append(live)
            move = a < self.E
            ac = a.clamp(max=self.E - 1)
            P = self.P[r]
            pu = torch.gather(P, 1, self.eu[ac][:, None]).squeeze(1)
            pv = torch.gather(P, 1, self.ev[ac][:, None]).squeeze(1)
            idx = torch.arange(len(live))
            xu, xv = s[idx, pu].clone(), s[idx, pv].clone()
            s[idx, pu] = torch.where(move, xv, xu)
            s[idx, pv] = torch.where(move, xu, xv)
            cur[live] = s
            lv, mv, inv_now = live.tolist(), move.tolist(), inverted[live].tolist()
            pul, pvl = pu.tolist(), pv.tolist()
            for k, b in enumerate(lv):
                if mv[k]:
                    (back if inv_now[k] else front)[b].append((pul[k], pvl[k]))
            done[live] = (s == ident).all(dim=1)
        outputs = [back[b] + front[b][::-1] for b in range(B)]
        metrics = [swap_metrics(o, n) for o in outputs]
        res = (done.numpy(), np.array([m[0] for m in metrics]), np.array([m[1] for m in metrics]), outputs)
        if record:
            res += (torch.cat(rec_obs).numpy(), torch.cat(rec_act).numpy(), torch.cat(rec_own).numpy())
        return res
