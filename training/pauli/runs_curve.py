"""Mean CX and time of the real service's run(num_runs) against num_runs, on a validation set
(fresh seeds, 40_000 + n: neither training, selection nor held-out networks).

    python3 training/pauli/runs_curve.py --model pauli_network_4q_L_4 [--weights W] \
        [--instances 200] [--runs 1 3 10 32 100] [--distribution random]
"""
from __future__ import annotations

import argparse
import os
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from clifford import catalog  # noqa: E402
from clifford.evaluate import native_run  # noqa: E402
from clifford.topology import BY_NAME  # noqa: E402
from pauli.train import DISTRIBUTIONS, instances  # noqa: E402

VALIDATION_SEED = 40_000


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--model", required=True)
    ap.add_argument("--weights")
    ap.add_argument("--instances", type=int, default=200)
    ap.add_argument("--runs", type=int, nargs="+", default=[1, 3, 10, 32, 100])
    ap.add_argument("--distribution", choices=DISTRIBUTIONS, default="random")
    args = ap.parse_args()
    model = BY_NAME[args.model]
    weights = args.weights or os.path.join(catalog.ROOT, "models", "pauli-ai-models", model.name + ".safetensors")
    insts = instances(model.n, args.instances, VALIDATION_SEED + model.n, args.distribution)
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "in.txt")
        with open(path, "w") as f:
            for tab, labels in insts:
                f.write("".join(str(int(b)) for b in tab) + " " + " ".join(labels) + "\n")
        for runs in args.runs:
            rows = native_run("pauli", model.name, weights, path, runs=runs, seed=VALIDATION_SEED)
            solved = [r for r in rows if r[0]]
            cx = np.mean([r[1][1] for r in solved])
            ms = np.mean([r[2] for r in rows]) / 1000
            print(f"{args.model} {args.distribution} run({runs}): success {len(solved)}/{len(rows)} "
                  f"mean cx {cx:.2f}  {ms:.2f} ms/call", flush=True)


if __name__ == "__main__":
    main()
