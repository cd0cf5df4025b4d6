"""Short fine-tune of a Clifford model on the tableaux where its argmax policy is trapped.

A trap: a small set of tableaux closed under every view the rollout may draw, without the
identity (typically two commuting self-inverse moves, one per side, that the policy keeps
undoing), so no number of runs solves the instance. Per round this
  1. walks fresh random Cliffords (seed range TRAP_SEED) for --walk-steps steps and keeps the
     instances whose walk visited few distinct tableaux; their closure under every view is
     computed and kept when it is small and lacks the identity;
  2. labels every view of every trapped tableau with the peeling teacher's first gate;
  3. records ordinary views of the same policy's rollouts on other fresh instances, labelled
     with its own choice (so elsewhere the policy stays as it was, and so does its CX);
  4. trains on both, the trap views oversampled to --trap-share of every batch.
The result is measured by the real service (clifford_eval) against the starting file on a
validation set of its own (seed range VALID_SEED): unsolved count and mean CX.

  python3 training/clifford/trap_finetune.py --model vec_ft_9qY2_v1 \
      --init models/clifford-ai-models/vec_ft_9qY2_v1.safetensors --out training/runs/trap_9qY2
"""
from __future__ import annotations

import argparse
import json
import os
import sys
import time

import numpy as np
import torch
import torch.nn.functional as F

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from clifford import tableau as tb  # noqa: E402
from clifford.cycles import closure, policy_for  # noqa: E402
from clifford.net import clifford_input, save  # noqa: E402
from clifford.rollout import apply_batch, observe, rollout  # noqa: E402
from clifford.topology import BY_NAME  # noqa: E402
from clifford.train_plain import first_gates  # noqa: E402

TRAP_SEED = 48_100_000
ORDINARY_SEED = 48_150_000
VALID_SEED = 48_200_000


def walk_batch(policy, cells, steps, rng):
    """Walk every tableau of cells for `steps` steps; per instance the number of distinct
    tableaux seen and whether it was solved."""
    cur = cells.copy()
    N, K = len(cur), len(policy.perms)
    seen = [set() for _ in range(N)]
    done = tb.is_identity(cur)
    nops = len(policy.gates)
    for _ in range(steps):
        live = np.flatnonzero(~done)
        if len(live) == 0:
            break
        for i in live:
            seen[i].add(cur[i].tobytes())
        r = rng.integers(0, K, size=len(live))
        inv = rng.integers(0, 2, size=len(live)).astype(bool)
        a = np.argmax(policy.logits(observe(policy, cur[live], r, inv)), axis=1)
        acts = np.where(a < nops, policy.aperms[r, np.minimum(a, nops - 1)], -1)
        sub = cur[live]
        apply_batch(policy, sub, acts, inv)
        cur[live] = sub
        done[live] = tb.is_identity(sub)
    return np.array([len(s) for s in seen]), done


def closed_set(policy, cells, limit):
    """The tableaux reachable from cells under every view, or None when the set exceeds
    limit or holds the identity."""
    seen = {cells.tobytes(): cells}
    frontier = [cells]
    K = len(policy.perms)
    r = np.repeat(np.arange(K), 2)
    inv = np.tile([False, True], K)
    nops = len(policy.gates)
    while frontier:
        nxt = []
        for c in frontier:
            batch = np.repeat(c[None], 2 * K, axis=0)
            a = np.argmax(policy.logits(observe(policy, batch, r, inv)), axis=1)
            acts = np.where(a < nops, policy.aperms[r, np.minimum(a, nops - 1)], -1)
            apply_batch(policy, batch, acts, inv)
            for b in batch:
                k = b.tobytes()
                if k not in seen:
                    if tb.is_identity(b) or len(seen) >= limit:
                        return None
                    seen[k] = b.copy()
                    nxt.append(b)
        frontier = nxt
    return np.stack(list(seen.values()))


def all_views(policy, tableaux):
    K = len(policy.perms)
    r = np.tile(np.repeat(np.arange(K), 2), len(tableaux))
    inv = np.tile(np.tile([False, True], K), len(tableaux))
    return observe(policy, np.repeat(tableaux, 2 * K, axis=0), r, inv)


def find_traps(policy, n, count, seed, walk_steps, few, limit):
    cells = tb.random_cliffords(n, count, seed=seed)
    distinct, done = walk_batch(policy, cells, walk_steps, np.random.default_rng(seed))
    cand = np.flatnonzero(~done & (distinct <= few))
    sets = [s for s in (closed_set(policy, cells[i], limit) for i in cand) if s is not None]
    return cells, sets


def train(net, trap_x, trap_y, ord_x, ord_t, epochs, lr, batch, share, anchor, rng):
    """Cross-entropy towards the teacher on trap views; on ordinary views the squared distance
    to the starting network's logits (ord_t), so their argmax, not only their label, stays."""
    opt = torch.optim.Adam(net.parameters(), lr=lr)
    n_trap = max(1, int(batch * share))
    n_ord = batch - n_trap
    steps = epochs * len(ord_x) // n_ord
    net.train()
    for s in range(steps):
        i = rng.integers(0, len(trap_x), n_trap)
        j = rng.integers(0, len(ord_x), n_ord)
        x = torch.from_numpy(np.concatenate([trap_x[i], ord_x[j]]))
        out = net(clifford_input(x))
        loss = F.cross_entropy(out[:n_trap], torch.from_numpy(trap_y[i])) + \
            anchor * F.mse_loss(out[n_trap:], torch.from_numpy(ord_t[j]))
        opt.zero_grad()
        loss.backward()
        opt.step()
        if s % 200 == 0:
            print(f"  step {s}/{steps} loss {loss.item():.4f}", flush=True)
    net.eval()


def agreement(policy, x, y):
    return float((np.argmax(policy.logits(x), axis=1) == y).mean())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--model", required=True)
    ap.add_argument("--init", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--rounds", type=int, default=2)
    ap.add_argument("--trap-instances", type=int, default=40000, help="walked per round")
    ap.add_argument("--walk-steps", type=int, default=40)
    ap.add_argument("--few", type=int, default=16, help="at most this many distinct tableaux")
    ap.add_argument("--limit", type=int, default=64, help="largest closed set kept")
    ap.add_argument("--ordinary", type=int, default=300, help="instances rolled out for views")
    ap.add_argument("--epochs", type=int, default=2)
    ap.add_argument("--lr", type=float, default=1e-4)
    ap.add_argument("--batch", type=int, default=512)
    ap.add_argument("--trap-share", type=float, default=0.2)
    ap.add_argument("--anchor", type=float, default=100.0,
                    help="weight of the logit distance on ordinary views")
    ap.add_argument("--width", type=int, default=4, help="teacher beam")
    args = ap.parse_args()
    torch.set_num_threads(1)
    torch.manual_seed(1)
    os.makedirs(args.out, exist_ok=True)
    model = BY_NAME[args.model]
    n = model.n
    policy = policy_for(args.model)
    from clifford.net import load
    load(policy.net, args.init).eval()
    rng = np.random.default_rng(1)
    trap_x, trap_y, log = [], [], []
    for rnd in range(args.rounds):
        t0 = time.time()
        _, sets = find_traps(policy, n, args.trap_instances, TRAP_SEED + rnd, args.walk_steps,
                             args.few, args.limit)
        found = len(sets)
        if sets:
            views = all_views(policy, np.concatenate(sets))
            lab, _ = first_gates(model, views, args.width)
            keep = lab >= 0
            trap_x.append(views[keep])
            trap_y.append(lab[keep])
        print(f"round {rnd}: {found} traps in {args.trap_instances} walks, "
              f"{sum(len(x) for x in trap_x)} trap views, {time.time() - t0:.0f} s", flush=True)
        if not trap_x:
            break
        cells = tb.random_cliffords(n, args.ordinary, seed=ORDINARY_SEED + rnd)
        _, _, (inst, ord_x, ord_y) = rollout(policy, cells, np.random.default_rng(rnd), record=True)
        tx, ty = np.concatenate(trap_x), np.concatenate(trap_y)
        before = (agreement(policy, tx, ty), agreement(policy, ord_x, ord_y))
        ord_t = policy.logits(ord_x).astype(np.float32)
        train(policy.net, tx, ty, ord_x, ord_t, args.epochs, args.lr, args.batch,
              args.trap_share, args.anchor, rng)
        after = (agreement(policy, tx, ty), agreement(policy, ord_x, ord_y))
        row = {"round": rnd, "traps": found, "trap_walks": args.trap_instances,
               "trap_views": len(tx), "ordinary_views": len(ord_x),
               "trap_agreement": [before[0], after[0]], "ordinary_agreement": [1.0, after[1]]}
        print(json.dumps(row), flush=True)
        log.append(row)
        save(policy.net, os.path.join(args.out, f"round_{rnd}.safetensors"))
    save(policy.net, os.path.join(args.out, args.model + ".safetensors"))
    with open(os.path.join(args.out, "log.json"), "w") as f:
        json.dump(log, f, indent=1)


if __name__ == "__main__":
    main()
