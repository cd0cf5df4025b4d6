"""Training a linear-function model on 6..9 qubits: behaviour cloning on beam-search
solutions, then rounds of DAgger (states the policy visits, completed by the beam search)
and self-improvement (the real run(32) on fresh matrices, kept where it is shorter than
the beam search), so the policy learns to recover and ends better than its teacher."""
from __future__ import annotations

import numpy as np
import torch

from . import gf2, linear_catalog
from .bc import set_accuracy, train_epochs
from . import engine
from .lf_search import beam_solve, path_states, real_best, relabellings, solves, symmetric_bases
from .policy import make_mlp


def eval_sets(model_id: int, size: int = 200):
    n = linear_catalog.qubits(model_id)
    test = gf2.random_invertible(np.random.default_rng(1000 + model_id), n, size)
    val = gf2.random_invertible(np.random.default_rng(2000 + model_id), n, 100)
    return test, val


def commuting_labels(model_id: int, seq: np.ndarray, outputs: int) -> np.ndarray:
    """[len(seq), outputs] label sets along a solution: at step k every later action that
    commutes with all actions from k up to it could be done first with the same total, so
    it is as good as the action taken. Row operations (c1, t1) and (c2, t2) commute unless
    c1 = t2 or c2 = t1."""
    acts = linear_catalog.actions(model_id)
    m = np.zeros((len(seq), outputs), dtype=bool)
    for k in range(len(seq)):
        m[k, seq[k]] = True
        for j in range(k + 1, len(seq)):
            c2, t2 = acts[seq[j]]
            if all(acts[seq[i]][0] != t2 and acts[seq[i]][1] != c2 for i in range(k, j)):
                m[k, seq[j]] = True
    return m


# Most fraction of single validation rollouts left unfinished after 10 n^2 steps (cycling)
# that training accepts before it stops.
CYCLING = 0.002


class SearchTrainer:
    def __init__(self, model_id: int, run_dir, log, seed: int = 0):
        self.model_id = model_id
        self.n = linear_catalog.qubits(model_id)
        self.outputs = 2 * self.n - 1
        self.test, self.val = eval_sets(model_id)
        self.banned = {r.tobytes() for r in np.concatenate([self.test, self.val])}
        self.run_dir = run_dir
        self.log = log
        self.seed = seed
        self.last_eval = None  # (logit scale, evaluation) of the validation set after the last round

    def fresh(self, rng, count):
        rows = gf2.random_invertible(rng, self.n, count)
        return rows[[r.tobytes() not in self.banned for r in rows]]

    def to_data(self, starts, seqs, augment=True):
        """Network inputs and label sets of every state along each solution, and (with
        `augment`) along its symmetric copies. The label sets of a relabelled copy are those
        of its base with the slots relabelled, so they are computed once per base."""
        xs, ms = [], []
        for s, q in zip(starts, seqs):
            if q is None or len(q) == 0:
                continue
            bases = symmetric_bases(self.model_id, s, q) if augment else [(s, q)]
            for b, bq in bases:
                m = commuting_labels(self.model_id, bq, self.outputs)
                st = path_states(self.model_id, b, bq)
                for p, relabel_slot in (relabellings(self.model_id) if augment else [(None, None)]):
                    if p is None:
                        xs.append(gf2.to_bits(st, self.n))
                        ms.append(m)
                        continue
                    mp = np.empty_like(m)
                    mp[:, relabel_slot] = m[:, :-1]
                    mp[:, -1] = m[:, -1]
                    xs.append(gf2.to_bits(gf2.relabel(st, self.n, p), self.n))
                    ms.append(mp)
        return np.concatenate(xs), np.concatenate(ms)

    def evaluate(self, net, rows, runs=32, seed=7, logit_scale=1.0, steps_per_cell=40):
        stats = {}
        best = engine.linear_best_of(net, self.model_id, self.n, rows, runs, seed, logit_scale,
                                     step_limit=steps_per_cell * self.n * self.n, stats=stats)
        ok = best >= 0
        return {"success": float(ok.mean()), "mean_cx": float(best[ok].mean()) if ok.any() else float("nan"),
                "best": best, "unfinished": stats["unfinished"]}

    def train(self, beam_starts: int, beam_width: int, bc_steps: int, rounds: int, round_starts: int,
              round_steps: int, runs: int = 32, batch: int = 1024, lr: float = 1e-3, init=None,
              dagger_states: int = 600, dagger_width: int = 50, target: float | None = None,
              self_improve: bool = True, eval_scale: float = 1.0):
        """Round 0 clones the beam search; each later round adds DAgger labels (and, with
        `self_improve`, the real run(32) where it beats the beam). With `target`, training stops
        after the first round whose validation best-of-32 (at `eval_scale`) is at most `target`."""
        rng = np.random.default_rng(self.seed)
        gen = torch.Generator().manual_seed(self.seed)
        torch.manual_seed(self.seed)
        net = make_mlp(self.n * self.n, self.outputs)
        if init is not None:
            net.load_state_dict(init)
        opt = torch.optim.Adam(net.parameters(), lr=lr)
        self.run_dir.mkdir(parents=True, exist_ok=True)
        ckpt = self.run_dir / "ckpt.pt"
        first = 0
        history = []
        if ckpt.exists():
            state = torch.load(ckpt, weights_only=False)
            net.load_state_dict(state["net"])
            opt.load_state_dict(state["opt"])
            rng, first, buf_x, buf_m, history = state["rng"], state["round"] + 1, state["buf_x"], state["buf_m"], \
                state["history"]
            gen.set_state(state["gen"])
            self.log(f"model {self.model_id}: resumed after round {state['round']}")
        cap = 1_500_000
        for r in range(first, rounds + 1):
            if target is not None and history and history[-1]["val_success"] == 1.0 \
                    and history[-1]["val_mean_cx"] <= target \
                    and history[-1].get("val_unfinished", 1.0) <= CYCLING:
                break
            if r == 0:
                starts = self.fresh(rng, beam_starts)
                seqs = beam_solve(self.model_id, starts, beam_width)
                assert all(solves(self.model_id, s, q) for s, q in zip(starts, seqs))
                buf_x, buf_m = self.to_data(starts, seqs)
                self.log(f"model {self.model_id}: beam width {beam_width} on {len(starts)} matrices: "
                         f"mean {np.mean([len(q) for q in seqs]):.2f} CX, {len(buf_x)} states")
                steps = bc_steps
            else:
                starts = self.fresh(rng, round_starts)
                # DAgger: states the sharpened policy visits, each completed by the beam search.
                roll = engine.linear_engine(net, self.model_id, engine.seed_from(rng), logit_scale=2.0)
                _, visited, _ = engine.linear_rollouts(roll, starts, self.n, 1, 4 * self.n * self.n, record=True)
                # A policy that loops visits the same states again and again: label each once.
                visited = np.unique(visited, axis=0)
                pick = rng.choice(len(visited), size=min(dagger_states, len(visited)), replace=False)
                dagger = beam_solve(self.model_id, visited[pick], dagger_width)
                x1, m1 = self.to_data(visited[pick], dagger)
                if self_improve:
                    # Self-improvement: the real run(32) of the current weights on fresh matrices,
                    # kept where it beats the beam search on the same matrix.
                    mine = real_best(net, self.model_id, starts, runs, seed=self.seed * 1000 + r,
                                     work_dir=self.run_dir, logit_scale=2.0)
                    beam = beam_solve(self.model_id, starts, dagger_width)
                    best = [q if q is not None and len(q) < len(b) else b for q, b in zip(mine, beam)]
                    x2, m2 = self.to_data(starts, best)
                    won = np.mean([q is not None and len(q) < len(b) for q, b in zip(mine, beam)])
                    note = (f"run({runs}) mean {np.mean([len(q) for q in mine if q is not None]):.2f} CX vs beam "
                            f"{np.mean([len(b) for b in beam]):.2f}, shorter on {won:.2f}")
                else:
                    x2, m2, note = x1[:0], m1[:0], "DAgger only"
                buf_x = np.concatenate([buf_x, x1, x2])[-cap:]
                buf_m = np.concatenate([buf_m, m1, m2])[-cap:]
                self.log(f"model {self.model_id} round {r}: {len(pick)} visited states labelled; {note}; "
                         f"buffer {len(buf_x)}")
                steps = round_steps
            for g in opt.param_groups:
                g["lr"] = lr * (0.6 ** (r / max(1, rounds / 4)))
            loss = train_epochs(net, opt, buf_x, buf_m, steps, batch, gen)
            # A rollout still wandering after 10 n^2 steps counts as failed here: the check only
            # asks whether the bar is met, and a wandering policy makes it slow.
            ev = self.evaluate(net, self.val, logit_scale=eval_scale, steps_per_cell=10)
            self.last_eval = (eval_scale, ev)
            history.append({"round": r, "loss": loss, "val_mean_cx": ev["mean_cx"], "val_success": ev["success"],
                            "val_unfinished": ev["unfinished"]})
            self.log(f"model {self.model_id} round {r}/{rounds}: loss {loss:.4f} val best-of-32 "
                     f"{ev['mean_cx']:.2f} CX success {ev['success']:.3f} (logit scale {eval_scale}; "
                     f"{ev['unfinished']:.4f} of single rollouts unfinished after 10 n^2 steps)"
                     + ("" if target is None else f", target {target:.2f}"))
            torch.save({"net": net.state_dict(), "opt": opt.state_dict(), "round": r, "rng": rng,
                        "gen": gen.get_state(), "buf_x": buf_x, "buf_m": buf_m, "history": history}, ckpt)
        return net

    def settle_scale(self, net, scales=(2.0, 1.5, 1.0)):
        """The sharpest of `scales` under which (almost) no validation rollout cycles (each
        finishes within 10 n^2 steps): a cycling rollout costs the real service its whole step
        limit, 1000 n^2 network evaluations."""
        for s in scales:
            last = self.last_eval
            ev = last[1] if last is not None and last[0] == s else self.evaluate(net, self.val, logit_scale=s,
                                                                                 steps_per_cell=10)
            self.log(f"model {self.model_id}: logit scale {s}: val best-of-32 {ev['mean_cx']:.2f} success "
                     f"{ev['success']:.3f}, {ev['unfinished']:.4f} of single rollouts unfinished after 10 n^2 steps")
            if ev["unfinished"] <= CYCLING:
                return s
        return scales[-1]

    def real_scale(self, net, scales=(2.0, 1.5, 1.0), runs=32):
        """The scale of `scales` under which the real service's run(runs) (lf_eval) solves every
        validation matrix in the fewest CX on average (ties: the earlier scale). Unlike
        `settle_scale` it accepts a policy some of whose single rollouts cycle: the service
        abandons a rollout once it can no longer beat the best one finished, so a cycling
        rollout costs about as much as a finished one, and only a matrix none of whose runs
        finishes fails (which the success rate counts)."""
        from .lf_real import run_real
        from .policy import save_weights

        path = str(self.run_dir / "scale_weights.safetensors")
        best = None
        for s in scales:
            save_weights(net, path, logit_scale=s)
            counts = run_real(self.model_id, path, self.val, runs, seed=2000 + self.model_id)
            ok = counts >= 0
            mean = float(counts[ok].mean()) if ok.any() else float("inf")
            self.log(f"model {self.model_id}: logit scale {s}: real val run({runs}) {mean:.2f} CX, "
                     f"success {ok.mean():.3f}")
            key = (-float(ok.mean()), mean)
            if best is None or key < best[0]:
                best = (key, s)
        return best[1]

    def pick_scale(self, net, scales=(1.0, 1.5, 2.0, 3.0, 4.0, 6.0)):
        best = None
        for s in scales:
            ev = self.evaluate(net, self.val, logit_scale=s)
            self.log(f"model {self.model_id}: logit scale {s}: val best-of-32 {ev['mean_cx']:.2f} "
                     f"success {ev['success']:.3f}")
            key = (-ev["success"], ev["mean_cx"])
            if best is None or key < best[0]:
                best = (key, s)
        return best[1]
