"""Train one Pauli-network model: behaviour cloning on the Markov teacher, then DAgger rounds
(the policy is rolled out as the service does, with a random symmetry per step, and the
teacher labels the states it visits).

    python3 training/pauli/train.py --model pauli_network_4q_L_4 \
        --out training/runs/pauli_network_4q_L_4 [--instances 800] [--rounds 4] [--seed 1]
Instances: a uniformly random Clifford part and 4 to 24 random rotations. Seeded; OUT/state.pt
after every stage, a rerun resumes. Weights: OUT/<model>.safetensors; figures in
OUT/history.json.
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

from clifford.net import pauli_net, save  # noqa: E402
from clifford.rollout import metrics_key  # noqa: E402
from clifford.topology import BY_NAME, PAULI_HORIZON  # noqa: E402
from pauli.network import PauliNetwork, random_labels, random_tableau  # noqa: E402
from pauli.teacher import Teacher  # noqa: E402


def log(*a):
    print(time.strftime("%H:%M:%S"), *a, flush=True)


def instances(n, count, seed):
    rng = np.random.default_rng(seed)
    return [(random_tableau(n, rng), random_labels(n, int(rng.integers(4, 25)), rng))
            for _ in range(count)]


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


def teacher_data(setup, insts):
    X, Y, cx = [], [], []
    for tab, labels in insts:
        net = PauliNetwork(tab, labels)
        count = 0
        while not net.finished():
            op = setup.teacher.action(net)
            o, a = samples_for(setup, net)
            X += o
            Y += a
            net.apply(op)
            count += op[0] == "cx"
        cx.append(count)
    return np.array(X, np.uint8), np.array(Y, np.int64), np.array(cx)


def rollouts(setup, policy, insts, rng, runs=1, record=False):
    """Service-style rollouts of every instance, `runs` times. Returns the best key per
    instance (None on failure) and, when record, the visited networks of the first run."""
    limit = setup.model.default_n_steps
    best = [None] * len(insts)
    visited = []
    K = len(setup.perms)
    nops = len(setup.gates)
    for run in range(runs):
        nets = [PauliNetwork(t, l) for t, l in insts]
        circ = [[] for _ in nets]
        live = [i for i, nt in enumerate(nets) if not nt.finished()]
        for _ in range(limit + 1):
            if not live:
                break
            r = rng.integers(0, K, size=len(live))
            obs = np.stack([nets[i].observation(setup.perms[ri], PAULI_HORIZON)
                            for i, ri in zip(live, r)])
            with torch.no_grad():
                a = policy(torch.from_numpy(obs == 1).float()).argmax(1).numpy()
            nxt = []
            for i, ri, ai in zip(live, r, a):
                if record and run == 0:
                    visited.append(nets[i].copy())
                if ai < nops:
                    op = setup.gates[setup.aperms[ri][ai]]
                    nets[i].apply(op)
                    circ[i].append(op)
                if not nets[i].finished():
                    nxt.append(i)
            live = nxt
        for i, nt in enumerate(nets):
            if nt.finished():
                key = metrics_key([(g, q) for g, q in circ[i]], setup.n)
                if best[i] is None or key < best[i]:
                    best[i] = key
    return best, visited


def train_epochs(policy, X, Y, epochs, lr, rng, batch=256):
    opt = torch.optim.Adam(policy.parameters(), lr=lr)
    Xt = torch.from_numpy(X)
    Yt = torch.from_numpy(Y)
    policy.train()
    for ep in range(epochs):
        for g in opt.param_groups:
            g["lr"] = lr * (0.6 ** ep)
        order = torch.from_numpy(rng.permutation(len(Xt)))
        tot, hit, cnt = 0.0, 0, 0
        for i in range(0, len(Xt), batch):
            idx = order[i:i + batch]
            logits = policy((Xt[idx] == 1).float())
            loss = torch.nn.functional.cross_entropy(logits, Yt[idx])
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
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    torch.set_num_threads(1)
    torch.manual_seed(args.seed)
    os.makedirs(args.out, exist_ok=True)
    model = BY_NAME[args.model]
    setup = Setup(model)
    n = model.n
    policy = pauli_net(2 * n * (2 * n + PAULI_HORIZON), model.outputs())
    state_path = os.path.join(args.out, "state.pt")
    stage, history = 0, []
    X = np.zeros((0, 2 * n * (2 * n + PAULI_HORIZON)), np.uint8)
    Y = np.zeros(0, np.int64)
    if os.path.exists(state_path):
        st = torch.load(state_path, weights_only=False)
        policy.load_state_dict(st["net"])
        X, Y, stage, history = st["X"], st["Y"], st["stage"], st["history"]
        log(f"resumed at stage {stage} with {len(X)} samples")
    policy.eval()
    rng = np.random.default_rng(args.seed + 1000 * stage)
    eval_insts = instances(n, args.eval, 10_000 + args.seed)
    _, _, tcx = teacher_data(setup, eval_insts)
    teacher_cx = float(tcx.mean())
    log(f"teacher on the held-out set: mean CX {teacher_cx:.2f}")

    def checkpoint(fig):
        history.append({"stage": stage, "samples": len(X), **fig})
        torch.save({"net": policy.state_dict(), "X": X, "Y": Y, "stage": stage + 1,
                    "history": history}, state_path)
        save(policy, os.path.join(args.out, model.name + ".safetensors"))
        with open(os.path.join(args.out, "history.json"), "w") as f:
            json.dump({"model": model.name, "teacher_mean_cx": teacher_cx,
                       "history": history}, f, indent=1)

    if stage == 0:
        X, Y, _ = teacher_data(setup, instances(n, args.instances, args.seed))
        log(f"behaviour cloning on {len(X)} samples")
        train_epochs(policy, X, Y, args.epochs, 1e-3, rng)
        fig = evaluate(setup, policy, eval_insts, seed=5)
        log("after cloning:", fig)
        checkpoint(fig)
        stage += 1
    while stage <= args.rounds:
        t0 = time.time()
        insts = instances(n, args.instances // 2, args.seed + 100 * stage)
        _, visited = rollouts(setup, policy, insts, rng, record=True)
        pick = rng.choice(len(visited), size=min(len(visited), args.dagger), replace=False)
        nx, ny = [], []
        for i in pick:
            net = visited[i]
            o, a = samples_for(setup, net)
            nx += o
            ny += a
        X = np.concatenate([X, np.array(nx, np.uint8)])
        Y = np.concatenate([Y, np.array(ny, np.int64)])
        log(f"round {stage}: {len(pick)} visited states labelled ({time.time() - t0:.0f}s); "
            f"{len(X)} samples")
        train_epochs(policy, X, Y, 2, 5e-4, rng)
        fig = evaluate(setup, policy, eval_insts, seed=5)
        log(f"after round {stage}:", fig)
        checkpoint(fig)
        stage += 1
    log("done")


if __name__ == "__main__":
    main()
