"""Compare two weight files of one Clifford model with the real service (clifford_eval,
run(num_runs=10)) on a validation set of fresh random Cliffords (seed range VALID_SEED of
trap_finetune.py, chunks of 1000): unsolved counts, mean CX, and the paired CX difference
with its standard error on the instances both solve.

  python3 training/clifford/trap_validate.py vec_ft_9qY2_v1 OLD.safetensors NEW.safetensors \
      --instances 20000
"""
from __future__ import annotations

import argparse
import json
import os
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from clifford import tableau as tb  # noqa: E402
from clifford.evaluate import native_run  # noqa: E402
from clifford.topology import BY_NAME  # noqa: E402
from clifford.trap_finetune import VALID_SEED  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("model")
    ap.add_argument("old")
    ap.add_argument("new")
    ap.add_argument("--instances", type=int, default=20000)
    ap.add_argument("--seed", type=int, default=11, help="the tool's rollout seed")
    args = ap.parse_args()
    n = BY_NAME[args.model].n
    chunks = (args.instances + 999) // 1000
    cells = np.concatenate([tb.random_cliffords(n, 1000, seed=VALID_SEED + k) for k in range(chunks)])
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "in.bin")
        cells.astype(np.uint8).tofile(path)
        with ThreadPoolExecutor(2) as pool:
            old, new = pool.map(lambda w: native_run("clifford", args.model, w, path, seed=args.seed),
                                [args.old, args.new])
    if old is None:
        print("clifford_eval is not built (see training/clifford/README.md)")
        return 1
    res = {}
    for tag, rows in (("old", old), ("new", new)):
        ok = np.array([r[0] for r in rows])
        res[tag] = {"unsolved": int((~ok).sum()),
                    "mean_cx": float(np.mean([r[1][1] for r in rows if r[0]]))}
    both = [(a[1][1], b[1][1]) for a, b in zip(old, new) if a[0] and b[0]]
    d = np.array([b - a for a, b in both], float)
    res["instances"] = len(cells)
    res["paired_cx_difference"] = float(d.mean())
    res["paired_cx_se"] = float(d.std(ddof=1) / np.sqrt(len(d)))
    print(json.dumps(res))


if __name__ == "__main__":
    sys.exit(main())
