"""Step a soup further away from a file trained off it: base + t * (base - away), on the selection set.

    python3 training/clifford/extrapolate.py --model M --base SOUP --out OUT.safetensors \
        [--steps 0.25,0.5,0.75] [--jobs J] AWAY...

A soup is shorter than the files it averages, and training it again on the teacher's labels
(a DAgger round, even at a step of 2e-5) pulls it straight back towards them: 9qH3's soup went
from 71.3 to 72.8-81.7 CX in one round. The opposite direction keeps going the way the soup
went. Each AWAY file (a round trained from the base, say) gives one direction; every step t of
every direction is measured on the selection set (1000 Cliffords, seed 30000 + n, never the
shipping set) and the shortest that solves every instance is written to OUT, with OUT.json (all
figures). The base itself is measured too and wins where no step helps. The steps lengthen the
circuits in one-qubit gates: --max-gates G keeps only the tries whose circuits average at most G
gates, --max-gates-ratio R those within R times the base's own, --max-ms T those whose
run(num_runs=10) took at most T ms per call (the rollouts that lose the best-of-ten grow too, so
the time grows faster than the gates; tries measured side by side run slower than one alone, so
compare them within one run, or time the chosen file again on a quiet machine).
"""
from __future__ import annotations

import argparse
import json
import os
import shutil
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from choose_round import select  # noqa: E402


def extrapolate(base, away, t):
    """base + t * (base - away), tensor by tensor (dicts of tensors of one network)."""
    if set(base) != set(away) or any(base[k].shape != away[k].shape for k in base):
        raise ValueError("not the same network")
    return {k: (base[k].double() + t * (base[k].double() - away[k].double())).float().contiguous()
            for k in base}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--model", required=True)
    ap.add_argument("--base", required=True, help="the soup to step away from")
    ap.add_argument("--out", required=True)
    ap.add_argument("--steps", default="0.25,0.5,0.75")
    ap.add_argument("--instances", type=int, default=1000)
    ap.add_argument("--jobs", type=int, default=1)
    ap.add_argument("--max-gates", type=float, default=None,
                    help="only tries whose circuits average at most this many gates")
    ap.add_argument("--max-ms", type=float, default=None,
                    help="only tries whose run(num_runs=10) took at most this many ms per call")
    ap.add_argument("--max-gates-ratio", type=float, default=None,
                    help="only tries whose circuits average at most this times the base's gates")
    ap.add_argument("away", nargs="+")
    args = ap.parse_args()
    from safetensors.torch import load_file, save_file
    steps = [float(s) for s in args.steps.split(",")]
    base = load_file(args.base)
    tmp = tempfile.mkdtemp(prefix="extrapolate_", dir=os.path.dirname(os.path.abspath(args.out)))
    tries = [(None, 0.0, args.base)]
    for i, a in enumerate(args.away):
        away = load_file(a)
        for t in steps:
            path = os.path.join(tmp, f"try_{i}_{t}.safetensors")
            save_file(extrapolate(base, away, t), path)
            tries.append((a, t, path))

    def measure(entry):
        a, t, path = entry
        fig = select(args.model, path, args.instances)
        row = {"away": a, "step": t, "success": fig["success"], "mean_cx": fig["mean_cx"],
               "mean_gates": fig["mean_gates"], "ms": fig.get("run10_mean_ms")}
        print(json.dumps(row), flush=True)
        return row

    try:
        with ThreadPoolExecutor(max_workers=args.jobs) as pool:
            rows = list(pool.map(measure, tries))
        cap = args.max_gates or float("inf")
        if args.max_gates_ratio and rows[0]["mean_gates"] is not None:
            cap = min(cap, rows[0]["mean_gates"] * args.max_gates_ratio)
        solved = [(r, e) for r, e in zip(rows, tries) if r["success"] == 1.0
                  and r["mean_gates"] <= cap
                  and (args.max_ms is None or (r["ms"] or 0.0) <= args.max_ms)]
        if not solved:
            raise SystemExit("no try solved every selection instance within the limits")
        best, entry = min(solved, key=lambda p: p[0]["mean_cx"])
        shutil.copyfile(entry[2], args.out)
    finally:
        for _, _, path in tries[1:]:
            if os.path.exists(path):
                os.remove(path)
        os.rmdir(tmp)
    with open(args.out + ".json", "w") as f:
        json.dump({"model": args.model, "base": args.base, "best": best, "measured": rows}, f,
                  indent=1)
    print(f"best: step {best['step']} from {best['away']}: {best['mean_cx']} CX -> {args.out}")


if __name__ == "__main__":
    main()
