"""Train one Clifford model by imitation of a one-step lookahead on the peeling teacher.

The label of a view is the set of actions a minimising (CX, gates) of "a on the columns, then
the teacher's solution"; that policy is at least as good as the teacher and its targets are
consistent from state to state. Stages:
  0. states along teacher solutions of random Cliffords (and their inverse views), labelled;
     behaviour cloning with the symmetries as augmentation;
  1..R. DAgger: the policy is rolled out as the service does (random symmetry and inversion
     per step), the views it visits are labelled and added, and training continues.

    python3 training/clifford/train.py --model vec_4qL_v1 --out training/runs/vec_4qL_v1 \
        [--instances 3000] [--rounds 4] [--seed 1]
Everything is seeded; OUT/state.pt is written after every stage and a rerun resumes there.
The weights are OUT/<model>.safetensors; OUT/history.json holds the held-out figures.
"""
from __future__ import annotations

import argparse
import json
import os
import sys
import time

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from checkpoint import load_checkpoint, save_checkpoint  # noqa: E402
from grow import append_rows  # noqa: E402
from clifford import tableau as tb  # noqa: E402
from clifford import teacher  # noqa: E402
from clifford.net import clifford_input, clifford_net, save  # noqa: E402
from clifford.rollout import Policy, best_of_runs, rollout  # noqa: E402
from clifford.topology import BY_NAME  # noqa: E402


def log(*a):
    print(time.strftime("%H:%M:%S"), *a, flush=True)


def set_loss(logits, mask):
    neg = torch.finfo(logits.dtype).min
    return (torch.logsumexp(logits, 1) - torch.logsumexp(logits.masked_fill(~mask, neg), 1)).mean()


def label(model, views, width):
    """Target masks (N, A + 1) for views (N, n, n), in chunks so that progress shows."""
    out = []
    for i in range(0, len(views), 5000):
        vals = teacher.action_values(model, views[i:i + 5000], width)
        out.append(teacher.target_sets(vals))
    m = np.concatenate(out) if out else np.zeros((0, len(model.gates())), bool)
    return np.concatenate([m, np.zeros((len(m), 1), bool)], axis=1)


def adam_steps(opt):
    """Steps an Adam optimizer has taken (0 for a fresh one)."""
    for state in opt.state.values():
        return int(state["step"])
    return 0


def train_epochs(policy, views, masks, epochs, lr, rng, batch=256, backs=None, back_weight=0.0,
                 opt=None, warmup=0):
    """Set loss on (views, masks) under random symmetries. With backs = (views, masks) of
    step-back pairs and back_weight > 0, plus back_weight * -log(1 - p(step back)), a batch of
    those pairs beside each batch of labels. opt: an Adam optimizer of policy.net to go on with
    (a fresh one otherwise); its step grows linearly over its first `warmup` steps, since the
    first steps of a fresh Adam move every weight by about the full step whatever its gradient."""
    net = policy.net
    n = policy.n
    perms = torch.from_numpy(policy.perms)
    aperms = torch.from_numpy(np.concatenate(
        [policy.aperms, np.full((len(policy.aperms), 1), policy.aperms.shape[1])], axis=1))
    if opt is None:
        opt = torch.optim.Adam(net.parameters(), lr=lr)
    X = torch.from_numpy(views.reshape(len(views), n * n))
    M = torch.from_numpy(masks)
    with_backs = backs is not None and len(backs[0]) > 0 and back_weight > 0
    if with_backs:
        XB = torch.from_numpy(backs[0].reshape(len(backs[0]), n * n))
        MB = torch.from_numpy(backs[1])
    net.train()
    for ep in range(epochs):
        order = torch.from_numpy(rng.permutation(len(X)))
        tot, hit, cnt, pb = 0.0, 0, 0, 0.0
        for i in range(0, len(X), batch):
            ramp = min(1.0, (adam_steps(opt) + 1) / warmup) if warmup else 1.0
            for g in opt.param_groups:
                g["lr"] = lr * (0.6 ** ep) * ramp
            idx = order[i:i + batch]
            r = torch.from_numpy(rng.integers(0, len(perms), size=len(idx)))
            v = torch.gather(X[idx], 1, perms[r]).view(-1, n, n)
            # Output a' of the permuted view is the real action aperm[r][a'].
            m = torch.gather(M[idx], 1, aperms[r])
            logits = net(clifford_input(v))
            loss = set_loss(logits, m)
            if with_backs:
                bi = torch.from_numpy(rng.integers(0, len(XB), size=len(idx)))
                rb = torch.from_numpy(rng.integers(0, len(perms), size=len(idx)))
                vb = torch.gather(XB[bi], 1, perms[rb]).view(-1, n, n)
                mb = torch.gather(MB[bi], 1, aperms[rb])
                p = torch.softmax(net(clifford_input(vb)), 1)
                back = (p * mb).sum(1).clamp(max=1 - 1e-6)
                loss = loss - back_weight * torch.log1p(-back).mean()
                pb += back.sum().item()
            opt.zero_grad()
            loss.backward()
            opt.step()
            tot += loss.item() * len(idx)
            hit += m.gather(1, logits.argmax(1, keepdim=True)).sum().item()
            cnt += len(idx)
        back_text = f" p(step back) {pb / cnt:.3f}" if with_backs else ""
        log(f"  epoch {ep} loss {tot / cnt:.4f} acc {hit / cnt:.4f}{back_text} ({cnt} samples)")
    net.eval()


def evaluate(policy, cells, seed, runs=10):
    best, _ = best_of_runs(policy, cells, np.random.default_rng(seed), runs=runs)
    keys = [b for b in best if b is not None]
    mean = (lambda i: float(np.mean([k[i] for k in keys]))) if keys else (lambda i: None)
    return {"instances": len(cells), "success": float(np.mean([b is not None for b in best])),
            "mean_cx": mean(1), "mean_cx_depth": mean(0), "mean_depth": mean(2),
            "mean_gates": mean(3)}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--model", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--instances", type=int, default=3000)
    ap.add_argument("--rounds", type=int, default=4)
    ap.add_argument("--dagger", type=int, default=30000, help="labels per DAgger round")
    ap.add_argument("--width", type=int, default=4, help="teacher beam for the labels")
    ap.add_argument("--epochs", type=int, default=4)
    ap.add_argument("--final-epochs", type=int, default=0,
                    help="extra epochs on all samples after the last round")
    ap.add_argument("--labels", choices=["lookahead", "plain"], default="lookahead",
                    help="plain: the teacher's own gates (cheaper, for the larger models)")
    ap.add_argument("--eval", type=int, default=300)
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    torch.set_num_threads(1)
    torch.manual_seed(args.seed)
    os.makedirs(args.out, exist_ok=True)
    model = BY_NAME[args.model]
    n = model.n
    net = clifford_net(n, model.hidden, model.outputs())
    policy = Policy(model, net)
    state_path = os.path.join(args.out, "state.pt")
    stage, history = 0, []
    views = np.zeros((0, n, n), np.uint8)
    masks = np.zeros((0, model.outputs()), bool)
    if os.path.exists(state_path):
        st = load_checkpoint(state_path)
        net.load_state_dict(st["net"])
        views, masks, stage, history = st["views"], st["masks"], st["stage"], st["history"]
        del st  # it would keep the loaded pool alive beside the grown one
        log(f"resumed at stage {stage} with {len(views)} samples")
    net.eval()
    rng = np.random.default_rng(args.seed + 1000 * stage)

    eval_path = os.path.join(args.out, "eval_set.npy")
    if os.path.exists(eval_path):
        eval_cells = np.load(eval_path)
    else:
        eval_cells = tb.random_cliffords(n, args.eval, seed=10_000 + args.seed)
        np.save(eval_path, eval_cells)
    ok, tcx, _, _, _ = teacher.solve(model, eval_cells, 16)
    teacher_cx = float(tcx[ok].mean())
    log(f"teacher (beam 16) on the held-out set: {ok.mean():.3f} solved, mean CX {teacher_cx:.3f}")

    def checkpoint(figures):
        history.append({"stage": stage, "samples": len(views), **figures})
        save_checkpoint({"net": net.state_dict(), "views": views, "masks": masks,
                         "stage": stage + 1, "history": history}, state_path)
        save(net, os.path.join(args.out, model.name + ".safetensors"))
        with open(os.path.join(args.out, "history.json"), "w") as f:
            json.dump({"model": model.name, "teacher_mean_cx": teacher_cx,
                       "history": history}, f, indent=1)

    if stage == 0:
        cells = tb.random_cliffords(n, args.instances, seed=args.seed)
        ok, _, _, tviews, tacts = teacher.solve(model, cells, args.width)
        if args.labels == "plain":
            views = tviews
            masks = np.zeros((len(tviews), model.outputs()), bool)
            masks[np.arange(len(tviews)), tacts] = True
            log(f"{len(views)} teacher samples")
        else:
            tviews = np.concatenate([tviews, tb.inverse_view(tviews)])
            tviews = tviews[~tb.is_identity(tviews)]
            log(f"labelling {len(tviews)} views along teacher solutions")
            views, masks = tviews, label(model, tviews, args.width)
        train_epochs(policy, views, masks, args.epochs, 1e-3, rng)
        fig = evaluate(policy, eval_cells, seed=5)
        log("after cloning:", fig)
        checkpoint(fig)
        stage += 1

    while stage <= args.rounds:
        t0 = time.time()
        cells = tb.random_cliffords(n, args.instances, seed=args.seed + 100 * stage)
        _, _, (_, visited, _) = rollout(policy, cells, rng, record=True)
        visited = visited[~tb.is_identity(visited)]
        visited = visited[rng.choice(len(visited), size=min(len(visited), args.dagger),
                                     replace=False)]
        if args.labels == "plain":
            ok_d, _, steps_d, _, _ = teacher.solve(model, visited, args.width)
            lab = np.array([teacher.first_column_action(st) if o else -1
                            for st, o in zip(steps_d, ok_d)])
            visited = visited[lab >= 0]
            lab = lab[lab >= 0]
            new_masks = np.zeros((len(visited), model.outputs()), bool)
            new_masks[np.arange(len(visited)), lab] = True
        else:
            new_masks = label(model, visited, args.width)
        views = append_rows(views, visited)
        masks = append_rows(masks, new_masks)
        log(f"round {stage}: {len(visited)} visited views labelled ({time.time() - t0:.0f}s); "
            f"{len(views)} samples")
        train_epochs(policy, views, masks, 2, 5e-4, rng)
        fig = evaluate(policy, eval_cells, seed=5)
        log(f"after round {stage}:", fig)
        checkpoint(fig)
        stage += 1
    if args.final_epochs and not any(h.get("final") for h in history):
        train_epochs(policy, views, masks, args.final_epochs, 4e-4, rng)
        fig = evaluate(policy, eval_cells, seed=5)
        fig["final"] = True
        log("after the final epochs:", fig)
        stage -= 1
        checkpoint(fig)
    log("done")


if __name__ == "__main__":
    main()
