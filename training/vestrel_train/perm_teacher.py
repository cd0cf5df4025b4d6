"""A teacher for permutation models whose moves depend only on the state it sees, so that a
policy can copy it exactly, and which keeps making progress under the service's random
symmetry and inversion coin.

The progress measure is the total distance T of the tokens to their targets. It is the
same for a permutation, its inverse and every automorphic view, and each SWAP changes it
by -2 (a happy SWAP: both tokens closer), 0 or +2, so the SWAP count is T/2 plus the number
of moves that are not happy. The teacher therefore takes a happy SWAP when there is one;
otherwise the SWAP that opens the shortest way (one or two moves that keep T) to a happy
one. Among equals it prefers the moves after which most happy SWAPs exist, in the view it
sees and in the inverse view (the next step sees one of the two)."""
from __future__ import annotations

import numpy as np
import torch

from . import engine
from .perm_env import PermEnv


def _after(env: PermEnv, obs: torch.Tensor) -> torch.Tensor:
    """[B, E, n]: the state after the SWAP of each edge."""
    s = obs[:, None, :].repeat(1, env.E, 1)
    ar = torch.arange(env.E)
    xu, xv = s[:, ar, env.eu].clone(), s[:, ar, env.ev].clone()
    s[:, ar, env.eu] = xv
    s[:, ar, env.ev] = xu
    return s


def _moves(env: PermEnv, obs: torch.Tensor) -> tuple[torch.Tensor, torch.Tensor]:
    """[B, E] each: happy SWAPs, and SWAPs that bring a token closer without raising T."""
    du, dv = env.closer(obs)
    return (du > 0) & (dv > 0), (du + dv >= 0) & ((du > 0) | (dv > 0))


def _inverse(s: torch.Tensor) -> torch.Tensor:
    inv = torch.empty_like(s)
    inv.scatter_(1, s, torch.arange(s.shape[1]).expand_as(s).contiguous())
    return inv


def _labels_chunk(env: PermEnv, obs: torch.Tensor) -> torch.Tensor:
    B, E, n = len(obs), env.E, env.n
    happy, ok = _moves(env, obs)
    nxt = _after(env, obs).reshape(B * E, n)
    own = _moves(env, nxt)[0].reshape(B, E, E)
    other = _moves(env, _inverse(nxt))[0].reshape(B, E, E)
    score = own.sum(2) + other.sum(2)
    best_happy = torch.where(happy, score, -1).max(1, keepdim=True).values
    happy = happy & (score == best_happy)
    opens = ok & (own.any(2) | other.any(2))
    best_open = torch.where(opens, score, -1).max(1, keepdim=True).values
    opens = opens & (score == best_open)
    stuck = torch.nonzero(~happy.any(1) & ~opens.any(1)).flatten()
    if len(stuck):
        # Two moves that keep T before a happy SWAP: first moves of such pairs.
        S = len(stuck)
        first = nxt.reshape(B, E, n)[stuck].reshape(S * E, n)
        ok1 = _moves(env, first)[1]
        second = _after(env, first).reshape(S * E * E, n)
        h2 = _moves(env, second)[0].any(1).reshape(S * E, E) & ok1
        opens[stuck] = h2.any(1).reshape(S, E) & ok[stuck]
    lab = torch.where(happy.any(1, keepdim=True), happy, torch.where(opens.any(1, keepdim=True), opens, ok))
    return torch.cat([lab, torch.zeros(B, 1, dtype=torch.bool)], dim=1)


@torch.no_grad()
def lookahead_labels(env: PermEnv, obs: torch.Tensor, chunk: int = 256) -> torch.Tensor:
    """[B, E + 1] the teacher's set of moves for each viewed state (the last, no-move output
    is never in it; a sorted state gets an empty set)."""
    obs = obs.long()
    return torch.cat([_labels_chunk(env, obs[k:k + chunk]) for k in range(0, len(obs), chunk)])


def teacher_rollouts(env: PermEnv, rollouts, perms: np.ndarray, gen: torch.Generator, steps: int):
    """Observations and teacher labels along the teacher's own rollouts through the service's
    rollout code `rollouts` (a PermutationEngine; its network is not used): at each step a
    random member of the teacher's set (the random tie-break keeps best-of-k runs diverse).
    Returns the viewed states, their labels and (solved, depth, swaps) per permutation."""
    labels = []

    def choose(obs):
        lab = lookahead_labels(env, torch.from_numpy(engine.views(obs, env.n)))
        labels.append(lab)
        logits = lab.float() * 10 + torch.rand(lab.shape, generator=gen)
        logits[:, -1] = -1e9  # never the no-move output
        return torch.argmax(logits, dim=1).numpy()

    seed = int(torch.randint(0, 2**62, (1,), generator=gen))
    ok, circuits, obs, _, _ = engine.drive(rollouts, perms.astype(np.int64), choose, seed, steps, record=True)
    metrics = np.array([engine.swap_metrics(c, env.n) for c in circuits], dtype=np.int64).reshape(-1, 2)
    lab = torch.cat(labels).numpy() if labels else np.zeros((0, len(env.edges) + 1), dtype=bool)
    return engine.views(obs, env.n).astype(np.uint8), lab, ok, metrics[:, 0], metrics[:, 1]
