"""Train one Pauli-network model: behaviour cloning on the Markov teacher, then DAgger rounds
(the policy is rolled out as the service does, with a random symmetry per step, and the
teacher labels the states it visits).

    python3 training/pauli/train.py --model pauli_network_4q_L_4 \
        --out training/runs/pauli_network_4q_L_4 [--instances 800] [--rounds 4] [--seed 1]
        [--epochs 4] [--round-epochs 2] [--decay 0.6] [--init trained.safetensors]
Instances: a uniformly random Clifford part and 4 to 24 random rotations (--distribution:
see instances()). Seeded; OUT/state.pt
after every stage, a rerun resumes. Weights: OUT/<model>.safetensors (and OUT/r<stage>.safetensors
per stage); figures in OUT/history.json.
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
from clifford.net import load, pauli_net, save  # noqa: E402
from clifford.rollout import metrics_key  # noqa: E402
from clifford.topology import BY_NAME, PAULI_HORIZON  # noqa: E402
from pauli.network import (PauliNetwork, identity_tableau, near_identity_tableau,  # noqa: E402
                           random_labels, random_tableau)
from pauli.teacher import Teacher  # noqa: E402
from vestrel_train import engine  # noqa: E402


def log(*a):
    print(time.strftime("%H:%M:%S"), *a, flush=True)


DISTRIBUTIONS = ("random", "identity", "mixed")


def instances(n, count, seed, distribution="random"):
    """random: a uniformly random Clifford part and 4 to 24 rotations. identity: the identity
    Clifford part and 1 to 8 rotations (rotations alone, what a caller synthesizing a Pauli
    evolution asks). mixed: a third each of a uniformly random Clifford part, the identity and
    a near-identity one (1 to 2n random gates), with 1 to 24 rotations: a policy cloned on
    random parts alone never sees a nearly reduced Clifford part while rotations remain."""
    rng = np.random.default_rng(seed)
    if distribution == "random":
        return [(random_tableau(n, rng), random_labels(n, int(rng.integers(4, 25)), rng))
                for _ in range(count)]
    if distribution == "identity":
        return [(identity_tableau(n), random_labels(n, int(rng.integers(1, 9)), rng))
                for _ in range(count)]
    assert distribution == "mixed", distribution
    out = []
    for _ in range(count):
        kind = int(rng.integers(3))
        tab = (random_tableau(n, rng) if kind == 0 else identity_tableau(n) if kind == 1
               else near_identity_tableau(n, int(rng.integers(1, 2 * n + 1)), rng))
        out.append((tab, random_labels(n, int(rng.integers(1, 25)), rng)))
    return out


class Setup:
    def __init__(self, model):
        self.model = model
        self.n = model.n
        self.gates = [(g, tuple(q)) for g, q in model.gates()]
        self.index = {g: i for i, g in enumerate(self.gates)}
        self.perms = np.array(model.valid_perms())
        self.aperms = np.array(model.act_perms())
        self.inv_aperms = np.argsort(self.aperms, axis=1)
        self.teacher = Teacher(model.n, model.edges)


def permuted(net, perm):
    """The network seen with view qubit i holding real qubit perm[i]."""
    n = net.n
    v = net.copy()
    rows = np.concatenate([perm, n + np.asarray(perm)])
    v.mat = net.mat[rows].copy()
    v.mat[:, :2 * n] = v.mat[:, rows]
    return v


def samples_for(setup, net):
    """For every symmetry: the observation, and the teacher's action computed in that view
    (so that its tie-breaks by qubit number are those of the qubits the network sees)."""
    obs, acts = [], []
    for p in setup.perms:
        view = permuted(net, p)
        obs.append(view.observation(list(range(net.n)), PAULI_HORIZON))
        acts.append(setup.index[setup.teacher.action(view)])
    return obs, acts


def step_back(gates, n, X, Y):
    """For observations X (rows of 0/1) and actions Y: the observation after Y, and Y again as
    the move that would step back (-1 when there is none). Every action gate is its own
    inverse on the network, so Y twice returns to X; the policy's failures are almost all
    such two-step loops. The successor is computed on the observation alone: it shows the
    first alive rotations in order, so a visible rotation is ready exactly when it commutes
    with the visible ones before it. When Y emits a visible rotation, or finishes the
    network, -1."""
    cols = 2 * n + PAULI_HORIZON
    O = X.reshape(len(X), 2 * n, cols).copy()
    back = np.asarray(Y, np.int64).copy()
    for a, (g, qs) in enumerate(gates):
        sel = np.flatnonzero(back == a)
        if not len(sel):
            continue
        M = O[sel]
        q = qs[0]
        if g == "h":
            M[:, [q, n + q]] = M[:, [n + q, q]]
        elif g == "s":
            M[:, n + q] ^= M[:, q]
        elif g == "sx":
            M[:, q] ^= M[:, n + q]
        else:
            c, t = qs
            M[:, c] ^= M[:, t]
            M[:, n + t] ^= M[:, n + c]
            R = M[:, :, 2 * n:]
            x, z = R[:, :n], R[:, n:]
            weight = (x | z).sum(1)
            anti = (np.einsum("bqi,bqj->bij", x, z) + np.einsum("bqi,bqj->bij", z, x)) % 2
            earlier = np.tril(np.ones((PAULI_HORIZON, PAULI_HORIZON), bool), -1)
            ready = ~(anti.astype(bool) & earlier).any(2)
            emits = ((weight == 1) & ready).any(1)
            back[sel[emits]] = -1
        O[sel] = M
    ident = np.eye(2 * n, dtype=np.uint8)
    done = (O[:, :, :2 * n] == ident).all((1, 2)) & (O[:, :, 2 * n:] == 0).all((1, 2))
    back[done] = -1
    return O.reshape(len(X), -1), back


class Samples:
    """Training samples: observations X with teacher actions Y, and two step-back sets: after
    the teacher's action (XN, YN) and after another action P (XR, YR; the policy's own choice
    in DAgger states, a random gate elsewhere), where the policy's two-step loops start."""

    def __init__(self, setup, width, st=None, seed=0):
        self.gates, self.n = setup.gates, setup.n
        self.rng = np.random.default_rng(seed)
        self.X = np.zeros((0, width), np.uint8)
        self.Y = np.zeros(0, np.int64)
        self.P = self.Y.copy()
        self.XN, self.YN, self.XR, self.YR = self.X.copy(), self.Y.copy(), self.X.copy(), self.Y.copy()
        if st is not None:
            self.add(st["X"], st["Y"], st.get("P"))

    def _back(self, X, A):
        out = [step_back(self.gates, self.n, X[i:i + 50_000], A[i:i + 50_000])
               for i in range(0, len(X), 50_000)]
        return (np.concatenate([o[0] for o in out]) if out else X[:0],
                np.concatenate([o[1] for o in out]) if out else A[:0])

    def add(self, obs, acts, other=None):
        X, Y = np.array(obs, np.uint8), np.array(acts, np.int64)
        if other is None:
            other = self.rng.integers(len(self.gates), size=len(Y))
        P = np.array(other, np.int64)
        xn, yn = self._back(X, Y)
        xr, yr = self._back(X, P)
        self.X, self.Y, self.P = (np.concatenate([self.X, X]), np.concatenate([self.Y, Y]),
                                  np.concatenate([self.P, P]))
        self.XN, self.YN = np.concatenate([self.XN, xn]), np.concatenate([self.YN, yn])
        self.XR, self.YR = np.concatenate([self.XR, xr]), np.concatenate([self.YR, yr])

    def __len__(self):
        return len(self.Y)

    def state(self):
        return {"X": self.X, "Y": self.Y, "P": self.P}


def teacher_data(setup, insts, samples=None):
    """Teacher trajectories of the instances (labelled into `samples` when given); returns
    the CX count per instance."""
    cx = []
    obs, acts = [], []
    for tab, labels in insts:
        net = PauliNetwork(tab, labels)
        count = 0
        while not net.finished():
            op = setup.teacher.action(net)
            if samples is not None:
                o, a = samples_for(setup, net)
                obs += o
                acts += a
            net.apply(op)
            count += op[0] == "cx"
        cx.append(count)
    # One add at the end: adding state by state copies the growing arrays every time.
    if samples is not None and obs:
        samples.add(obs, acts)
    return np.array(cx)


def rollouts(setup, policy, insts, rng, runs=1, record=False):
    """The service's rollouts of every instance (vestrel_train_native), `runs` times. Returns
    the best key per instance (None on failure) and, when record (one run), the visited
    networks as (instance index, network, index of the gate the policy applied there or -1),
    replayed here from the rollout's frames and moves."""
    cases = engine.pauli_instances(insts)
    roll = engine.pauli_engine(policy, setup.model, PAULI_HORIZON, engine.seed_from(rng))
    if not record:
        circuits = roll.rollout(cases, runs, None, False)[0]
        return [None if c is None else metrics_key(engine.gate_list(c), setup.n) for c in circuits], []
    assert runs == 1, "only one recorded run"

    @torch.no_grad()
    def choose(obs):
        return policy(torch.from_numpy(obs == 1).float()).argmax(1).numpy()

    frames = []
    seed = engine.seed_from(rng)
    solved, circuits, _, acts, owner = engine.drive(roll, cases, choose, seed, record=True, frames=frames)
    syms = np.concatenate(frames) if frames else np.zeros(0, dtype=np.int64)
    nets = [PauliNetwork(t, l) for t, l in insts]
    nops = len(setup.gates)
    visited = []
    for i, r, a in zip(owner, syms, acts):
        real = int(setup.aperms[r][a]) if a < nops else -1
        visited.append((int(i), nets[i].copy(), real))
        if real >= 0:
            nets[i].apply(setup.gates[real])
    best = [metrics_key(engine.gate_list(c), setup.n) if ok else None for ok, c in zip(solved, circuits)]
    return best, visited


def dagger_pick(visited, best, count, rng, solved_only=False):
    """Indices of `count` visited states: first distinct states of the runs that did not finish,
    the repeated ones first (the loops the policy must unlearn; a loop repeats its states
    hundreds of times; each is taken 8 times so that a few loops weigh against the bulk), then
    a uniform sample of the rest. solved_only: a uniform sample of the finished runs' states
    alone (at most `count`), for a round that leaves the loops alone."""
    seen, failed, rest = {}, [], []
    for j, (i, net, _) in enumerate(visited):
        if best[i] is None:
            key = (net.mat.tobytes(), tuple(net.alive))
            if key not in seen:
                seen[key] = 0
                failed.append((j, key))
            seen[key] += 1
        else:
            rest.append(j)
    if solved_only:
        return list(rng.choice(rest, size=min(count, len(rest)), replace=False))
    # States met more than once (the loops themselves) first, then the other states of failed
    # runs, each group in random order: `visited` runs step by step over all instances, so in
    # visiting order the first ones would be the opening steps of every run, never the loops.
    order = rng.permutation(len(failed))
    failed = ([failed[k][0] for k in order if seen[failed[k][1]] > 1] +
              [failed[k][0] for k in order if seen[failed[k][1]] == 1])
    heavy = failed[:count // 16]
    picked = heavy * 8
    more = min(len(rest), count - len(picked))
    picked += list(rng.choice(rest, size=more, replace=False))
    # When most runs fail there are not enough other states: the remaining failed ones, once.
    return picked + failed[len(heavy):len(heavy) + count - len(picked)]


def train_epochs(policy, data, epochs, lr, rng, batch=256, decay=0.6, back_weight=1.0,
                 subset=None):
    """Cross-entropy on the teacher's actions, plus back_weight * -log(1 - p(step back)) on
    the successor observations; over the samples `subset` (indices) when given, else all."""
    opt = torch.optim.Adam(policy.parameters(), lr=lr)
    Xt = torch.from_numpy(data.X)
    Yt = torch.from_numpy(data.Y)
    backs = [(torch.from_numpy(data.XN), torch.from_numpy(data.YN)),
             (torch.from_numpy(data.XR), torch.from_numpy(data.YR))]
    policy.train()
    for ep in range(epochs):
        for g in opt.param_groups:
            g["lr"] = lr * (decay ** ep)
        order = torch.from_numpy(rng.permutation(len(Xt) if subset is None else subset))
        tot, hit, cnt = 0.0, 0, 0
        for i in range(0, len(order), batch):
            idx = order[i:i + batch]
            logits = policy((Xt[idx] == 1).float())
            loss = torch.nn.functional.cross_entropy(logits, Yt[idx])
            for XB, YB in backs if back_weight > 0 else []:
                back = YB[idx]
                keep = back >= 0
                if bool(keep.any()):
                    nl = policy((XB[idx][keep] == 1).float())
                    p = torch.softmax(nl, 1).gather(1, back[keep][:, None]).squeeze(1)
                    loss = loss + back_weight * -torch.log1p(-p.clamp(max=1 - 1e-6)).mean()
            opt.zero_grad()
            loss.backward()
            opt.step()
            tot += loss.item() * len(idx)
            hit += (logits.argmax(1) == Yt[idx]).sum().item()
            cnt += len(idx)
        log(f"  epoch {ep} loss {tot / cnt:.4f} acc {hit / cnt:.4f} ({cnt} samples)")
    policy.eval()


def evaluate(setup, policy, insts, seed):
    best, _ = rollouts(setup, policy, insts, np.random.default_rng(seed), runs=10)
    keys = [b for b in best if b is not None]
    mean = (lambda i: float(np.mean([k[i] for k in keys]))) if keys else (lambda i: None)
    return {"instances": len(insts), "success": float(np.mean([b is not None for b in best])),
            "mean_cx": mean(1), "mean_cx_depth": mean(0), "mean_depth": mean(2),
            "mean_gates": mean(3)}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--model", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--instances", type=int, default=800)
    ap.add_argument("--rounds", type=int, default=4)
    ap.add_argument("--dagger", type=int, default=20000)
    ap.add_argument("--eval", type=int, default=100)
    ap.add_argument("--epochs", type=int, default=4)
    ap.add_argument("--round-epochs", type=int, default=2)
    ap.add_argument("--decay", type=float, default=0.6, help="learning-rate factor per epoch")
    ap.add_argument("--init", help="start from this weight file (same widths), e.g. a trained "
                    "model of the same qubit count")
    ap.add_argument("--init-model", help="the model whose file --init is, when it is another "
                    "tree of the same qubit count: the file is relabelled onto this tree")
    ap.add_argument("--back-weight", type=float, default=1.0,
                    help="weight of the loss against stepping back (0: plain cloning)")
    ap.add_argument("--round-samples", type=int, default=0,
                    help="samples trained on per DAgger round, the new ones first and then a "
                         "random part of the older ones (0: all); keeps a round's cost flat")
    ap.add_argument("--round-lr", type=float, default=5e-4)
    ap.add_argument("--late-lr", type=float, help="the round step from stage --late-from on")
    ap.add_argument("--late-from", type=int, default=0)
    ap.add_argument("--mask-idle", action="store_true",
                    help="after --init: the outputs past the action gates get bias -1e4 and no "
                         "weights. The service applies nothing for them, so a policy that picks one "
                         "(as policies cloned on random Clifford parts do on the identity) waits "
                         "until the step limit")
    ap.add_argument("--solved-only", action="store_true",
                    help="DAgger rounds label only states of the runs that finished")
    ap.add_argument("--no-cloning", action="store_true",
                    help="with --init: no teacher solutions and no cloning, so the DAgger rounds "
                         "start from the file with an empty pool (--instances still sets the "
                         "rollouts per round, half of it)")
    ap.add_argument("--distribution", choices=DISTRIBUTIONS, default="random",
                    help="the instances of cloning, DAgger rounds and the validation set "
                         "(instances())")
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    if args.no_cloning and not args.init:
        ap.error("--no-cloning needs --init")
    if args.mask_idle and not args.init:
        ap.error("--mask-idle needs --init")
    torch.set_num_threads(1)
    torch.manual_seed(args.seed)
    os.makedirs(args.out, exist_ok=True)
    model = BY_NAME[args.model]
    setup = Setup(model)
    n = model.n
    policy = pauli_net(2 * n * (2 * n + PAULI_HORIZON), model.outputs())
    state_path = os.path.join(args.out, "state.pt")
    stage, history = 0, []
    width = 2 * n * (2 * n + PAULI_HORIZON)
    data = Samples(setup, width, seed=args.seed)
    if args.init and not os.path.exists(state_path):
        if args.init_model:
            from pauli.warm_start import warm_start
            m = warm_start(policy, model, BY_NAME[args.init_model], args.init)
            log(f"initialised from {args.init} ({args.init_model}; its qubit i is qubit m[i] here: "
                f"m = {m})")
        else:
            load(policy, args.init)
            log(f"initialised from {args.init}")
        if args.mask_idle:
            last = policy[-1]
            with torch.no_grad():
                last.bias[len(setup.gates):] = -1e4
                last.weight[len(setup.gates):] = 0
            log(f"outputs {len(setup.gates)}.. masked")
    if os.path.exists(state_path):
        st = load_checkpoint(state_path)
        policy.load_state_dict(st["net"])
        data = Samples(setup, width, st, seed=args.seed)
        stage, history = st["stage"], st["history"]
        log(f"resumed at stage {stage} with {len(data)} samples")
    policy.eval()
    rng = np.random.default_rng(args.seed + 1000 * stage)
    eval_insts = instances(n, args.eval, 10_000 + args.seed, args.distribution)
    tcx = teacher_data(setup, eval_insts)
    teacher_cx = float(tcx.mean())
    log(f"teacher on the held-out set: mean CX {teacher_cx:.2f}")

    def checkpoint(fig):
        history.append({"stage": stage, "samples": len(data), **fig})
        save_checkpoint({"net": policy.state_dict(), **data.state(), "stage": stage + 1,
                         "history": history}, state_path)
        save(policy, os.path.join(args.out, model.name + ".safetensors"))
        # Each round's weights too, for averaging neighbouring rounds (average.py).
        save(policy, os.path.join(args.out, f"r{stage}.safetensors"))
        with open(os.path.join(args.out, "history.json"), "w") as f:
            json.dump({"model": model.name, "teacher_mean_cx": teacher_cx,
                       "history": history}, f, indent=1)

    if stage == 0:
        if args.no_cloning:
            # Stage 0 is the --init file itself and the pool starts empty: the rounds learn
            # from the policy's own rollouts only.
            log("no cloning: stage 0 is the initial file")
        else:
            teacher_data(setup, instances(n, args.instances, args.seed, args.distribution), data)
            log(f"behaviour cloning on {len(data)} samples")
            train_epochs(policy, data, args.epochs, 1e-3, rng, decay=args.decay,
                         back_weight=args.back_weight)
        fig = evaluate(setup, policy, eval_insts, seed=5)
        log("no cloning, the initial file:" if args.no_cloning else "after cloning:", fig)
        checkpoint(fig)
        stage += 1
    while stage <= args.rounds:
        t0 = time.time()
        insts = instances(n, args.instances // 2, args.seed + 100 * stage, args.distribution)
        best, visited = rollouts(setup, policy, insts, rng, record=True)
        pick = dagger_pick(visited, best, args.dagger, rng, solved_only=args.solved_only)
        new = [[], [], []]
        for i in pick:
            _, net, real = visited[i]
            obs, acts = samples_for(setup, net)
            new[0] += obs
            new[1] += acts
            # The policy's gate in each view (a random one where it chose nothing).
            new[2] += [int(setup.inv_aperms[k][real]) if real >= 0 else
                       int(rng.integers(len(setup.gates))) for k in range(len(setup.perms))]
        old = len(data)
        data.add(*new)
        subset = None
        if args.round_samples > 0:
            keep = max(0, args.round_samples - (len(data) - old))
            subset = np.concatenate([rng.choice(old, size=min(old, keep), replace=False),
                                     np.arange(old, len(data))])
        log(f"round {stage}: {sum(b is None for b in best)} of {len(insts)} runs unfinished; "
            f"{len(pick)} visited states labelled ({time.time() - t0:.0f}s); "
            f"{len(data)} samples")
        lr = args.late_lr if args.late_lr is not None and stage >= args.late_from else args.round_lr
        train_epochs(policy, data, args.round_epochs, lr, rng, decay=args.decay,
                     back_weight=args.back_weight, subset=subset)
        fig = evaluate(setup, policy, eval_insts, seed=5)
        log(f"after round {stage}:", fig)
        checkpoint(fig)
        stage += 1
    log("done")


if __name__ == "__main__":
    main()
