"""Where the policy gets stuck on the tableaux that run(10) left unsolved.

The network's choice is the argmax, so per step the only randomness is the view (symmetry r,
inverse coin): each tableau has at most 2K successors. From each kept instance this walks
the rollout many times (the service's draw distribution) and reports, per walk, the step at
which a tableau first recurs, the recurring cycle's length and the residual tableau there
(qubits not yet reduced to their own identity cells, cells that differ from the identity).
It then explores the whole successor graph reachable from the first recurring tableau
(bounded) and says whether the identity is reachable from it at all.

  python3 training/clifford/cycles.py vec_ft_9qY2_v1 training/clifford/unsolved/vec_ft_9qY2_v1.npz
"""
from __future__ import annotations

import argparse
import os
import sys
from collections import Counter

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from clifford import tableau as tb  # noqa: E402
from clifford.net import clifford_net, load  # noqa: E402
from clifford.rollout import Policy, apply_batch, observe  # noqa: E402
from clifford.topology import BY_NAME  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def policy_for(name):
    model = BY_NAME[name]
    path = os.path.join(ROOT, "models", "clifford-ai-models", name + ".safetensors")
    net = load(clifford_net(model.n, model.hidden, model.outputs()), path).eval()
    return Policy(model, net)


def successors(policy, cells):
    """All (r, inv) views of one tableau: the successor tableaux (2K, n, n) and the views."""
    K = len(policy.perms)
    r = np.repeat(np.arange(K), 2)
    inv = np.tile([False, True], K)
    batch = np.repeat(cells[None], 2 * K, axis=0)
    views = observe(policy, batch, r, inv)
    a = np.argmax(policy.logits(views), axis=1)
    nops = len(policy.gates)
    acts = np.where(a < nops, policy.aperms[r, np.minimum(a, nops - 1)], -1)
    apply_batch(policy, batch, acts, inv)
    return batch, views, acts


def residual(cells):
    n = len(cells)
    ident = tb.identity(n)
    diff = cells != ident
    live = sorted({q for q in range(n) if diff[q].any() or diff[:, q].any()})
    return live, int(diff.sum())


def walk(policy, cells, rng, steps):
    """One whole rollout with the service's draws. Returns (solved, first repeat step, its
    cycle length, tableau at the first repeat, distinct tableaux visited, fewest cells off
    the identity reached, share of steps on an already visited tableau)."""
    K = len(policy.perms)
    seen = {}
    cur = cells.copy()
    first = None
    best = residual(cur)[1]
    revisits = 0
    moves = Counter()
    for step in range(steps + 1):
        if tb.is_identity(cur):
            return True, first, None, None, len(seen), 0, revisits / max(step, 1)
        key = cur.tobytes()
        if key in seen:
            revisits += 1
            if first is None:
                first = (step, step - seen[key], cur.copy())
        else:
            seen[key] = step
        best = min(best, residual(cur)[1])
        r = rng.integers(0, K)
        inv = bool(rng.integers(0, 2))
        cur, _, acts = successors_one(policy, cur, r, inv)
        a = int(acts[0])
        moves[("row" if inv else "col") + ":" + (policy.gates[a][0] + str(tuple(policy.gates[a][1])) if a >= 0 else "none")] += 1
    f = first or (None, None, cur)
    return False, f[0], f[1], f[2], len(seen), best, revisits / (steps + 1), moves


def successors_one(policy, cells, r, inv):
    batch = cells[None].copy()
    views = observe(policy, batch, np.array([r]), np.array([inv]))
    a = np.argmax(policy.logits(views), axis=1)
    nops = len(policy.gates)
    acts = np.where(a < nops, policy.aperms[[r], np.minimum(a, nops - 1)], -1)
    apply_batch(policy, batch, acts, np.array([inv]))
    return batch[0], views[0], acts


def closure(policy, cells, limit):
    """Tableaux reachable under every view sequence (bounded by limit); identity reached?"""
    seen = {cells.tobytes()}
    frontier = [cells]
    no_move = 0
    while frontier and len(seen) < limit:
        nxt = []
        for c in frontier:
            batch, _, acts = successors(policy, c)
            no_move += int((acts < 0).sum())
            for b in batch:
                k = b.tobytes()
                if k not in seen:
                    seen.add(k)
                    nxt.append(b)
                    if tb.is_identity(b):
                        return len(seen), True, no_move
        frontier = nxt
    return len(seen), False, no_move if not frontier else -1


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("model")
    ap.add_argument("npz")
    ap.add_argument("--walks", type=int, default=20)
    ap.add_argument("--limit", type=int, default=5000)
    args = ap.parse_args()
    torch.set_num_threads(1)
    policy = policy_for(args.model)
    steps = BY_NAME[args.model].default_n_steps
    cells = np.load(args.npz)["cells"]
    rng = np.random.default_rng(7)
    for i, t in enumerate(cells):
        res = [walk(policy, t, rng, steps) for _ in range(args.walks)]
        solved = sum(1 for s in res if s[0])
        reps = [s for s in res if not s[0] and s[1] is not None]
        cyc = Counter(s[2] for s in reps)
        first = [s[1] for s in reps]
        fails = [s for s in res if not s[0]]
        line = (f"#{i}: solved {solved}/{args.walks}; repeat in {len(reps)} walks, first repeat "
                f"step {min(first) if first else '-'}..{max(first) if first else '-'}, cycle lengths "
                f"{dict(cyc)}")
        if fails:
            line += (f"; failed walks: distinct tableaux {min(s[4] for s in fails)}..{max(s[4] for s in fails)}"
                     f", revisited steps {np.mean([s[6] for s in fails]):.2f}, fewest cells off identity "
                     f"{min(s[5] for s in fails)}..{max(s[5] for s in fails)}")
            moves = sum((s[7] for s in fails), Counter())
            line += f"; commonest moves {moves.most_common(6)}"
        if reps:
            live, ndiff = residual(reps[0][3])
            size, ident, _ = closure(policy, reps[0][3], args.limit)
            line += (f"; residual qubits {live} ({ndiff} cells off identity); closed set "
                     f"{size}{'+' if size >= args.limit else ''} tableaux, identity reachable: {ident}")
            if len(live) <= 3:
                sub = reps[0][3][np.ix_(live, live)]
                line += f"; residual block {sub.tolist()}"
        print(line, flush=True)


if __name__ == "__main__":
    main()
