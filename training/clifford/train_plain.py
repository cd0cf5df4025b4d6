"""The cheap recipe for the 6-9 qubit Clifford models: clone the peeling teacher's own gates,
then DAgger rounds labelled by the teacher's first gate, until the real service solves every
held-out instance with run(num_runs=10).

Compared with train.py (one-step lookahead labels) every label here costs one teacher solve,
so a round takes seconds instead of minutes; the rollouts that collect DAgger states stop after
a few times the teacher's length, since a policy that wanders longer only visits states far
from any solution. --init warm-starts from another model; with the same qubit count and widths
the input layout and the "h"/"s" outputs are the same, "cx" outputs are copied for the edges
both trees share; a source with fewer qubits or narrower layers is embedded (warm_start()).

    python3 training/clifford/train_plain.py --model vec_ft_6qL_v1 --out training/runs/vec_ft_6qL_v1 \
        [--init W.safetensors] [--instances 1500] [--rounds 12] [--dagger 20000] [--minutes 8]
OUT/state.pt is written after every stage and a rerun resumes there; OUT/<model>.safetensors is
the best file so far by the service's figures on the validation set (success, then mean CX), and
OUT/cand_N.safetensors the policy after each round N that was measured there (with --keep-rounds,
OUT/round_N.safetensors after every round).
"""
from __future__ import annotations

import argparse
import json
import os
import sys
import tempfile
import time

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from checkpoint import load_checkpoint, save_checkpoint  # noqa: E402
from grow import append_rows  # noqa: E402
from clifford import tableau as tb  # noqa: E402
from clifford import teacher  # noqa: E402
from clifford.evaluate import native_run  # noqa: E402
from clifford.net import clifford_net, load, save  # noqa: E402
from clifford.policy_values import improved_values, near_best, rollout_values  # noqa: E402
from clifford.rollout import Policy, observe, rollout  # noqa: E402
from clifford.topology import BY_NAME  # noqa: E402
from clifford.train import label, log, train_epochs  # noqa: E402


def embedding(src_edges, n_src, dst_edges, n_dst):
    """An injective map of the source qubits into the target tree that carries as many source
    edges onto target edges as possible (the first such map in lexicographic order, so a line
    goes onto the start of a longer line unchanged)."""
    from itertools import permutations
    dst = set(dst_edges) | {(b, a) for a, b in dst_edges}
    best, best_hits = None, -1
    for m in permutations(range(n_dst), n_src):
        hits = sum((m[a], m[b]) in dst for a, b in src_edges)
        if hits > best_hits:
            best, best_hits = m, hits
            if hits == len(src_edges):
                break
    return list(best)


def embeddings(src, model, slack=0):
    """Every injective map of src's qubits into model's tree carrying at least (most possible -
    slack) source edges onto tree edges, one per class under the automorphisms of both trees
    (maps in one class start the same network up to a relabelling), most edges first."""
    from itertools import permutations
    dst = set(model.edges) | {(b, a) for a, b in model.edges}
    by_hits = {}
    for m in permutations(range(model.n), src.n):
        hits = sum((m[a], m[b]) in dst for a, b in src.edges)
        by_hits.setdefault(hits, []).append(m)
    tsym, ssym = model.symmetries(), src.symmetries()
    out, top = [], max(by_hits)
    for hits in range(top, top - slack - 1, -1):
        seen = set()
        for m in by_hits.get(hits, []):
            c = min(tuple(t[m[s[i]]] for i in range(src.n)) for t in tsym for s in ssym)
            if c not in seen:
                seen.add(c)
                out.append((hits, list(c)))
    return out


def warm_start(net, model, source_name, path, m=None):
    """Load the weights of another model into net. Same n and widths: every layer is copied.
    A smaller source: its qubits are embedded into the tree (embedding()), the first dense
    layer's columns of cell (i, j) go to cell (m[i], m[j]) and the columns of cells that touch
    a new qubit start at zero. Narrower source layers: the old units keep their weights, the
    new units keep their random inputs and get zero outgoing weights, so the warm-started
    network computes exactly the source's outputs. Output rows are mapped by gate: "h"/"s"
    per qubit, "cx" where the mapped edge exists in both trees, plus the no-move row. m (source
    qubit i goes to qubit m[i]) overrides the choice of embedding."""
    from safetensors.torch import load_file
    src = BY_NAME[source_name]
    if src.n > model.n or any(a > b for a, b in zip(src.hidden, model.hidden)):
        raise ValueError(f"{source_name} is larger than {model.name}")
    # Same tree: identity. Otherwise the best embedding, which for two shapes of the same tree
    # (7qT2 and 7qH, say) is an isomorphism, and the started network is the source relabelled.
    same = {tuple(sorted(e)) for e in src.edges} == {tuple(sorted(e)) for e in model.edges}
    if m is None:
        m = list(range(src.n)) if same else embedding(src.edges, src.n, model.edges, model.n)
    if sorted(set(m)) != sorted(m) or len(m) != src.n or not all(0 <= q < model.n for q in m):
        raise ValueError(f"not an injective map of {src.n} qubits into {model.n}: {m}")
    w = load_file(path)
    state = net.state_dict()
    ns, nt = src.n, model.n
    h1s, h2s = src.hidden
    h1, h2 = model.hidden
    state["0.weight"], state["0.bias"] = w["0.weight"].clone(), w["0.bias"].clone()
    # First dense layer: column f*n*n + i*n + j reads filter f of cell (i, j).
    w3 = torch.zeros(h1, 16, nt, nt)
    w3[h1s:] = state["3.weight"].view(h1, 16, nt, nt)[h1s:]
    old = w["3.weight"].view(h1s, 16, ns, ns)
    idx = torch.tensor(m)
    w3[:h1s, :, idx.view(-1, 1), idx.view(1, -1)] = old
    state["3.weight"] = w3.reshape(h1, 16 * nt * nt)
    state["3.bias"][:h1s] = w["3.bias"]
    w5 = state["5.weight"].clone()
    w5[:h2s, :h1s] = w["5.weight"]
    w5[:h2s, h1s:] = 0
    state["5.weight"] = w5
    state["5.bias"][:h2s] = w["5.bias"]
    key = lambda g: (g[0], tuple(g[1]))  # noqa: E731
    index = {(g[0], tuple(m[q] for q in g[1])): i for i, g in enumerate(src.gates())}
    w7 = state["7.weight"].clone()
    w7[:, h2s:] = 0
    for i, g in enumerate(model.gates()):
        j = index.get(key(g))
        if j is not None:
            w7[i, :h2s] = w["7.weight"][j]
            state["7.bias"][i] = w["7.bias"][j]
    w7[-1, :h2s] = w["7.weight"][-1]
    state["7.bias"][-1] = w["7.bias"][-1]
    state["7.weight"] = w7
    net.load_state_dict(state)
    return m


def teacher_labels(model, views, width, lookahead):
    """(views kept, target masks): with lookahead, the actions of least (CX, gates) when the
    teacher of beam `width` finishes after them; else the first column-side gate of the
    teacher's solution."""
    if lookahead:
        return views, label(model, views, width)
    lab, _ = first_gates(model, views, width)
    keep = lab >= 0
    return views[keep], one_hot(lab[keep], model.outputs())


def first_gates(model, views, width):
    """(first column-side gate of the teacher's solution per view, its CX count): -1 and a
    large count where the teacher found none."""
    ok, tcx, steps, _, _ = teacher.solve(model, views, width)
    lab = np.array([teacher.first_column_action(st) if o else -1 for st, o in zip(steps, ok)],
                   dtype=np.int64)
    return lab, np.where(ok, tcx, 1 << 30)


def own_remaining_cx(policy, inst, acts, done):
    """Per recorded step: the CX count of the rest of its own rollout from that step's view on
    (the step's gate included), or a large number where the rollout failed. Steps must be in
    step order per instance, as `rollout` records them."""
    is_cx = np.array([g[0] == "cx" for g in policy.gates] + [False])
    cx = is_cx[np.minimum(acts, len(policy.gates))].astype(np.int64)
    rem = np.full(len(acts), 1 << 30, dtype=np.int64)
    for i in np.unique(inst):
        if done[i]:
            js = np.flatnonzero(inst == i)
            rem[js] = np.cumsum(cx[js][::-1])[::-1]
    return rem


def own_better_labels(model, views, own_acts, own_cx, width):
    """(gate per view, own (N,)): the teacher's first gate, except where the policy's own
    rollout went on from the view with fewer CX than the teacher's solution of it (own); there
    the policy's own gate, which is then known to lead to a shorter solution. -1 where neither
    finished."""
    lab, tcx = first_gates(model, views, width)
    own = (own_cx < tcx) & (own_acts < len(model.gates()))
    lab[own] = own_acts[own]
    return lab, own


def own_first(own, pick, share, rng):
    """pick (indices of the round's views) with up to share * len(pick) of them replaced by
    views where the policy beat the teacher, those first."""
    mine = np.flatnonzero(own)
    mine = rng.permutation(mine)[:int(share * len(pick))]
    rest = np.setdiff1d(pick, mine)
    rest = rng.permutation(rest)[:max(0, len(pick) - len(mine))]
    return np.concatenate([mine, rest]).astype(np.int64)


def improved_labels(policy, views, width, runs, max_steps, rng):
    """Target masks (N, A + 1): the actions of least (CX, gates) when each is rated by the
    lesser of the teacher's solution after it and the best of `runs` policy rollouts after it
    (rolled out only for the actions within one CX of the teacher's best)."""
    vals = teacher.action_values(policy.model, views, width)
    pv = rollout_values(policy, views, runs, max_steps, rng, near_best(vals))
    m = teacher.target_sets(improved_values(vals, pv))
    return np.concatenate([m, np.zeros((len(m), 1), bool)], axis=1)


def one_hot(actions, outputs):
    m = np.zeros((len(actions), outputs), bool)
    m[np.arange(len(actions)), actions] = True
    return m


def loop_first(inst, views, failed, count, rng):
    """Indices of `count` visited views: views that a failed rollout met more than once first
    (the loops the policy must unlearn, at most a quarter of the count), then a uniform sample
    of the rest. A loop of two states repeats each view many times, so without this the loops
    are a small part of the labels however long the policy stays in them."""
    keys = {}
    for j in np.flatnonzero(failed[inst]):
        keys.setdefault((int(inst[j]), views[j].tobytes()), []).append(j)
    loops = [js[0] for js in keys.values() if len(js) > 1]
    loops = list(rng.permutation(loops)[:count // 4]) if loops else []
    taken = set(loops)
    rest = np.array([j for j in range(len(views)) if j not in taken], dtype=np.int64)
    more = rng.choice(rest, size=min(len(rest), count - len(loops)), replace=False)
    return np.concatenate([np.array(loops, dtype=np.int64), more]).astype(np.int64), len(loops)


def step_backs(model, views, acts):
    """(successor views, action) pairs where the action undoes the step just taken: the view
    after the policy's own gate on its columns, with that same gate. Every action is its own
    inverse on the cells ("s" twice is a Pauli, which the cells do not record). The successor
    is a view of the next state in the same frame, so choosing the gate there walks straight
    back."""
    gates = model.gates()
    keep = [j for j in range(len(acts)) if acts[j] < len(gates)]
    nxt = views[keep].copy()
    a = acts[keep]
    for g in np.unique(a):
        sel = a == g
        sub = nxt[sel]
        tb.apply_on_columns(sub, gates[g])
        nxt[sel] = sub
    return nxt, a.astype(np.int64)


def closing_steps(policy, inst, views, acts):
    """Indices of the recorded steps whose gate took a rollout to a state it had already been
    in: every gate of a cycle, each move (state to state) once however often the cycle is
    walked. The step-back pairs only catch a gate chosen again in the same frame; a policy
    whose frame flips between columns and rows walks g g g g through four states, and one
    with commuting a and b walks a b a b. States are compared up to the frame (symmetry,
    inverse view) they were seen in. Steps must be in step order per instance, as `rollout`
    records them."""
    K = len(policy.perms)
    key = None
    for k in range(K):
        for inv in (False, True):
            v = observe(policy, views, np.full(len(views), k), np.full(len(views), inv))
            b = [row.tobytes() for row in v.reshape(len(v), -1)]
            key = b if key is None else [min(x, y) for x, y in zip(key, b)]
    nops = len(policy.gates)
    out = []
    for i in np.unique(inst):
        js = np.flatnonzero(inst == i)
        seen, flagged = {key[js[0]]}, set()
        for j, nj in zip(js[:-1], js[1:]):
            here, there = key[j], key[nj]
            if acts[j] < nops and there in seen and (here, there) not in flagged:
                out.append(j)
                flagged.add((here, there))
            seen.add(there)
    return np.array(out, dtype=np.int64)


def gate_cliffords(model, count, depth, rng):
    """Tableaux of `depth` uniformly drawn action gates each: states a known number of gates
    from the identity, for a curriculum below the uniformly random Cliffords."""
    gates = model.gates()
    t = np.repeat(tb.identity(model.n)[None], count, axis=0)
    for _ in range(depth):
        a = rng.integers(0, len(gates), size=count)
        for g in np.unique(a):
            sel = a == g
            sub = t[sel]
            tb.apply_on_columns(sub, gates[g])
            t[sel] = sub
    return t


def service_figures(model, weights, cells, runs=10, seed=5):
    with tempfile.TemporaryDirectory() as tmp:
        inst = os.path.join(tmp, "in.bin")
        cells.astype(np.uint8).tofile(inst)
        rows = native_run("clifford", model.name, weights, inst, runs=runs, seed=seed)
    if rows is None:
        raise RuntimeError("clifford_eval is not built (see training/clifford/README.md)")
    ok = np.array([r[0] for r in rows])
    cx = [r[1][1] for r in rows if r[0]]
    return {"success": float(ok.mean()), "mean_cx": float(np.mean(cx)) if cx else None,
            "ms": float(np.mean([r[2] for r in rows])) / 1000}


def better(a, b):
    """Is figure set a better than b (success first, then mean CX)?"""
    if b is None:
        return True
    if a["success"] != b["success"]:
        return a["success"] > b["success"]
    return a["mean_cx"] is not None and (b["mean_cx"] is None or a["mean_cx"] < b["mean_cx"])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--model", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--init", default=None,
                    help="MODEL=W.safetensors with at most as many qubits and units")
    ap.add_argument("--init-map", default=None,
                    help="comma-separated m[i] (source qubit i goes to qubit m[i]) instead of "
                         "the first map keeping the most edges (see warm_probe.py --maps)")
    ap.add_argument("--instances", type=int, default=1500, help="teacher solutions to clone")
    ap.add_argument("--rollouts", type=int, default=400, help="instances rolled out per round")
    ap.add_argument("--rounds", type=int, default=12)
    ap.add_argument("--min-rounds", type=int, default=2)
    ap.add_argument("--dagger", type=int, default=20000, help="labels per DAgger round")
    ap.add_argument("--width", type=int, default=4, help="teacher beam for the labels")
    ap.add_argument("--lookahead", action="store_true",
                    help="label with the set of best actions under one-step lookahead")
    ap.add_argument("--lookahead-rounds", action="store_true",
                    help="clone the teacher's own gates first, then label the DAgger rounds "
                         "with the lookahead sets (the first-gate labels can send a policy "
                         "round in circles, the teacher re-planning after each of its gates)")
    ap.add_argument("--policy-values", type=int, default=0,
                    help="with --lookahead, rate the DAgger rounds' actions also by the best of "
                         "this many rollouts of the policy after them (0: teacher only)")
    ap.add_argument("--back-weight", type=float, default=0.0,
                    help="weight of the step-back penalty (0: off): -log(1 - p) of choosing "
                         "again the gate just taken, at the view it led to")
    ap.add_argument("--revisit", action="store_true",
                    help="add to the step-back pairs the gates of the cycles in the policy's own "
                         "rollouts (moves to a state already met, beyond two-step loops)")
    ap.add_argument("--own-better", action="store_true",
                    help="label a view with the policy's own gate where its rollout finished "
                         "from there with fewer CX than the teacher (else the teacher's gate)")
    ap.add_argument("--own-share", type=float, default=0.0,
                    help="with --own-better, label every visited view and fill up to this "
                         "share of a round's views with those where the policy beat the "
                         "teacher (0: a uniform sample only)")
    ap.add_argument("--rollout-repeats", type=int, default=1,
                    help="roll out each of a round's instances this many times (more own "
                         "rollouts to beat the teacher with)")
    ap.add_argument("--loops-first", action="store_true",
                    help="label the views that failed rollouts met repeatedly first")
    ap.add_argument("--curriculum", type=int, default=0,
                    help="first roll out on tableaux of this many random gates (0: off); the "
                         "depth grows by --curriculum-step whenever one rollout succeeds with "
                         "probability --curriculum-up, and uniformly random Cliffords take over "
                         "once it reaches 4x the teacher's mean length (a policy that never "
                         "finishes a rollout gets no labels near the identity)")
    ap.add_argument("--curriculum-up", type=float, default=0.5)
    ap.add_argument("--curriculum-step", type=float, default=1.3)
    ap.add_argument("--epochs", type=int, default=3)
    ap.add_argument("--round-epochs", type=int, default=1)
    ap.add_argument("--round-lr", type=float, default=5e-4,
                    help="Adam step of the rounds (lower when single-run success oscillates)")
    ap.add_argument("--keep-adam", action="store_true",
                    help="one Adam optimizer for all rounds, kept in the checkpoint (otherwise "
                         "each round starts a fresh one)")
    ap.add_argument("--warmup", type=int, default=0,
                    help="grow the round step linearly over an optimizer's first this many "
                         "steps (each round's, or with --keep-adam the one optimizer's)")
    ap.add_argument("--batch", type=int, default=512)
    ap.add_argument("--round-samples", type=int, default=80000,
                    help="samples trained on per DAgger round (the new ones first)")
    ap.add_argument("--eval", type=int, default=200)
    ap.add_argument("--minutes", type=float, default=8.0, help="stop after this much wall time")
    ap.add_argument("--max-minutes", type=float, default=None,
                    help="give up after this much wall time (default twice --minutes)")
    ap.add_argument("--stop-success", type=float, default=0.85,
                    help="one-run success needed before stopping within twice --minutes")
    ap.add_argument("--keep-rounds", action="store_true",
                    help="also write OUT/round_N.safetensors after every round (to average them)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--resume-net", default=None,
                    help="when OUT/state.pt exists, go on from this file's weights instead of the "
                         "last round's, keeping the labelled pool (e.g. a soup of several runs: "
                         "a fresh start from it would dip while the pool refills)")
    ap.add_argument("--copy-only", action="store_true",
                    help="write the warm-started network as OUT/<model>.safetensors and stop "
                         "(for a source whose tree is isomorphic to this one)")
    args = ap.parse_args()
    if args.policy_values and not args.lookahead:
        ap.error("--policy-values rates the actions of the lookahead labels: add --lookahead")
    if args.own_share and not args.own_better:
        ap.error("--own-share needs --own-better")
    if args.own_better and (args.lookahead or args.lookahead_rounds or args.policy_values):
        ap.error("--own-better replaces the teacher's first-gate labels: drop the lookahead")
    if args.resume_net and not os.path.exists(os.path.join(args.out, "state.pt")):
        ap.error("--resume-net needs a run to resume: OUT/state.pt does not exist")
    torch.set_num_threads(1)
    torch.manual_seed(args.seed)
    t_start = time.time()
    os.makedirs(args.out, exist_ok=True)
    model = BY_NAME[args.model]
    n, A = model.n, model.outputs()
    net = clifford_net(n, model.hidden, A)
    policy = Policy(model, net)
    state_path = os.path.join(args.out, "state.pt")
    best_path = os.path.join(args.out, model.name + ".safetensors")
    stage, history, best = 0, [], None
    depth = args.curriculum
    views = np.zeros((0, n, n), np.uint8)
    masks = np.zeros((0, A), bool)
    back_views, back_acts = np.zeros((0, n, n), np.uint8), np.zeros(0, np.int64)
    opt = torch.optim.Adam(net.parameters(), lr=args.round_lr) if args.keep_adam else None
    if os.path.exists(state_path):
        st = load_checkpoint(state_path)
        net.load_state_dict(st["net"])
        views, masks, stage = st["views"], st["masks"], st["stage"]
        history, best = st["history"], st["best"]
        depth = st.get("depth", depth)
        back_views = st.get("back_views", back_views)
        back_acts = st.get("back_acts", back_acts)
        if opt is not None and st.get("opt") is not None:
            opt.load_state_dict(st["opt"])
        del st  # it would keep the loaded pool alive beside the grown one
        log(f"resumed at stage {stage} with {len(views)} samples")
        if args.resume_net:
            load(net, args.resume_net)
            log(f"network from {args.resume_net}")
    elif args.init:
        src, path = args.init.split("=", 1)
        m = warm_start(net, model, src, path,
                       None if args.init_map is None else [int(q) for q in args.init_map.split(",")])
        log(f"warm start from {src} (source qubit i is qubit m[i] here: m = {m})")
        if args.copy_only:
            save(net, best_path)
            log(f"copied to {best_path}")
            return
    net.eval()
    rng = np.random.default_rng(args.seed + 1000 * stage)
    # Validation: disjoint from the shipping set (seed 20000 + n) and from training seeds.
    val_cells = tb.random_cliffords(n, args.eval, seed=10_000 + args.seed)
    ok, tcx, _, tv, _ = teacher.solve(model, val_cells, 16)
    teacher_cx = float(tcx[ok].mean())
    mean_len = len(tv) / len(val_cells)
    cap = int(2.5 * mean_len) + 10
    log(f"{model.name}: teacher (beam 16) mean CX {teacher_cx:.2f}, {mean_len:.1f} gates; "
        f"DAgger rollouts stop after {cap} steps")

    def checkpoint(fig):
        nonlocal best
        history.append({"stage": stage, "samples": len(views),
                        "minutes": round((time.time() - t_start) / 60, 2), **fig})
        if fig.get("success") is not None and better(fig, best):
            best = fig
            save(net, best_path)
        save_checkpoint({"net": net.state_dict(), "views": views, "masks": masks,
                         "stage": stage + 1, "history": history, "best": best, "depth": depth,
                         "back_views": back_views, "back_acts": back_acts,
                         "opt": None if opt is None else opt.state_dict()}, state_path)
        with open(os.path.join(args.out, "history.json"), "w") as f:
            json.dump({"model": model.name, "teacher_mean_cx": teacher_cx, "best": best,
                       "history": history}, f, indent=1)

    if stage == 0:
        cells = tb.random_cliffords(n, args.instances, seed=args.seed)
        _, _, _, tviews, tacts = teacher.solve(model, cells, args.width)
        if args.lookahead:
            tviews = np.concatenate([tviews, tb.inverse_view(tviews)])
            tviews = tviews[~tb.is_identity(tviews)]
            views, masks = tviews, label(model, tviews, args.width)
        else:
            views, masks = tviews, one_hot(tacts, A)
        log(f"{len(views)} teacher samples")
        train_epochs(policy, views, masks, args.epochs, 1e-3, rng, batch=args.batch)
        checkpoint({"success": None})
        stage += 1

    while stage <= args.rounds:
        t0 = time.time()
        uniform = not depth or depth >= 4 * mean_len
        if uniform:
            cells = tb.random_cliffords(n, args.rollouts, seed=args.seed + 100 * stage)
        else:
            cells = gate_cliffords(model, args.rollouts, depth, rng)
        # A tableau of d gates has a solution of at most d gates.
        steps = cap if uniform else min(cap, int(2.5 * depth) + 20)
        if args.rollout_repeats > 1:
            cells = np.repeat(cells, args.rollout_repeats, axis=0)
        done, _, (inst, visited, acts) = rollout(policy, cells, rng, max_steps=steps,
                                                 record=True)
        solo = float(done.mean())
        own_cx = own_remaining_cx(policy, inst, acts, done) if args.own_better else None
        nonid = ~tb.is_identity(visited)
        inst, visited, acts = inst[nonid], visited[nonid], acts[nonid]
        if own_cx is not None:
            own_cx = own_cx[nonid]
        if args.loops_first:
            pick, nloops = loop_first(inst, visited, ~done, args.dagger, rng)
        else:
            pick = rng.choice(len(visited), size=min(len(visited), args.dagger), replace=False)
            nloops = 0
        nclose = 0
        if args.back_weight > 0:
            bv, ba = step_backs(model, visited[pick], acts[pick])
            if args.revisit:
                close = closing_steps(policy, inst, visited, acts)
                close = rng.permutation(close)[:args.dagger // 4]
                nclose = len(close)
                bv = np.concatenate([visited[close], bv])
                ba = np.concatenate([acts[close].astype(np.int64), ba])
            # Only the latest round_samples of them are ever trained on.
            back_views = np.concatenate([back_views, bv])[-args.round_samples:].copy()
            back_acts = np.concatenate([back_acts, ba])[-args.round_samples:].copy()
        nown = 0
        if args.own_better:
            if args.own_share > 0:
                lab, own = own_better_labels(model, visited, acts, own_cx, args.width)
                pick = own_first(own, pick, args.own_share, rng)
                lab, own = lab[pick], own[pick]
            else:
                lab, own = own_better_labels(model, visited[pick], acts[pick], own_cx[pick],
                                             args.width)
            keep = lab >= 0
            visited, lab, nown = visited[pick][keep], one_hot(lab[keep], A), int(own.sum())
        elif args.policy_values > 0:
            visited = visited[pick]
            lab = improved_labels(policy, visited, args.width, args.policy_values, cap, rng)
        else:
            visited, lab = teacher_labels(model, visited[pick], args.width,
                                          args.lookahead or args.lookahead_rounds)
        views = append_rows(views, visited)
        masks = append_rows(masks, lab)
        log(f"round {stage}: one-run success {solo:.3f} within {steps} steps"
            f"{'' if uniform else f' ({depth} random gates)'}; {len(visited)} "
            f"views labelled ({nloops} from loops, {time.time() - t0:.0f}s); "
            f"{nclose} cycle-closing gates; "
            f"{f'{nown} own gates; ' if args.own_better else ''}"
            f"{len(views)} samples")
        # The new views and a random part of the older ones: the round's cost stays flat.
        old = len(views) - len(visited)
        keep = max(0, args.round_samples - len(visited))
        sub = np.concatenate([rng.choice(old, size=min(old, keep), replace=False),
                              np.arange(old, len(views))])
        backs = (back_views[-args.round_samples:],
                 one_hot(back_acts[-args.round_samples:], A))
        train_epochs(policy, views[sub], masks[sub], args.round_epochs, args.round_lr, rng,
                     batch=args.batch, backs=backs, back_weight=args.back_weight, opt=opt,
                     warmup=args.warmup)
        fig = {"one_run_success": solo} if uniform else {"depth": depth, "depth_success": solo}
        if not uniform and solo >= args.curriculum_up:
            depth = int(np.ceil(depth * args.curriculum_step))
        if uniform and solo >= 0.5:
            # Every measured round keeps its own file: the best by validation is not always
            # the best on a larger set, and the choice among rounds is made afterwards.
            cand_path = os.path.join(args.out, f"cand_{stage}.safetensors")
            save(net, cand_path)
            fig.update(service_figures(model, cand_path, val_cells))
            log(f"after round {stage}: service run(10) on {len(val_cells)}: {fig}")
        if args.keep_rounds:
            save(net, os.path.join(args.out, f"round_{stage}.safetensors"))
        checkpoint(fig)
        stage += 1
        minutes = (time.time() - t_start) / 60
        # Stop once the service solves every validation instance and single rollouts are
        # reliable enough for the larger held-out set, and the time budget is spent.
        if best is not None and best["success"] == 1.0 and stage > args.min_rounds and (
                minutes > args.minutes and solo >= args.stop_success):
            break
        if minutes > (args.max_minutes or args.minutes * 2):
            log("out of time")
            break
    log(f"done: best {best} (teacher {teacher_cx:.2f}) in {(time.time() - t_start) / 60:.1f} min")


if __name__ == "__main__":
    main()
