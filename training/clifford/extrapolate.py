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
compare them within one run, or time the chosen file again on a quiet machine; --time-ref F
--max-time-ratio R keeps the tries within R times the time of F measured in the same run).

With --back BACK (the same round as the single AWAY, same seed, trained with the step-back
penalty), each try adds u * (BACK - AWAY) for every u in --back-steps: what the penalty alone did
to the round. On its own it costs CX, but it shortens the rollouts that lose the best-of-ten
far more than the winner's circuit, so a longer step away fits in the same time (9qH4: t = 0.35
with u = 0.3 gave 72.85 CX in the time that t = 0.15 alone took for 73.82).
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


def extrapolate(base, away, t, back=None, u=0.0):
    """base + t * (base - away) + u * (back - away), tensor by tensor (dicts of tensors of one
    network). back is the same round as away trained with the step-back penalty: their
    difference is what the penalty alone did to the round."""
    others = [away] + ([back] if back is not None else [])
    if any(set(base) != set(o) or any(base[k].shape != o[k].shape for k in base) for o in others):
        raise ValueError("not the same network")
    out = {}
    for k in base:
        w = base[k].double() + t * (base[k].double() - away[k].double())
        if back is not None:
            w = w + u * (back[k].double() - away[k].double())
        out[k] = w.float().contiguous()
    return out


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
    ap.add_argument("--back", default=None,
                    help="the single AWAY round trained again with the step-back penalty (same "
                         "seed): every try also adds u * (BACK - AWAY) for u in --back-steps")
    ap.add_argument("--back-steps", default="0")
    ap.add_argument("--time-ref", default=None,
                    help="a file measured beside the tries (the shipped one, say), for "
                         "--max-time-ratio")
    ap.add_argument("--max-time-ratio", type=float, default=None,
                    help="only tries whose time per call is at most this times --time-ref's in "
                         "the same run (tries side by side slow each other down alike)")
    ap.add_argument("away", nargs="+")
    args = ap.parse_args()
    from safetensors.torch import load_file, save_file
    steps = [float(s) for s in args.steps.split(",")]
    back_steps = [float(s) for s in args.back_steps.split(",")] if args.back else [0.0]
    if args.back and len(args.away) != 1:
        ap.error("--back pairs with exactly one AWAY round")
    if (args.max_time_ratio is None) != (args.time_ref is None):
        ap.error("--max-time-ratio and --time-ref go together")
    base = load_file(args.base)
    back = load_file(args.back) if args.back else None
    tmp = tempfile.mkdtemp(prefix="extrapolate_", dir=os.path.dirname(os.path.abspath(args.out)))
    tries = [(None, 0.0, 0.0, args.base)]
    if args.time_ref:
        # Measured among the first, while the pool is as full as for the tries.
        tries.append(("time-ref", None, None, args.time_ref))
    for i, a in enumerate(args.away):
        away = load_file(a)
        for t in steps:
            for u in back_steps:
                path = os.path.join(tmp, f"try_{i}_{t}_{u}.safetensors")
                save_file(extrapolate(base, away, t, back, u), path)
                tries.append((a, t, u, path))

    def measure(entry):
        a, t, u, path = entry
        fig = select(args.model, path, args.instances)
        row = {"away": a, "step": t, "back_step": u, "success": fig["success"],
               "mean_cx": fig["mean_cx"], "mean_gates": fig["mean_gates"],
               "ms": fig.get("run10_mean_ms")}
        print(json.dumps(row), flush=True)
        return row

    try:
        with ThreadPoolExecutor(max_workers=args.jobs) as pool:
            rows = list(pool.map(measure, tries))
        cap = args.max_gates or float("inf")
        if args.max_gates_ratio and rows[0]["mean_gates"] is not None:
            cap = min(cap, rows[0]["mean_gates"] * args.max_gates_ratio)
        max_ms = args.max_ms if args.max_ms is not None else float("inf")
        if args.time_ref:
            max_ms = min(max_ms, rows[1]["ms"] * args.max_time_ratio)
        solved = [(r, e) for r, e in zip(rows, tries) if e[0] != "time-ref"
                  and r["success"] == 1.0 and r["mean_gates"] <= cap
                  and (r["ms"] or 0.0) <= max_ms]
        if not solved:
            raise SystemExit("no try solved every selection instance within the limits")
        best, entry = min(solved, key=lambda p: p[0]["mean_cx"])
        shutil.copyfile(entry[3], args.out)
    finally:
        for entry in tries[1:]:
            if entry[0] != "time-ref" and os.path.exists(entry[3]):
                os.remove(entry[3])
        os.rmdir(tmp)
    with open(args.out + ".json", "w") as f:
        json.dump({"model": args.model, "base": args.base, "best": best, "measured": rows}, f,
                  indent=1)
    print(f"best: step {best['step']}, back step {best['back_step']} from {best['away']}: "
          f"{best['mean_cx']} CX -> {args.out}")


if __name__ == "__main__":
    main()
