"""Training a linear-function model (n <= 5) from the exact BFS teacher: behaviour cloning
on all optimal moves of random states and optimal paths, then DAgger rounds on the states
the sampling policy itself visits."""
from __future__ import annotations

import numpy as np
import torch

from . import gf2, linear_catalog
from .bc import set_accuracy, train_epochs
from .lf_exact import ExactTeacher
from . import engine
from .policy import make_mlp

# Most steps of a rollout in training and validation: a policy still learning may cycle,
# and the service's own limit (1000 n^2) would make such rollouts slow.
STEP_LIMIT = 400


def eval_sets(model_id: int):
    """The fixed held-out test set and the validation set (uniform over GL(n, 2))."""
    n = linear_catalog.qubits(model_id)
    if n == 3:
        # GL(3, 2) has 168 elements: no held-out part is possible, so the test set is the
        # whole group (each element once: the exact uniform mean).
        whole = ExactTeacher(model_id).dist
        keys = np.flatnonzero(whole != 255).astype(np.int64)
        rows = (keys[:, None] >> (n * np.arange(n))) & ((1 << n) - 1)
        return rows, rows
    size = {4: 500, 5: 1000}.get(n, 1000)
    test = gf2.random_invertible(np.random.default_rng(1000 + model_id), n, size)
    val = gf2.random_invertible(np.random.default_rng(2000 + model_id), n, min(size, 300))
    return test, val


class ExactTrainer:
    def __init__(self, model_id: int, run_dir, log, seed: int = 0):
        self.model_id = model_id
        self.n = linear_catalog.qubits(model_id)
        self.teacher = ExactTeacher(model_id)
        self.test, self.val = eval_sets(model_id)
        self.banned = (np.zeros(0, dtype=np.int64) if self.n == 3 else
                       np.union1d(gf2.key(self.test, self.n), gf2.key(self.val, self.n)))
        self.run_dir = run_dir
        self.log = log
        self.seed = seed
        self.outputs = 2 * self.n - 1

    def keep(self, rows: np.ndarray) -> np.ndarray:
        return rows[~np.isin(gf2.key(rows, self.n), self.banned)]

    def all_states(self) -> np.ndarray:
        n = self.n
        keys = np.flatnonzero((self.teacher.dist != 255) & (self.teacher.dist != 0)).astype(np.int64)
        rows = (keys[:, None] >> (n * np.arange(n))) & ((1 << n) - 1)
        return self.keep(rows)

    def labelled(self, rows):
        return gf2.to_bits(rows, self.n), self.teacher.optimal_mask(rows)

    def evaluate(self, net, rows, runs=32, seed=7, logit_scale=1.0):
        best = engine.linear_best_of(net, self.model_id, self.n, rows, runs, seed, logit_scale, step_limit=STEP_LIMIT)
        opt = self.teacher.distance(rows)
        ok = best >= 0
        return {"success": float(ok.mean()), "mean_cx": float(best[ok].mean()) if ok.any() else float("nan"),
                "mean_optimum": float(opt.mean()), "optimal_fraction": float((best == opt).mean()),
                "ratio": float(best[ok].mean() / max(opt[ok].mean(), 1e-9)) if ok.any() else float("inf")}

    def train(self, rounds: int, steps: int, starts: int, batch: int = 1024, lr: float = 1e-3):
        torch.manual_seed(self.seed)
        rng = np.random.default_rng(self.seed)
        gen = torch.Generator().manual_seed(self.seed)
        net = make_mlp(self.n * self.n, self.outputs)
        opt = torch.optim.Adam(net.parameters(), lr=lr)
        self.run_dir.mkdir(parents=True, exist_ok=True)
        ckpt = self.run_dir / "ckpt.pt"
        first = 0
        full = self.n <= 4
        if full:
            base = self.all_states()
            buf_x, buf_m = self.labelled(base)
        else:
            buf_x = np.zeros((0, self.n * self.n), dtype=np.int64)
            buf_m = np.zeros((0, self.outputs), dtype=bool)
        if ckpt.exists():
            state = torch.load(ckpt, weights_only=False)
            net.load_state_dict(state["net"])
            opt.load_state_dict(state["opt"])
            first = state["round"] + 1
            rng = state["rng"]
            gen.set_state(state["gen"])
            if not full:
                buf_x, buf_m = state["buf_x"], state["buf_m"]
            self.log(f"model {self.model_id}: resumed after round {state['round']}")
        vx, vm = self.labelled(self.val)
        cap = 3_000_000
        for r in range(first, rounds):
            if not full:
                new = [self.teacher.optimal_path_states(rng, self.keep(gf2.random_invertible(rng, self.n, starts)))]
                if r > 0:
                    seedrows = self.keep(gf2.random_invertible(rng, self.n, starts))
                    roll = engine.linear_engine(net, self.model_id, engine.seed_from(rng))
                    _, visited, _ = engine.linear_rollouts(roll, seedrows, self.n, 1, STEP_LIMIT, record=True)
                    new.append(self.keep(visited[~gf2.is_identity(visited, self.n)]))
                new = np.concatenate(new)
                x, m = self.labelled(new)
                buf_x = np.concatenate([buf_x, x])[-cap:]
                buf_m = np.concatenate([buf_m, m])[-cap:]
            for g in opt.param_groups:
                g["lr"] = lr * (0.5 ** (r / max(1, rounds / 4)))
            loss = train_epochs(net, opt, buf_x, buf_m, steps, batch, gen)
            acc, p = set_accuracy(net, vx, vm)
            ev = self.evaluate(net, self.val, runs=32)
            self.log(f"model {self.model_id} round {r + 1}/{rounds}: buffer {len(buf_x)} loss {loss:.4f} "
                     f"val argmax-optimal {acc:.4f} p(opt) {p:.4f} best-of-32 {ev['mean_cx']:.3f} vs opt "
                     f"{ev['mean_optimum']:.3f} (x{ev['ratio']:.4f}) success {ev['success']:.3f}")
            torch.save({"net": net.state_dict(), "opt": opt.state_dict(), "round": r, "rng": rng,
                        "gen": gen.get_state(), "buf_x": None if full else buf_x, "buf_m": None if full else buf_m},
                       ckpt)
        return net

    def pick_scale(self, net, scales=(1.0, 1.5, 2.0, 3.0, 4.0, 6.0)):
        """The logit scale (sharpening) with the lowest best-of-32 mean on the validation set."""
        best = None
        for s in scales:
            ev = self.evaluate(net, self.val, runs=32, logit_scale=s)
            key = (-ev["success"], ev["mean_cx"])
            self.log(f"model {self.model_id}: logit scale {s}: val best-of-32 {ev['mean_cx']:.3f} "
                     f"(x{ev['ratio']:.4f}) success {ev['success']:.3f}")
            if best is None or key < best[0]:
                best = (key, s)
        return best[1]
