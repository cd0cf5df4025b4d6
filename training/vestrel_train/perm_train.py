"""Training a permutation model: behaviour cloning on approximate token swapping (with the
greedy good swaps as labels where there are any, see teacher_data), then self-improvement rounds
that sample many rollouts of the policy with the service's own conventions (random
involutive symmetry and inversion coin per step), keep per permutation the best by
(depth, SWAP count) and train on the steps of that rollout."""
from __future__ import annotations

import numpy as np
import torch

from . import catalog, engine
from .bc import train_epochs
from .graphs import automorphisms
from .perm_env import PermEnv, PermPolicy
from .perm_real import description
from .perm_teacher import lookahead_labels, teacher_rollouts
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


def teacher_data(env: PermEnv, perms: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """Views and labels along approximate token swapping solutions: the label of a state
    is its set of good swaps (PermEnv.good_swaps) when it has a SWAP that brings both tokens
    closer (or, on a line, any inversion-removing SWAP), else the token swapper's own move.
    Each solution also gives the path of the inverse permutation (the SWAPs in reverse
    order), and every state is shown through every valid permutation."""
    from .perm_real import ats_swaps

    n = env.n
    edge_index = {}
    for k, (a, b) in enumerate(env.edges):
        edge_index[(a, b)] = edge_index[(b, a)] = k
    states, moves = [], []
    for p, swaps in zip(perms, ats_swaps(n, env.edges, perms)):
        for start, seq in ((np.array(p), swaps), (np.argsort(p), swaps[::-1])):
            cur = start.copy()
            for a, b in seq:
                states.append(cur.copy())
                moves.append((a, b))
                cur[a], cur[b] = cur[b], cur[a]
            assert (cur == np.arange(n)).all()
    states = torch.tensor(np.array(states))
    obs_all, lab_all = [], []
    for r in range(env.P.shape[0]):
        obs = env.view(states, torch.full((len(states),), r, dtype=torch.int64))
        good = env.good_swaps(obs)
        if not env.line:
            # Without a SWAP that helps both tokens the greedy choice may loop; there the
            # token swapper's own move (seen through the same symmetry) is the label.
            P = env.P[r].tolist()
            own = torch.zeros_like(good)
            own[torch.arange(len(moves)), torch.tensor([edge_index[(P[a], P[b])] for a, b in moves])] = True
            du, dv = env.closer(obs)
            happy = ((du > 0) & (dv > 0)).any(dim=1, keepdim=True)
            good = torch.where(happy, good, own)
        obs_all.append(obs.numpy().astype(np.uint8))
        lab_all.append(good.numpy())
    return np.concatenate(obs_all), np.concatenate(lab_all)


def leftmost_descent_data(n: int) -> tuple[np.ndarray, np.ndarray]:
    """Every permutation of a line of n qubits (qubits in path order) with its leftmost
    descent as the label. Rolled out with the service's random reversal and inversion coin,
    this rule removes one inversion per SWAP (fewest SWAPs) and, best of 16 runs, keeps the
    depth at most n on the evaluation set (mean about 6 for n = 8)."""
    import itertools

    perms = np.array([p for p in itertools.permutations(range(n)) if list(p) != list(range(n))], dtype=np.uint8)
    first = np.argmax(perms[:, :-1] > perms[:, 1:], axis=1)
    lab = np.zeros((len(perms), n), dtype=bool)  # n - 1 edges and the no-move output
    lab[np.arange(len(perms)), first] = True
    return perms, lab


class PermTrainer:
    def __init__(self, name: str, run_dir, log, seed: int = 0, steps_limit: int | None = None,
                 select: str = "depth", teacher: str = "ats"):
        """`select`: which of the sampled rollouts of a permutation to learn from: "depth"
        (smallest depth, then SWAP count, as run() ranks), "sum" (smallest depth + SWAP
        count, then SWAP count), which trades depth for fewer SWAPs, or "swaps" (fewest
        SWAPs, then depth). `teacher`: "ats" (token swapping, teacher_data), "leftmost"
        (the leftmost-descent rule on every permutation of a line, leftmost_descent_data)
        or "lookahead" (perm_teacher: behaviour cloning on its own rollouts, then DAgger
        rounds on the states the policy visits instead of self-improvement)."""
        self.name = name
        self.select = select
        self.teacher = teacher
        self.n, self.edges, _ = MODELS[name]
        self.outputs = len(self.edges) + 1
        self.line = sorted(map(sorted, self.edges)) == [[i, i + 1] for i in range(self.n - 1)]
        self.env = PermEnv(self.n, self.edges, valid_perms(name), line=self.line)
        self.test, self.val = eval_sets(name)
        self.banned = {p.tobytes() for p in np.concatenate([self.test, self.val])}
        self.run_dir, self.log, self.seed = run_dir, log, seed
        self.steps_limit = steps_limit or 4 * self.n * self.n
        self.desc = description(name, self.n, self.edges, valid_perms(name), self.steps_limit, MODELS[name][2],
                                catalog.coupling_map_hash(self.edges))

    def engine(self, policy, seed: int):
        """The service's rollouts of the current weights of `policy`."""
        return engine.permutation_engine(policy.net, self.desc, seed)

    def outcomes(self, circuits):
        """(solved, depth, swaps) arrays of rollout results (None: failed)."""
        ok = np.array([c is not None for c in circuits], dtype=bool)
        m = np.array([engine.swap_metrics(c or [], self.n) for c in circuits], dtype=np.int64).reshape(-1, 2)
        return ok, m[:, 0], m[:, 1]

    def fresh(self, rng, count):
        perms = np.stack([rng.permutation(self.n) for _ in range(count)])
        return perms[[p.tobytes() not in self.banned for p in perms]]

    def evaluate(self, policy, perms, runs=16, seed=7):
        """The service's run(runs): best (depth, swaps) of `runs` argmax rollouts."""
        circuits = self.engine(policy, seed).rollout(perms.astype(np.int64), runs, self.steps_limit, False)[0]
        solved, depth, swaps = self.outcomes(circuits)
        return {"success": float(solved.mean()), "mean_depth": float(depth[solved].mean()),
                "mean_swaps": float(swaps[solved].mean())}

    def best_trajectories(self, policy, perms, runs, gen, temp):
        """(obs, action) pairs of the best of `runs` sampled rollouts per permutation."""
        rep = np.repeat(perms, runs, axis=0).astype(np.int64)

        @torch.no_grad()
        def sample(obs):
            logits = policy(torch.from_numpy(engine.views(obs, self.n)))
            g = -torch.log(-torch.log(torch.rand(logits.shape, generator=gen).clamp_min(1e-12)))
            return torch.argmax(logits / temp + g, dim=1).numpy()

        seed = int(torch.randint(0, 2**62, (1,), generator=gen))
        _, circuits, obs, act, own = engine.drive(self.engine(policy, seed), rep, sample, seed, self.steps_limit,
                                                  record=True)
        obs = engine.views(obs, self.n)
        ok, depth, swaps = self.outcomes(circuits)
        key = depth * 100000 + swaps
        if self.select == "sum":
            key = (depth + swaps) * 100000 + swaps
        elif self.select == "swaps":
            key = swaps * 100000 + depth
        if self.line:
            # A shortest solution on a line removes one inversion per SWAP; keep those first so
            # that the SWAP count never exceeds the optimum that token swapping reaches.
            key = key + (swaps > inversions(rep)) * 10**9
        key = np.where(ok, key, np.iinfo(np.int64).max).reshape(len(perms), runs)
        pick = key.argmin(axis=1) + np.arange(len(perms)) * runs
        good = ok[pick]
        if self.line:
            good &= swaps[pick] == inversions(rep[pick])  # learn only from shortest solutions
        chosen = np.zeros(len(rep), dtype=bool)
        chosen[pick[good]] = True
        sel = chosen[own] & (act < self.outputs - 1)
        pick_ok = pick[good]
        return (obs[sel].astype(np.uint8), act[sel], float(depth[pick_ok].mean()), float(swaps[pick_ok].mean()),
                float(good.mean()))

    def train(self, teacher_perms: int, bc_steps: int, rounds: int, round_perms: int, round_steps: int,
              runs: int = 16, temp: float = 1.0, batch: int = 512, lr: float = 1e-3, init=None):
        """`init`: weights to start from (fine-tuning a trained model)."""
        rng = np.random.default_rng(self.seed)
        gen = torch.Generator().manual_seed(self.seed)
        torch.manual_seed(self.seed)
        policy = PermPolicy(self.n, self.outputs)
        if init is not None:
            policy.net.load_state_dict(init)
        opt = torch.optim.Adam(policy.parameters(), lr=lr)
        self.run_dir.mkdir(parents=True, exist_ok=True)
        ckpt = self.run_dir / "ckpt.pt"
        first = 0
        best = None  # (score, round, weights) of the best round so far (lookahead teacher)
        if ckpt.exists():
            st = torch.load(ckpt, weights_only=False)
            policy.load_state_dict(st["policy"])
            opt.load_state_dict(st["opt"])
            rng, first, buf_x, buf_m = st["rng"], st["round"] + 1, st["buf_x"], st["buf_m"]
            teacher_x, teacher_m = st["teacher_x"], st["teacher_m"]
            gen.set_state(st["gen"])
            best = st.get("best")
            self.log(f"{self.name}: resumed after round {st['round']}")
        cap = 400_000  # self-improvement steps kept (the most recent)
        for r in range(first, rounds + 1):
            if r == 0 and self.teacher == "leftmost":
                teacher_x, teacher_m = leftmost_descent_data(self.n)
                buf_x, buf_m = teacher_x[:0], teacher_m[:0]
                self.log(f"{self.name}: leftmost descent on all {len(teacher_x)} permutations")
                steps = bc_steps
            elif r == 0 and self.teacher == "lookahead":
                perms = self.fresh(rng, teacher_perms)
                teacher_x, teacher_m, ok, d, s = teacher_rollouts(self.env, self.engine(policy, 0), perms, gen,
                                                                  self.steps_limit)
                buf_x, buf_m = teacher_x[:0], teacher_m[:0]
                self.log(f"{self.name}: lookahead teacher on {len(perms)} permutations: solved {ok.mean():.3f} "
                         f"depth {d[ok].mean():.2f} swaps {s[ok].mean():.2f}; {len(teacher_x)} labelled views")
                steps = bc_steps
            elif self.teacher == "lookahead":
                # DAgger: the states the policy itself visits, labelled by the teacher.
                perms = self.fresh(rng, round_perms)
                # A cycling rollout repeats its states: a shorter limit and distinct states
                # keep the labelling cheap.
                circuits, seen, _ = self.engine(policy, engine.seed_from(rng)).rollout(
                    perms.astype(np.int64), 1, min(self.steps_limit, 8 * self.n), True)
                ok = self.outcomes(circuits)[0]
                obs = np.unique(engine.views(seen, self.n), axis=0)
                lab = lookahead_labels(self.env, torch.from_numpy(obs)).numpy()
                keep = lab.any(axis=1)
                teacher_x = np.concatenate([teacher_x, obs[keep].astype(np.uint8)])
                teacher_m = np.concatenate([teacher_m, lab[keep]])
                self.log(f"{self.name} round {r}: policy rollouts solved within 8n steps {ok.mean():.3f}; "
                         f"{int(keep.sum())} distinct states labelled; {len(teacher_x)} in all")
                steps = round_steps
            elif r == 0:
                perms = self.fresh(rng, teacher_perms)
                teacher_x, teacher_m = teacher_data(self.env, perms)
                buf_x, buf_m = teacher_x[:0], teacher_m[:0]
                self.log(f"{self.name}: token swapping on {len(perms)} permutations: {len(teacher_x)} labelled views")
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
            # Half of every batch from the teacher, half from the policy's own best rollouts.
            x = np.concatenate([teacher_x, buf_x])
            m = np.concatenate([teacher_m, buf_m])
            w = np.concatenate([np.full(len(teacher_x), 1.0 / len(teacher_x)),
                                np.full(len(buf_x), 1.0 / max(1, len(buf_x)))])
            loss = train_epochs(policy, opt, x, m, steps, batch, gen, weight=w, index_input=True)
            if self.teacher == "leftmost":
                with torch.no_grad():
                    arg = torch.cat([policy(torch.from_numpy(teacher_x[k:k + 8192]).long()).argmax(dim=1)
                                     for k in range(0, len(teacher_x), 8192)]).numpy()
                self.log(f"{self.name}: argmax agrees with the rule on "
                         f"{teacher_m[np.arange(len(arg)), arg].mean():.5f} of the permutations")
            ev = self.evaluate(policy, self.val)
            self.log(f"{self.name} round {r}/{rounds}: loss {loss:.4f} val run(16): success {ev['success']:.3f} "
                     f"depth {ev['mean_depth']:.2f} swaps {ev['mean_swaps']:.2f}")
            if self.teacher == "lookahead":
                # DAgger rounds need not improve monotonically: keep the best round on the
                # validation set (all solved first, then fewest SWAPs; the depth has room).
                score = (ev["success"], -ev["mean_swaps"], -ev["mean_depth"])
                if best is None or score > best[0]:
                    best = (score, r, {k: v.clone() for k, v in policy.state_dict().items()})
            torch.save({"policy": policy.state_dict(), "opt": opt.state_dict(), "round": r, "rng": rng,
                        "gen": gen.get_state(), "buf_x": buf_x, "buf_m": buf_m, "teacher_x": teacher_x,
                        "teacher_m": teacher_m, "best": best}, ckpt)
        if best is not None:
            self.log(f"{self.name}: keeping round {best[1]} (val {best[0]})")
            policy.load_state_dict(best[2])
        return policy
