"""Reference rollout of the linear-function service in torch, batched: the same
observation (the 0/1 matrix, row-major, no shift), tanh MLP, Gumbel-max sampling over all
2n - 1 outputs, the last output (and the padding slot) a step without a move."""
from __future__ import annotations

import numpy as np
import torch

from . import gf2, linear_catalog


def gumbel_pick(logits: torch.Tensor, gen: torch.Generator) -> torch.Tensor:
    u = torch.randint(0, 1 << 23, logits.shape, generator=gen).to(torch.float32) / float(1 << 23)
    x = logits - torch.log(-torch.log(u))
    return torch.argmax(x, dim=1)


@torch.no_grad()
def rollout(net, model_id: int, rows: np.ndarray, gen: torch.Generator, max_steps: int = 400,
            record: bool = False, logit_scale: float = 1.0):
    """One sampled rollout per matrix of `rows` [B, n]. Returns (cx count per rollout, -1
    when unsolved within max_steps; the network evaluations per rollout; the visited
    states [S, n] when `record`; the action slot chosen per step when `record`)."""
    n = linear_catalog.qubits(model_id)
    acts = linear_catalog.actions(model_id) + [(0, 0)]
    ctl = torch.tensor([a[0] for a in acts])
    tgt = torch.tensor([a[1] for a in acts])
    moves = torch.tensor([a[0] != a[1] for a in acts])
    cur = torch.from_numpy(rows.astype(np.int64))
    b = cur.shape[0]
    ident = torch.from_numpy(gf2.identity_rows(n))
    cx = torch.zeros(b, dtype=torch.int64)
    evals = torch.zeros(b, dtype=torch.int64)
    done = (cur == ident).all(dim=1)
    shifts = torch.arange(n)
    visited, chosen, owner = [], [], []
    for _ in range(max_steps):
        live = torch.nonzero(~done).flatten()
        if live.numel() == 0:
            break
        s = cur[live]
        x = ((s[:, :, None] >> shifts) & 1).reshape(len(live), n * n).to(torch.float32)
        logits = net(x) * logit_scale
        a = gumbel_pick(logits, gen)
        if record:
            visited.append(s.clone())
            chosen.append(a.clone())
            owner.append(live.clone())
        c, t = ctl[a], tgt[a]
        mv = moves[a]
        idx = torch.arange(len(live))
        rowc = s[idx, c]
        s[idx, t] = torch.where(mv, s[idx, t] ^ rowc, s[idx, t])
        cur[live] = s
        cx[live] += mv.to(torch.int64)
        evals[live] += 1
        done[live] = (s == ident).all(dim=1)
    cx = torch.where(done, cx, torch.full_like(cx, -1))
    out = (cx.numpy(), evals.numpy())
    if record:
        out += (torch.cat(visited).numpy() if visited else rows[:0], torch.cat(chosen).numpy() if chosen else
                np.zeros(0, dtype=np.int64), torch.cat(owner).numpy() if owner else np.zeros(0, dtype=np.int64))
    return out


def best_of(net, model_id: int, rows: np.ndarray, runs: int, gen: torch.Generator, logit_scale: float = 1.0,
            max_steps: int = 400, chunk: int = 65536, stats: dict | None = None):
    """CX count of the best of `runs` rollouts per matrix (-1 when none succeeded). With
    `stats`, stats["unfinished"] is the fraction of single rollouts still running after
    `max_steps` (a policy that cycles; the real service would spin until its step limit)."""
    b = rows.shape[0]
    rep = np.repeat(rows, runs, axis=0)
    res = []
    for s in range(0, rep.shape[0], chunk):
        res.append(rollout(net, model_id, rep[s:s + chunk], gen, max_steps, logit_scale=logit_scale)[0])
    cx = np.concatenate(res).reshape(b, runs).astype(np.float64)
    if stats is not None:
        stats["unfinished"] = float((cx < 0).mean())
    cx[cx < 0] = np.inf
    best = cx.min(axis=1)
    best[np.isinf(best)] = -1
    return best.astype(np.int64)
