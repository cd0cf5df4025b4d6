"""Rare failures: run(num_runs=10) of every shipped Clifford file over many fresh Cliffords.

    python3 training/clifford/survey.py [--instances 10000] [--seed 120000] [--jobs 6] [MODEL...]

The held-out set (500 Cliffords) shows whether a file solves nearly everything; an instance on
which all ten rollouts cycle turns up about once in several thousand, so this measures each
model on --instances Cliffords of seed --seed + n (another set than the selection, shipping and
search sets) and prints, per model, the qubits, the unsolved count and the mean CX of the
solved ones. Needs clifford_eval (see README.md).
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

from clifford import catalog  # noqa: E402
from clifford import tableau as tb  # noqa: E402
from clifford.evaluate import EVAL_TOOL, native_run  # noqa: E402


def survey(name, qubits, instances, seed, tmp):
    inst = os.path.join(tmp, name + ".bin")
    tb.random_cliffords(qubits, instances, seed=seed + qubits).astype(np.uint8).tofile(inst)
    weights = os.path.join(catalog.ROOT, "models", "clifford-ai-models", name + ".safetensors")
    cx = [k[1] for ok, k, *_ in native_run("clifford", name, weights, inst) if ok]
    return {"model": name, "qubits": qubits, "unsolved": instances - len(cx),
            "mean_cx": round(float(np.mean(cx)), 3) if cx else None}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--instances", type=int, default=10_000)
    ap.add_argument("--seed", type=int, default=120_000, help="Cliffords of seed this + n")
    ap.add_argument("--jobs", type=int, default=1)
    ap.add_argument("models", nargs="*", help="default: every Clifford file in the catalogue")
    args = ap.parse_args()
    if not os.path.exists(EVAL_TOOL):
        raise SystemExit("clifford_eval is not built (see training/clifford/README.md)")
    files = catalog.load()["clifford"]["files"]
    names = args.models or sorted((f[: -len(".safetensors")] for f in files),
                                  key=lambda m: files[m + ".safetensors"]["qubits"])
    unknown = [m for m in names if m + ".safetensors" not in files]
    if unknown:
        raise SystemExit(f"not in the catalogue: {', '.join(unknown)}")
    with tempfile.TemporaryDirectory() as tmp, ThreadPoolExecutor(max_workers=args.jobs) as pool:
        rows = list(pool.map(lambda m: survey(m, files[m + ".safetensors"]["qubits"], args.instances,
                                              args.seed, tmp), names))
    for r in rows:
        print(json.dumps(r))
    print(f"{sum(r['unsolved'] == 0 for r in rows)} of {len(rows)} files solved all {args.instances}")


if __name__ == "__main__":
    main()
