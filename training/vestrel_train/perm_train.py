"""Training a permutation model: behaviour cloning on a greedy token-swapping teacher
(swaps that bring both tokens closer to their targets), then self-improvement rounds
that sample many rollouts of the policy with the service's own conventions (random
involutive symmetry and inversion coin per step), keep per permutation the best by
(depth, SWAP count) and train on the steps of that rollout."""
from __future__ import annotations

import numpy as np
import torch

from .bc import train_epochs
from .graphs import automorphisms
from .perm_env import PermEnv, PermPolicy
from .perm_topologies import MODELS


def valid_perms(name: str) -> list[list[int]]:
    """The involutive automorphisms of the coupling graph (identity first)."""
    n, edges, _ = MODELS[name]
    return [p for p in automorphisms(n, edges) if all(p[p[i]] == i for i in range(n))]


def inversions(perms: np.ndarray) -> np.ndarray:
    return (perms[:, :, None] > perms[:, None, :])[:, np.triu_indices(perms.shape[1], 1)[0],
                                                    np.triu_indices(perms.shape[1], 1)[1]].sum(axis=1)


def eval_sets(name: str):
    n = MODELS[name][0]
    idx = list(MODELS).index(name)
    rng = np.random.default_rng(3000 + idx)
    test = np.stack([rng.permutation(n) for _ in range(200)])
    rng = np.random.default_rng(4000 + idx)
    val = np.stack([rng.permutation(n) for _ in range(100)])
    return test, val


class TeacherPolicy:
    """Greedy token swapping as a policy: a uniformly random good swap (perm_env.good_swaps)."""

    def __init__(self, env: PermEnv, gen: torch.Generator):
        self.env, self.gen = env, gen

    def __call__(self, obs):
        lab = self.env.good_swaps(obs).float()
        noise = torch.rand(lab.shape, generator=self.gen)
        return lab * 10 + noise


class PermTrainer:
    def __init__(self, name: str, run_dir, log, seed: int = 0, steps_limit: int | None = None):
        self.name = name
        self.n, self.edges, _ = MODELS[name]
        self.outputs = len(self.edges) + 1
        self.line = sorted(map(sorted, self.edges)) == [[i, i + 1] for i in range(self.n - 1)]
        self.env = PermEnv(self.n, self.edges, valid_perms(name), line=self.line)
        self.test, self.val = eval_sets(name)
        self.banned = {p.tobytes() for p in np.concatenate([self.test, self.val])}
        self.run_dir, self.log, self.seed = run_dir, log, seed
        self.steps_limit = steps_limit or 4 * self.n * self.n

    def fresh(self, rng, count):
        perms = np.stack([rng.permutation(self.n) for _ in range(count)])
        return perms[[p.tobytes() not in self.banned for p in perms]]

    def evaluate(self, policy, perms, runs=16, seed=7):
        """run(runs) semantics: best (depth, swaps) of `runs` argmax rollouts."""
        gen = torch.Generator().manual_seed(seed)
        rep = np.repeat(perms, runs, axis=0)
        ok, depth, swaps, _ = self.env.rollout(policy, rep, gen, self.steps_limit)[:4]
        key = np.where(ok, depth * 100000 + swaps, np.iinfo(np.int64).max).reshape(len(perms), runs)
        best = key.min(axis=1)
        solved = best < np.iinfo(np.int64).max
        return {"success": float(solved.mean()), "mean_depth": float((best[solved] // 100000).mean()),
                "mean_swaps": float((best[solved] % 100000).mean())}

    def best_trajectories(self, policy, perms, runs, gen, temp):
        """(obs, action) pairs of the best of `runs` sampled rollouts per permutation."""
        rep = np.repeat(perms, runs, axis=0)
        ok, depth, swaps, _, obs, act, own = self.env.rollout(policy, rep, gen, self.steps_limit,
                                                              sample_temp=temp, record=True)
        key = depth * 100000 + swaps
        if self.line:
            # A shortest solution on a line removes one inversion per SWAP; keep those first so
            # that the SWAP count never exceeds the optimum that token swapping reaches.
            key = key + (swaps > inversions(rep)) * 10**9
        key = np.where(ok, key, np.iinfo(np.int64).max).reshape(len(perms), runs)
        pick = key.argmin(axis=1) + np.arange(len(perms)) * runs
        good = ok[pick]
        chosen = np.zeros(len(rep), dtype=bool)
        chosen[pick[good]] = True
        sel = chosen[own] & (act < self.outputs - 1)
        best = key.min(axis=1)[good] % 10**9
        return obs[sel], act[sel], float((best // 100000).mean()), float((best % 100000).mean()), float(good.mean())

    def train(self, teacher_perms: int, bc_steps: int, rounds: int, round_perms: int, round_steps: int,
              runs: int = 16, temp: float = 1.0, batch: int = 512, lr: float = 1e-3):
        rng = np.random.default_rng(self.seed)
        gen = torch.Generator().manual_seed(self.seed)
        torch.manual_seed(self.seed)
        policy = PermPolicy(self.n, self.outputs)
        opt = torch.optim.Adam(policy.parameters(), lr=lr)
        self.run_dir.mkdir(parents=True, exist_ok=True)
        ckpt = self.run_dir / "ckpt.pt"
        first = 0
        if ckpt.exists():
            st = torch.load(ckpt, weights_only=False)
            policy.load_state_dict(st["policy"])
            opt.load_state_dict(st["opt"])
            rng, first, buf_x, buf_m = st["rng"], st["round"] + 1, st["buf_x"], st["buf_m"]
            gen.set_state(st["gen"])
            self.log(f"{self.name}: resumed after round {st['round']}")
        cap = 1_000_000
        for r in range(first, rounds + 1):
            if r == 0:
                perms = self.fresh(rng, teacher_perms)
                teacher = TeacherPolicy(self.env, gen)
                ok, depth, swaps, _, obs, _, _ = self.env.rollout(teacher, perms, gen, self.steps_limit, record=True)
                lab = self.env.good_swaps(torch.from_numpy(obs)).numpy()
                keep = lab.any(axis=1)
                buf_x, buf_m = obs[keep], lab[keep]
                self.log(f"{self.name}: teacher on {len(perms)} permutations: solved {ok.mean():.3f}, depth "
                         f"{depth[ok].mean():.2f}, swaps {swaps[ok].mean():.2f}; {len(buf_x)} states")
                steps = bc_steps
            else:
                perms = self.fresh(rng, round_perms)
                obs, act, d, s, solved = self.best_trajectories(policy, perms, runs, gen, temp)
                lab = np.zeros((len(act), self.outputs), dtype=bool)
                lab[np.arange(len(act)), act] = True
                buf_x = np.concatenate([buf_x, obs])[-cap:]
                buf_m = np.concatenate([buf_m, lab])[-cap:]
                self.log(f"{self.name} round {r}: sampled best-of-{runs}: solved {solved:.3f} depth {d:.2f} "
                         f"swaps {s:.2f}; buffer {len(buf_x)}")
                steps = round_steps
            for g in opt.param_groups:
                g["lr"] = lr * (0.6 ** (r / max(1, rounds / 4)))
            loss = train_epochs(policy, opt, buf_x, buf_m, steps, batch, gen, index_input=True)
            ev = self.evaluate(policy, self.val)
            self.log(f"{self.name} round {r}/{rounds}: loss {loss:.4f} val run(16): success {ev['success']:.3f} "
                     f"depth {ev['mean_depth']:.2f} swaps {ev['mean_swaps']:.2f}")
            torch.save({"policy": policy.state_dict(), "opt": opt.state_dict(), "round": r, "rng": rng,
                        "gen": gen.get_state(), "buf_x": buf_x, "buf_m": buf_m}, ckpt)
        return policy
