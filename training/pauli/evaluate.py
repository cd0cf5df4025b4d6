"""Held-out evaluation of a Pauli-network model file, side by side with the peers, and shipping.

    python3 training/pauli/evaluate.py --model pauli_network_4q_L_4 --weights W.safetensors \
        [--instances 200] [--ship]
Instances: a uniformly random Clifford part and 4 to 24 random rotations (seed 20_000 + n,
never used in training). Each is synthesized by run(num_runs=10) of the real service (the
evaluator tool, built with -DVESTREL_BUILD_TOOLS=ON), or by the reference rollout when the
tool is missing. Peers on the same instances: the Markov teacher, and Qiskit's greedy Clifford
synthesis plus its all-to-all Pauli-network synthesis, routed and optimised onto the tree.
--ship copies the file into models/pauli-ai-models/ and records the figures in
models/catalog.json, only when every instance was solved. --select measures on another set
(seed 30_000 + n), for choosing among candidate files (rounds, averages of rounds) without
choosing by the shipping set; it lists the networks no run solved.
"""
from __future__ import annotations

import argparse
import json
import os
import shutil
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from clifford import catalog  # noqa: E402
from clifford.evaluate import native_run  # noqa: E402
from clifford.net import load, pauli_net  # noqa: E402
from clifford.topology import BY_NAME, PAULI_HORIZON  # noqa: E402
from pauli.network import PauliNetwork  # noqa: E402
from pauli.train import Setup, evaluate, instances  # noqa: E402

EVAL_SEED = 20_000
SELECT_SEED = 30_000


def tableau_clifford(n, tableau):
    """The Qiskit Clifford of an instance's tableau bits (column-major symplectic matrix)."""
    from qiskit.quantum_info import Clifford
    sm = np.asarray(tableau, np.uint8).reshape(2 * n, 2 * n).T
    return Clifford(np.concatenate([sm, np.zeros((2 * n, 1), np.uint8)], axis=1).astype(bool))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--model", required=True)
    ap.add_argument("--weights", required=True)
    ap.add_argument("--instances", type=int, default=200)
    ap.add_argument("--ship", action="store_true")
    ap.add_argument("--no-peer", action="store_true")
    ap.add_argument("--run-seed", type=int, default=EVAL_SEED,
                    help="seed of the service's rollouts (vary it to check that success does "
                         "not hang on one lucky set of draws)")
    ap.add_argument("--select", action="store_true",
                    help="the selection set instead of the shipping set (no --ship)")
    ap.add_argument("--record", action="store_true",
                    help="print the catalogue's figures record as the last line (JSON)")
    args = ap.parse_args()
    if args.select and args.ship:
        ap.error("--select measures on the selection set, which cannot ship a file")
    import torch
    torch.set_num_threads(1)
    model = BY_NAME[args.model]
    n = model.n
    setup = Setup(model)
    instance_seed = (SELECT_SEED if args.select else EVAL_SEED) + n
    insts = instances(n, args.instances, instance_seed)
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "in.txt")
        with open(path, "w") as f:
            for tab, labels in insts:
                f.write("".join(str(int(b)) for b in tab) + " " + " ".join(labels) + "\n")
        t0 = time.time()
        native = native_run("pauli", model.name, args.weights, path, seed=args.run_seed)
        elapsed = time.time() - t0
    if native is None:
        policy = load(pauli_net(2 * n * (2 * n + PAULI_HORIZON), model.outputs()), args.weights)
        fig = evaluate(setup, policy.eval(), insts, seed=EVAL_SEED)
        fig["rollout"] = "reference"
        best = None
    else:
        best = [k if ok else None for ok, k, *_ in native]
        keys = [b for b in best if b is not None]
        mean = (lambda i: round(float(np.mean([k[i] for k in keys])), 3)) if keys else (lambda i: None)
        unsolved = [i for i, b in enumerate(best) if b is None]
        if unsolved:
            print("unsolved networks (indices):", unsolved[:20])
        fig = {"success": float(np.mean([b is not None for b in best])), "mean_cx": mean(1),
               "mean_cx_depth": mean(0), "mean_depth": mean(2), "mean_gates": mean(3),
               "rollout": "service",
               "run10_mean_ms": round(float(np.mean([us for _, _, us, _ in native])) / 1000, 3)}
    fig.update({"eval_instances": args.instances, "eval_seed": instance_seed, "runs": 10,
                **({"run_seed": args.run_seed} if args.run_seed != EVAL_SEED else {}),
                "rotations": "4 to 24"})
    tcx = []
    for tab, labels in insts:
        ops = setup.teacher.solve(PauliNetwork(tab, labels))
        tcx.append(sum(o[0] == "cx" for o in ops))
    fig["teacher_mean_cx"] = round(float(np.mean(tcx)), 3)
    if not args.no_peer:
        from vestrel_train.tools import peers
        peer = [peers().pauli_network_routed(tableau_clifford(n, t), l, model.edges)
                for t, l in insts[:min(100, len(insts))]]
        fig["peer_mean_cx"] = round(float(np.mean(peer)), 3)
        fig["peer_instances"] = len(peer)
        if best is not None:
            ours = [k[1] for k in best[:len(peer)] if k is not None]
            fig["cx_ratio_vs_peer"] = round(float(np.mean(ours) / np.mean(peer)), 3)
    print(json.dumps(fig, indent=1), f"({elapsed:.0f}s)")
    if args.record and not args.ship:
        print(json.dumps(catalog.record("pauli", n, fig)))
    if args.ship:
        if fig["success"] < 1.0:
            print("not shipped: some instances were not solved")
            return 1
        dest = os.path.join(catalog.ROOT, "models", "pauli-ai-models", model.name + ".safetensors")
        os.makedirs(os.path.dirname(dest), exist_ok=True)
        shutil.copyfile(args.weights, dest)
        catalog.set_figures(model.name, "pauli", catalog.record("pauli", n, fig), trained=True)
        print("shipped", dest)
        if args.record:
            print(json.dumps(catalog.record("pauli", n, fig)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
