"""Fine-tune a Pauli-network model towards the lookahead teacher (pauli/lookahead.py): DAgger
rounds in which the states the policy visits (the service's rollouts, as train.py) are labelled
with the lookahead teacher's action, in every symmetric view, and the policy is trained on them
with train.py's loss. Each round's file is measured on the validation set (runs_curve.py's
networks) by the caller; nothing here looks at the held-out or selection sets.

    python3 training/pauli/lookahead_tune.py --model pauli_network_4q_L_4 --init W.safetensors \
        --out DIR [--rounds 2] [--states 4000] [--instances 300] [--workers 1] [--seed 5]
"""
from __future__ import annotations

import argparse
import os
import sys
import time
from multiprocessing import Pool

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from clifford.net import load, pauli_net, save  # noqa: E402
from clifford.topology import BY_NAME, PAULI_HORIZON  # noqa: E402
from pauli.lookahead import lookahead_action  # noqa: E402
from pauli.network import PauliNetwork  # noqa: E402
from pauli.train import Samples, Setup, dagger_pick, instances, log, permuted, rollouts, train_epochs  # noqa: E402

TUNE_SEED = 60_000
_setup = None


def _label(job):
    global _setup
    name, net = job
    if _setup is None:
        _setup = Setup(BY_NAME[name])
    return lookahead_action(_setup.teacher, _setup.gates, net)


def _trajectory(job):
    """The lookahead teacher's solution of one instance: [(network, op)] along it."""
    global _setup
    name, (tab, labels) = job
    if _setup is None:
        _setup = Setup(BY_NAME[name])
    net = PauliNetwork(tab, labels)
    out = []
    while not net.finished():
        op = lookahead_action(_setup.teacher, _setup.gates, net)
        out.append((net.copy(), op))
        net.apply(op)
    return out


def view_samples(setup, net, op):
    """The observation in every symmetric view with the real op mapped into that view."""
    obs, acts = [], []
    g, qs = op
    for p in setup.perms:
        where = np.argsort(p)  # real qubit r is at view position where[r]
        obs.append(permuted(net, p).observation(list(range(net.n)), PAULI_HORIZON))
        acts.append(setup.index[(g, tuple(int(where[q]) for q in qs))])
    return obs, acts


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--model", required=True)
    ap.add_argument("--init", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--rounds", type=int, default=2)
    ap.add_argument("--cloning", type=int, default=0,
                    help="first clone the lookahead teacher's solutions of this many mixed instances (r0)")
    ap.add_argument("--cloning-epochs", type=int, default=4)
    ap.add_argument("--states", type=int, default=4000)
    ap.add_argument("--instances", type=int, default=300)
    ap.add_argument("--epochs", type=int, default=2)
    ap.add_argument("--lr", type=float, default=1e-4)
    ap.add_argument("--back-weight", type=float, default=3.0)
    ap.add_argument("--workers", type=int, default=1)
    ap.add_argument("--seed", type=int, default=5)
    args = ap.parse_args()
    torch.set_num_threads(1)
    torch.manual_seed(args.seed)
    rng = np.random.default_rng(args.seed)
    model = BY_NAME[args.model]
    setup = Setup(model)
    n = model.n
    width = 2 * n * (2 * n + PAULI_HORIZON)
    policy = load(pauli_net(width, model.outputs()), args.init)
    os.makedirs(args.out, exist_ok=True)
    data = Samples(setup, width, seed=args.seed)
    pool = Pool(args.workers) if args.workers > 1 else None
    if args.cloning:
        insts = instances(n, args.cloning, TUNE_SEED + n, "mixed")
        t0 = time.time()
        jobs = [(args.model, inst) for inst in insts]
        trajectories = pool.map(_trajectory, jobs, chunksize=4) if pool else [_trajectory(j) for j in jobs]
        obs, acts = [], []
        for trajectory in trajectories:
            for net, op in trajectory:
                o, a = view_samples(setup, net, op)
                obs += o
                acts += a
        log(f"cloning: {len(obs)} samples from {len(insts)} lookahead solutions in {time.time() - t0:.0f} s")
        data.add(obs, acts)
        train_epochs(policy, data, args.cloning_epochs, args.lr, rng, back_weight=args.back_weight)
        save(policy, os.path.join(args.out, "r0.safetensors"))
    for r in range(1, args.rounds + 1):
        insts = instances(n, args.instances, TUNE_SEED + 100 * r + n, "mixed")
        best, visited = rollouts(setup, policy.eval(), insts, rng, record=True)
        log(f"round {r}: {sum(b is not None for b in best)}/{len(best)} solved, {len(visited)} states")
        picked = dagger_pick(visited, best, args.states, rng)
        jobs = [(args.model, visited[j][1]) for j in picked]
        t0 = time.time()
        labels = pool.map(_label, jobs, chunksize=16) if pool else [_label(j) for j in jobs]
        log(f"  labelled {len(jobs)} states in {time.time() - t0:.0f} s")
        obs, acts, other = [], [], []
        for j, op in zip(picked, labels):
            o, a = view_samples(setup, visited[j][1], op)
            obs += o
            acts += a
            mine = visited[j][2]  # the policy's gate in each view (a random one where it chose nothing)
            other += [int(setup.inv_aperms[k][mine]) if mine >= 0 else int(rng.integers(len(setup.gates)))
                      for k in range(len(setup.perms))]
        data.add(obs, acts, other)
        train_epochs(policy, data, args.epochs, args.lr, rng, back_weight=args.back_weight)
        save(policy, os.path.join(args.out, f"r{r}.safetensors"))
        log(f"  saved r{r}.safetensors ({len(data)} samples)")


if __name__ == "__main__":
    main()
