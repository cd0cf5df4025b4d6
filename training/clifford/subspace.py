"""Search the span of several directions around a file for a shorter policy of no more work.

    python3 training/clifford/subspace.py --model M --base FILE --out OUT.safetensors \
        [--max-work-ratio 1.0] [--generations 12] [--population 16] [--jobs J] OTHER...

Each OTHER file (a DAgger round trained from the base, another run's round, a soup) gives a
direction base - OTHER; a try is base + sum_i c_i (base - OTHER_i), with c_i of either sign
(positive steps away from OTHER_i, negative towards it). extrapolate.py measures a grid of one
or two such coefficients; this searches all of them at once with an evolution strategy: each
generation draws --population tries around the current centre, measures them on a search set
(random Cliffords of seed --search-seed + n, neither the selection nor the shipping set), and
moves the centre to the weighted mean of the best quarter. A try must solve every search
instance (all but --max-unsolved; --extra adds instances to the set) and evaluate no more
network rows per call than --max-work-ratio times the work file's (--work-ref, default the
base): rows are counted by clifford_eval, so the limit holds however busy the machine is, and a
call's time follows them (on one 9-qubit model, 5.7 us per batch
plus 3.9 us per row with AVX2 fit the time of 600 calls of two files with r^2 = 0.98).

The best feasible try is written to OUT (after every generation, so a stopped search leaves it
behind) and, at the end, OUT.json (every try's coefficients and figures).
Measure OUT on the selection set (evaluate.py --select) before shipping it: the search set
chose it, so its figure there is biased low.
"""
from __future__ import annotations

import argparse
import json
import os
import sys
import tempfile
import threading
from concurrent.futures import ThreadPoolExecutor

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

from clifford import tableau as tb  # noqa: E402
from clifford.evaluate import native_run  # noqa: E402
from clifford.topology import BY_NAME  # noqa: E402

# Time model of one call (AVX2 microseconds); only the ratio of two files matters here.
US_PER_BATCH, US_PER_ROW = 5.67, 3.94


def combine(base, others, coeffs):
    """base + sum_i c_i (base - others_i), tensor by tensor, summed in double precision.
    Raises ValueError when an other file is not the same network."""
    if any(set(o) != set(base) or any(o[k].shape != base[k].shape for k in base) for o in others):
        raise ValueError("not the same network")
    out = {}
    for k in base:
        w = base[k].double()
        for c, o in zip(coeffs, others):
            if c:
                w = w + c * (base[k].double() - o[k].double())
        out[k] = w.float().contiguous()
    return out


def measure(model, path, inst_path):
    """Success, mean CX and gates of the solved, and modelled time per call (from the batches
    and rows clifford_eval counted)."""
    rows = native_run("clifford", model.name, path, inst_path)
    if rows is None:
        raise SystemExit("clifford_eval is not built (see training/clifford/README.md)")
    keys = [k for ok, k, _, _ in rows if ok]
    return {"success": float(np.mean([ok for ok, *_ in rows])),
            "mean_cx": float(np.mean([k[1] for k in keys])) if keys else None,
            "mean_gates": float(np.mean([k[3] for k in keys])) if keys else None,
            "work_us": float(np.mean([US_PER_BATCH * w[0] + US_PER_ROW * w[1] for *_, w in rows]))}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--model", required=True)
    ap.add_argument("--base", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--instances", type=int, default=1000, help="search-set size")
    ap.add_argument("--search-seed", type=int, default=50_000,
                    help="the search set is random Cliffords of seed this + n")
    ap.add_argument("--work-ref", default=None, help="the file whose work per call bounds the tries "
                    "(default: the base)")
    ap.add_argument("--max-work-ratio", type=float, default=1.0)
    ap.add_argument("--generations", type=int, default=12)
    ap.add_argument("--population", type=int, default=16)
    ap.add_argument("--sigma", type=float, default=0.2, help="first spread of every coefficient")
    ap.add_argument("--init", default=None, help="comma-separated starting coefficients (default 0)")
    ap.add_argument("--unsolved-cost", type=float, default=1.0,
                    help="CX added to a try's mean per unsolved search instance (a small cost "
                         "lets the centre drift where rare instances loop: 6qT's third search, "
                         "at 0.03-0.05 per instance, lost 17 of 10000 where its base lost 1)")
    ap.add_argument("--extra", action="append", default=[],
                    help="a .npy file of tableaux to add to the search set (instances a file "
                         "cycles on, gathered from other random sets); may be repeated")
    ap.add_argument("--max-unsolved", type=int, default=0,
                    help="search instances a feasible try may leave unsolved (a set of thousands "
                         "can hold an instance that the base itself cycles on)")
    ap.add_argument("--jobs", type=int, default=1)
    ap.add_argument("--seed", type=int, default=0)
    ap.add_argument("others", nargs="+")
    args = ap.parse_args()
    from safetensors.torch import load_file, save_file
    model = BY_NAME[args.model]
    base = load_file(args.base)
    others = [load_file(p) for p in args.others]
    try:
        combine(base, others, [0.0] * len(others))
    except ValueError as e:
        raise SystemExit(str(e))
    k = len(others)
    mean = np.zeros(k) if args.init is None else np.array([float(x) for x in args.init.split(",")])
    if mean.shape != (k,):
        raise SystemExit(f"--init needs {k} coefficients")
    sigma = np.full(k, args.sigma)
    rng = np.random.default_rng(args.seed)
    cells = [tb.random_cliffords(model.n, args.instances, seed=args.search_seed + model.n)]
    for p in args.extra:
        cells.append(np.load(p))
        if cells[-1].ndim != 3 or cells[-1].shape[1:] != (model.n, model.n):
            raise SystemExit(f"{p}: tableaux of {model.n} qubits are ({model.n}, {model.n}) cells")
    cells = np.concatenate(cells).astype(np.uint8)
    count = len(cells)
    tmp = tempfile.mkdtemp(prefix="subspace_", dir=os.path.dirname(os.path.abspath(args.out)))
    inst = os.path.join(tmp, "search.bin")
    cells.tofile(inst)
    ref = measure(model, args.work_ref or args.base, inst)
    cap = ref["work_us"] * args.max_work_ratio
    print(json.dumps({"work_ref": args.work_ref or args.base, **ref, "cap_us": cap}), flush=True)
    log, counter, printing = [], [0], threading.Lock()

    def evaluate(c):
        counter[0] += 1
        path = os.path.join(tmp, f"try_{counter[0]}_{os.getpid()}_{rng.integers(1 << 30)}.safetensors")
        save_file(combine(base, others, c), path)
        try:
            fig = measure(model, path, inst)
        finally:
            os.remove(path)
        # An unsolved instance costs --unsolved-cost CX of the mean, work over the cap more
        # than any CX gain can make up.
        unsolved = round((1.0 - fig["success"]) * count)
        feasible = unsolved <= args.max_unsolved and fig["work_us"] <= cap
        score = (fig["mean_cx"] or 1e9) + args.unsolved_cost * unsolved \
            + 50.0 * max(0.0, fig["work_us"] / cap - 1.0)
        row = {"c": [round(float(x), 4) for x in c], **fig, "feasible": feasible, "score": score}
        with printing:  # one line per try, never two interleaved
            print(json.dumps(row), flush=True)
        return row

    kept = [None]

    def keep_best():
        """Writes the best feasible try so far to OUT, so a stopped search leaves it behind."""
        feasible = [r for r in log if r["feasible"]]
        if not feasible:
            return None
        best = min(feasible, key=lambda r: r["score"])
        if best is not kept[0]:
            save_file(combine(base, others, np.array(best["c"])), args.out)
            kept[0] = best
        return best

    try:
        with ThreadPoolExecutor(max_workers=args.jobs) as pool:
            log.extend(pool.map(evaluate, [mean.copy()]))
            mu = max(2, args.population // 4)
            weights = np.log(mu + 0.5) - np.log(np.arange(1, mu + 1))
            weights /= weights.sum()
            for g in range(args.generations):
                z = rng.standard_normal((args.population // 2, k))
                z = np.concatenate([z, -z])  # mirrored pairs halve the noise of the step
                tries = [mean + sigma * zi for zi in z]
                rows = list(pool.map(evaluate, tries))
                log.extend(rows)
                order = np.argsort([r["score"] for r in rows])[:mu]
                step = sum(w * z[i] for w, i in zip(weights, order))
                mean = mean + sigma * step
                # Spread follows how far the chosen tries went along each coefficient.
                sigma = np.clip(sigma * np.exp(0.3 * (np.abs(step) / 0.6 - 1.0)), 0.02, 1.0)
                best = min(log, key=lambda r: r["score"])
                print(f"generation {g + 1}: centre {np.round(mean, 3).tolist()}, spread "
                      f"{np.round(sigma, 3).tolist()}, best score {best['score']:.3f}", flush=True)
                keep_best()
            log.extend(pool.map(evaluate, [mean.copy()]))
        best = keep_best()
        if best is None:
            raise SystemExit("no try solved every search instance within the work limit")
    finally:
        for f in os.listdir(tmp):
            os.remove(os.path.join(tmp, f))
        os.rmdir(tmp)
    with open(args.out + ".json", "w") as f:
        json.dump({"model": args.model, "base": args.base, "others": args.others, "reference": ref,
                   "cap_us": cap, "best": best, "tries": log}, f, indent=1)
    print(f"best: {best['mean_cx']:.3f} CX, work {best['work_us'] / ref['work_us']:.3f}x, "
          f"c = {best['c']} -> {args.out}")


if __name__ == "__main__":
    main()
