"""Behaviour cloning on sets of good actions: the loss is -log of the probability the
policy gives to the whole set, so the network may settle on any of the good actions and
keeps the rest (the no-move output included) far below."""
from __future__ import annotations

import numpy as np
import torch


def set_nll(logits: torch.Tensor, mask: torch.Tensor) -> torch.Tensor:
    good = logits.masked_fill(~mask, float("-inf"))
    return (torch.logsumexp(logits, dim=1) - torch.logsumexp(good, dim=1)).mean()


def train_epochs(net, opt, x: np.ndarray, mask: np.ndarray, steps: int, batch: int, gen: torch.Generator,
                 weight: np.ndarray | None = None, log=None, sched=None, index_input: bool = False) -> float:
    """`steps` minibatch updates drawn from (x, mask), uniformly or by `weight`. With
    `index_input` x holds integer indices (kept as int64) instead of 0/1 inputs."""
    xt = torch.from_numpy(x if index_input else x.astype(np.float32))
    mt = torch.from_numpy(mask)
    n = xt.shape[0]
    wt = None if weight is None else torch.from_numpy(weight.astype(np.float64))
    total, count = 0.0, 0
    net.train()
    if wt is None:
        order = torch.randint(0, n, (steps, batch), generator=gen)
    else:
        order = torch.multinomial(wt, steps * batch, replacement=True, generator=gen).view(steps, batch)
    for step in range(steps):
        idx = order[step]
        xb = xt[idx].long() if index_input else xt[idx]
        loss = set_nll(net(xb), mt[idx])
        opt.zero_grad()
        loss.backward()
        opt.step()
        if sched is not None:
            sched.step()
        total += float(loss.detach())
        count += 1
        if log is not None and (step + 1) % 2000 == 0:
            log(f"    step {step + 1}/{steps} loss {total / count:.4f}")
            total, count = 0.0, 0
    net.eval()
    return total / max(count, 1)


@torch.no_grad()
def set_accuracy(net, x: np.ndarray, mask: np.ndarray) -> tuple[float, float]:
    """(fraction of states whose argmax is a good action, mean probability of the good set)."""
    logits = net(torch.from_numpy(x.astype(np.float32)))
    m = torch.from_numpy(mask)
    arg = torch.argmax(logits, dim=1)
    acc = m[torch.arange(len(arg)), arg].float().mean().item()
    p = torch.softmax(logits, dim=1).masked_fill(~m, 0).sum(dim=1).mean().item()
    return acc, p
