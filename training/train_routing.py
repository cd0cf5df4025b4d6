"""Trains the routing policy table (models/routing/policy.f32) with evolution strategies
against the real router, starting from the look-ahead heuristic.

    python3 training/train_routing.py [--seed 0] [--units 3] [--generations 200]
    python3 training/train_routing.py --eval-only      # measure the shipped and the heuristic table
    python3 training/train_routing.py --ship           # after training: pick, measure, ship if better
    python3 training/train_routing.py --start both --init shipped --jobs 3   # also from SABRE's layouts

The table is parameterised by K per-slot ReLU units (training/vestrel_train/routing_policy.py,
K * 9 numbers). Each generation routes the training circuits (lines, a ring and heavy-hex
pieces, none of them the benchmark's circuits) with the population's tables, the current
mean and the heuristic, all on the same run seeds (fresh each generation), best of --runs
runs per circuit, through `routing_policy_batch` (the real `_route`, one thread). The loss
of a table is the mean over circuits of 0.6 log(CX / SABRE CX) + 0.4 log(depth / SABRE
depth) plus GIVE_UP_PENALTY times the fraction of runs that gave up: the table builder
keeps the front dominant (see routing_policy.py), but a policy can still cycle where no
SWAP brings the front closer, and such a table must lose. The mean moves along the
rank-weighted antithetic perturbations. Progress goes to training/runs/routing/train.log,
a checkpoint after every generation; the same command resumes.

--start both routes every circuit twice, from the trivial layout and from Qiskit's
SabreLayout for it (computed once per circuit and cached with the SABRE references; the
circuit is relabelled onto that layout, and SABRE's reference routes the relabelled
circuit too), the loss the mean over both: the router mostly starts from a good layout
behind the Qiskit front door, and a table tuned only from trivial layouts can lose there.
--init shipped starts the mean from the shipped table's units instead of the heuristic.
--jobs N splits the circuits over N router processes (the results do not depend on N).

--ship measures the snapshots of the mean on the validation circuits (the training
generators with another seed) on fresh seeds, takes the best, then routes the validation
circuits with it and with the shipped table on other seeds, best of 16 runs against SABRE
with 16 trials, and replaces models/routing/policy.f32 (and its catalogue entry) only when
neither geometric mean is worse and no run gave up, from every start of --start. Benchmark circuits (bench/routing)
are never used to select: report a shipped table on the held-out set with
bench/routing/bench_routing.py.
"""
from __future__ import annotations

import argparse
import hashlib
import json
import math
import os
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "training"))
sys.path.insert(0, str(ROOT / "bench" / "routing"))
import circuits  # noqa: E402
from routing_heuristic import DECAY, TOTAL, lookahead_weights  # noqa: E402
from vestrel_train import catalog as routing_catalog  # noqa: E402
from vestrel_train import routing_policy as rp  # noqa: E402
from vestrel_train.runlog import RunLog, read_json, write_json  # noqa: E402

RUNS_DIR = ROOT / "training" / "runs" / "routing"
BUILD = Path(os.environ.get("VESTREL_TOOLS_BUILD", ROOT / "build" / "tools"))
MODEL = ROOT / "models" / "routing" / "policy.f32"
GIVE_UP_PENALTY = 3.0
CX_WEIGHT = 0.6
SABRE_SEED = 11
BENCH_SEEDS = (101, 202, 303, 404)  # --eval-only
GATE_SEEDS = (6001, 6002, 6003, 6004)  # --ship: candidate against the shipped table on validation
STARTS = {"trivial": ("trivial",), "both": ("trivial", "sabre")}


def batch_tool() -> str:
    exe = BUILD / "routing_policy_batch"
    if not exe.exists():
        if not (BUILD / "build.ninja").exists():
            subprocess.run(["cmake", "-S", str(ROOT), "-B", str(BUILD), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                            "-DVESTREL_BUILD_TOOLS=ON", "-DVESTREL_BUILD_MODULE=OFF", "-DVESTREL_BUILD_TESTS=OFF"],
                           check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", str(BUILD), "-j2", "--target", "routing_policy_batch"], check=True,
                       stdout=subprocess.DEVNULL)
    return str(exe)


def route_tables(tables, cases, runs, seed, jobs=1):
    """results[t][i]: best (n_cnots, layers) of `runs` runs of case i with table t, and
    the number of runs that gave up. Case i always runs on seed + 7919 i, so splitting the
    cases over `jobs` processes changes nothing."""
    requests = [{"num_qubits": n, "coupling": [list(e) for e in coupling], "circuit": [[0, a, b] for a, b in cx],
                 "runs": runs, "seed": seed + 7919 * i} for i, (_, n, coupling, cx) in enumerate(cases)]
    jobs = max(1, min(jobs, len(cases)))
    shares = [list(range(j, len(cases), jobs)) for j in range(jobs)]  # interleaved: sizes vary along the list
    with tempfile.TemporaryDirectory() as tmp:
        path = Path(tmp) / "tables.f32"
        np.concatenate([np.asarray(t, dtype="<f4") for t in tables]).tofile(path)
        procs = []
        for share in shares:
            proc = subprocess.Popen([batch_tool(), str(path)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, text=True)
            procs.append(proc)
        outs = []
        for proc, share in zip(procs, shares):
            out, err = proc.communicate(json.dumps({"cases": [requests[i] for i in share]}))
            if proc.returncode != 0:
                raise subprocess.CalledProcessError(proc.returncode, proc.args, out, err)
            outs.append(json.loads(out))
    results = [[None] * len(cases) for _ in tables]
    for share, out in zip(shares, outs):
        for t, per_case in enumerate(out):
            for i, r in zip(share, per_case):
                results[t][i] = r
    return results


def sabre(n, coupling, cx, trials=16, seed=SABRE_SEED):
    """qiskit's SabreSwap (decay, `trials` trials, trivial layout): CX count and CX depth
    with a SWAP counted as three CX."""
    from qiskit import QuantumCircuit
    from qiskit.transpiler import CouplingMap, PassManager
    from qiskit.transpiler.passes import SabreSwap

    cmap = CouplingMap([list(e) for e in coupling])
    cmap.make_symmetric()
    qc = QuantumCircuit(n)
    for a, b in cx:
        qc.cx(a, b)
    routed = PassManager([SabreSwap(cmap, heuristic="decay", seed=seed, trials=trials)]).run(qc)
    count, depth = circuits.sabre_cx_metrics(routed, n)
    return count, depth


def sabre_layout(n, coupling, cx, seed=SABRE_SEED):
    """Physical qubit of each circuit qubit in qiskit's SabreLayout for the case (fixed
    trial counts: the default follows the machine's CPU count)."""
    from qiskit import QuantumCircuit
    from qiskit.transpiler import CouplingMap, PassManager
    from qiskit.transpiler.passes import SabreLayout

    cmap = CouplingMap([list(e) for e in coupling])
    cmap.make_symmetric()
    qc = QuantumCircuit(n)
    for a, b in cx:
        qc.cx(a, b)
    pm = PassManager([SabreLayout(cmap, seed=seed, swap_trials=16, layout_trials=16)])
    pm.run(qc)
    layout = pm.property_set["layout"]
    return [layout[qc.qubits[q]] for q in range(n)]


def case_key(n, coupling, cx):
    return hashlib.sha256(json.dumps([n, coupling, cx]).encode()).hexdigest()[:16]


def relabel(case, layout):
    """The case with circuit qubit q on physical qubit layout[q]: routing it from the
    trivial layout is routing the case from `layout`."""
    name, n, coupling, cx = case
    if sorted(layout) != list(range(n)):
        raise ValueError(f"{name}: not a layout of {n} qubits: {layout}")
    return f"{name}@sabre", n, coupling, [(layout[a], layout[b]) for a, b in cx]


def start_cases(cases, start, path: Path):
    """The cases routed from each start of `start`, trivial ones first; SABRE's layouts are
    cached in `path`."""
    out = list(cases)
    if "sabre" in STARTS[start]:
        cache = read_json(path, {})
        missing = [c for c in cases if case_key(*c[1:]) not in cache]
        for _, n, coupling, cx in missing:
            cache[case_key(n, coupling, cx)] = sabre_layout(n, coupling, cx)
        if missing:
            write_json(path, cache)
        out += [relabel(c, cache[case_key(*c[1:])]) for c in cases]
    return out


def sabre_references(cases, path: Path):
    cache = read_json(path, {})
    changed = False
    for name, n, coupling, cx in cases:
        key = case_key(n, coupling, cx)
        if key not in cache:
            cache[key] = sabre(n, coupling, cx)
            changed = True
    if changed:
        write_json(path, cache)
    return [cache[case_key(n, c, cx)] for _, n, c, cx in cases]


def case_terms(result, ref, runs):
    """(log CX ratio, log depth ratio, fraction of runs given up) of one case."""
    if result["gave_up"] >= runs:
        return 1.0, 1.0, 1.0
    return (math.log(result["n_cnots"] / ref[0]), math.log(result["layers"] / ref[1]), result["gave_up"] / runs)


def loss(per_case, refs, runs):
    terms = np.array([case_terms(r, ref, runs) for r, ref in zip(per_case, refs)])
    return float(np.mean(CX_WEIGHT * terms[:, 0] + (1 - CX_WEIGHT) * terms[:, 1] + GIVE_UP_PENALTY * terms[:, 2]))


def summary(per_case, refs, runs):
    """(geomean CX ratio, geomean depth ratio, runs given up) over the cases."""
    terms = np.array([case_terms(r, ref, runs) for r, ref in zip(per_case, refs)])
    return float(np.exp(terms[:, 0].mean())), float(np.exp(terms[:, 1].mean())), int(sum(r["gave_up"] for r in per_case))


def heuristic_theta(units):
    return rp.from_generation_weights(lookahead_weights(TOTAL, DECAY), units)


def centered_ranks(values):
    """Utility per member: +0.5 for the lowest loss down to -0.5 for the highest."""
    order = np.argsort(np.argsort(values))
    return 0.5 - order / max(1, len(values) - 1)


def state_path(args):
    variant = "" if (args.start, args.init) == ("trivial", "heuristic") else f"_{args.start}_{args.init}"
    return RUNS_DIR / f"state_k{args.units}_s{args.seed}{variant}.json"


def initial_theta(args):
    if args.init == "shipped":
        return rp.theta_from_table(np.fromfile(MODEL, dtype="<f4"), args.units)
    return heuristic_theta(args.units)


def per_start(values, starts):
    """values of the cases of start_cases, split by start (equal parts, in order)."""
    size = len(values) // len(starts)
    return {s: values[k * size:(k + 1) * size] for k, s in enumerate(starts)}


def train(args, log):
    starts = STARTS[args.start]
    cases = start_cases(rp.training_cases(circuits.heavy_hex_127(), seed=args.seed), args.start,
                        RUNS_DIR / "sabre_layouts_train.json")
    refs = sabre_references(cases, RUNS_DIR / "sabre_train.json")
    path = state_path(args)
    state = read_json(path)
    if state is None:
        state = {"generation": 0, "mean": initial_theta(args).tolist(), "sigma": args.sigma, "history": []}
        log(f"start: {len(cases)} training cases (starts {', '.join(starts)}), init {args.init}, units={args.units}, "
            f"population={2 * args.pairs}, runs={args.runs}, sigma={args.sigma}, lr={args.lr}")
    heuristic = rp.build_table(heuristic_theta(1), 1)
    dim = args.units * rp.UNIT_PARAMS
    while state["generation"] < args.generations:
        g = state["generation"]
        rng = np.random.default_rng([args.seed, g])
        mean = np.array(state["mean"])
        sigma = state["sigma"]
        eps = rng.standard_normal((args.pairs, dim))
        members = np.concatenate([mean + sigma * eps, mean - sigma * eps])
        tables = [heuristic, rp.build_table(mean, args.units)] + [rp.build_table(m, args.units) for m in members]
        results = route_tables(tables, cases, args.runs, seed=int(rng.integers(1 << 62)), jobs=args.jobs)
        losses = np.array([loss(r, refs, args.runs) for r in results])
        util = centered_ranks(losses[2:])
        step = (util[:args.pairs] - util[args.pairs:]) @ eps
        state["mean"] = (mean + args.lr * sigma * step).tolist()
        state["sigma"] = max(args.sigma_min, sigma * args.sigma_decay)
        mean_parts, heuristic_parts = per_start(results[1], starts), per_start(results[0], starts)
        ref_parts = per_start(refs, starts)
        figures = []
        for s in starts:
            cx, depth, _ = summary(mean_parts[s], ref_parts[s], args.runs)
            hcx, hdepth, _ = summary(heuristic_parts[s], ref_parts[s], args.runs)
            figures.append(f"{s}: mean cx {cx:.3f} depth {depth:.3f} vs heuristic cx {hcx:.3f} depth {hdepth:.3f}")
        gave_up = sum(c["gave_up"] for c in results[1])
        gave_ups = sum(sum(c["gave_up"] for c in r) for r in results)
        state["history"].append({"generation": g, "mean": mean.tolist(), "delta": losses[1] - losses[0]})
        state["generation"] = g + 1
        write_json(path, state)
        log(f"gen {g:4d} loss mean {losses[1]:+.4f} heuristic {losses[0]:+.4f} (delta {losses[1] - losses[0]:+.4f}) "
            f"best member {losses[2:].min():+.4f} | {' | '.join(figures)} | gave up {gave_up} "
            f"(population {gave_ups}) sigma {sigma:.4f}")
    return state


def bench_cases():
    return [(name, *circuits.DEVICES[dev], cx) for name, dev, cx in circuits.benchmark_set()]


def measure(table, cases, refs, seeds, runs=16, jobs=1):
    """Per-case (CX ratio, depth ratio) averaged in log over seeds, plus summary."""
    per_seed = [route_tables([table], cases, runs, seed, jobs)[0] for seed in seeds]
    cx = np.array([[math.log(r["n_cnots"] / ref[0]) if r["gave_up"] < runs else 1.0
                    for r, ref in zip(res, refs)] for res in per_seed])
    depth = np.array([[math.log(r["layers"] / ref[1]) if r["gave_up"] < runs else 1.0
                       for r, ref in zip(res, refs)] for res in per_seed])
    gave_up = sum(r["gave_up"] for res in per_seed for r in res)
    return {"cx": np.exp(cx.mean(axis=0)).tolist(), "depth": np.exp(depth.mean(axis=0)).tolist(),
            "cx_geomean": float(np.exp(cx.mean())), "depth_geomean": float(np.exp(depth.mean())), "gave_up": gave_up}


def ship(args, log):
    state = read_json(state_path(args))
    if state is None:
        raise SystemExit("no training state: train first")
    starts = STARTS[args.start]
    snapshots = [h["mean"] for h in state["history"][::args.snapshot_every]] + [state["mean"]]
    val_cases = start_cases(rp.training_cases(circuits.heavy_hex_127(), seed=args.seed + 1000), args.start,
                            RUNS_DIR / "sabre_layouts_val.json")
    val_refs = sabre_references(val_cases, RUNS_DIR / "sabre_val.json")
    val_seeds = (args.seed + 5001, args.seed + 5002)
    heuristic = rp.build_table(heuristic_theta(1), 1)
    scored = []
    for i, theta in enumerate(snapshots):
        table = rp.build_table(np.array(theta), args.units)
        m = measure(table, val_cases, val_refs, val_seeds, jobs=args.jobs)
        scored.append((CX_WEIGHT * math.log(m["cx_geomean"]) + (1 - CX_WEIGHT) * math.log(m["depth_geomean"])
                       + (1.0 if m["gave_up"] else 0.0), i))
        log(f"validation snapshot {i}: cx {m['cx_geomean']:.4f} depth {m['depth_geomean']:.4f} gave up {m['gave_up']}")
    h = measure(heuristic, val_cases, val_refs, val_seeds, jobs=args.jobs)
    log(f"validation heuristic: cx {h['cx_geomean']:.4f} depth {h['depth_geomean']:.4f} gave up {h['gave_up']}")
    best = np.array(snapshots[min(scored)[1]])
    candidate = rp.build_table(best, args.units)

    shipped = np.fromfile(MODEL, dtype="<f4")
    case_parts, ref_parts = per_start(val_cases, starts), per_start(val_refs, starts)
    new, old = {}, {}
    log("validation, best of 16 runs, geometric mean over seeds %s, ratios to SABRE (16 trials):" % (GATE_SEEDS,))
    for s in starts:
        new[s] = measure(candidate, case_parts[s], ref_parts[s], GATE_SEEDS, jobs=args.jobs)
        old[s] = measure(shipped, case_parts[s], ref_parts[s], GATE_SEEDS, jobs=args.jobs)
        log(f"| {s} layout | CX shipped {old[s]['cx_geomean']:.3f} | CX new {new[s]['cx_geomean']:.3f} | depth shipped "
            f"{old[s]['depth_geomean']:.3f} | depth new {new[s]['depth_geomean']:.3f} |  gave up: shipped "
            f"{old[s]['gave_up']}, new {new[s]['gave_up']}")
    figures = [(new[s]["cx_geomean"], new[s]["depth_geomean"], old[s]["cx_geomean"], old[s]["depth_geomean"])
               for s in starts]
    ok = (all(new[s]["gave_up"] == 0 for s in starts)
          and all(ncx <= ocx and ndepth <= odepth for ncx, ndepth, ocx, odepth in figures)
          and any((ncx, ndepth) != (ocx, odepth) for ncx, ndepth, ocx, odepth in figures))
    if not ok:
        log("not shipped: the candidate is not better on validation from every start")
        return
    candidate.tofile(MODEL)
    w, b = rp.units_of(best, args.units)  # with the front unit when there is one
    catalog = routing_catalog.load()
    entry = catalog["routing"]
    origin = "the shipped table" if args.init == "shipped" else "the look-ahead heuristic"
    where = "from the trivial layout and from SabreLayout's" if "sabre" in starts else "from the trivial layout"
    entry["kind"] = (f"trained: {len(b)} ReLU units per slot ({args.units} trained, the last one the front unit "
                     f"when present), score = sum_k ReLU(W[k] . signs + B[k]); evolution strategies from {origin} "
                     f"against the real router, {where}")
    command = f"python3 training/train_routing.py --units {args.units} --seed {args.seed}"
    if (args.start, args.init) != ("trivial", "heuristic"):
        command += f" --start {args.start} --init {args.init}"
    entry["made_by"] = {"command": f"{command} --generations {state['generation']} (then --ship)"}
    entry["parameters"] = {"unit_weights": np.round(w, 6).tolist(), "unit_biases": np.round(b, 6).tolist(),
                           "generations": state["generation"]}
    entry["sha256"] = hashlib.sha256(MODEL.read_bytes()).hexdigest()
    entry["figures"]["held_out"] = ("validation circuits: vestrel_train/routing_policy.training_cases, seed + 1000 "
                                    "(held-out figures: bench/routing/bench_routing.py)")
    more = {"seeds": list(GATE_SEEDS)}
    for s in starts:
        prefix = "" if s == "trivial" else f"{s}_layout_"
        more.update({f"{prefix}cx_over_sabre_geomean": round(new[s]["cx_geomean"], 3),
                     f"{prefix}cx_depth_over_sabre_geomean": round(new[s]["depth_geomean"], 3),
                     f"{prefix}previous_cx_over_sabre_geomean": round(old[s]["cx_geomean"], 3),
                     f"{prefix}previous_cx_depth_over_sabre_geomean": round(old[s]["depth_geomean"], 3)})
    entry["figures"]["more"].update(more)
    routing_catalog.save(catalog)
    log(f"shipped {MODEL} (sha256 {entry['sha256'][:16]})")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seed", type=int, default=0)
    parser.add_argument("--units", type=int, default=3)
    parser.add_argument("--generations", type=int, default=200)
    parser.add_argument("--pairs", type=int, default=8, help="antithetic pairs per generation")
    parser.add_argument("--runs", type=int, default=16, help="runs per circuit (best of)")
    parser.add_argument("--sigma", type=float, default=0.05)
    parser.add_argument("--sigma-min", type=float, default=0.01)
    parser.add_argument("--sigma-decay", type=float, default=0.995)
    parser.add_argument("--lr", type=float, default=0.5)
    parser.add_argument("--snapshot-every", type=int, default=5)
    parser.add_argument("--start", choices=sorted(STARTS), default="trivial",
                        help="start layouts of each circuit: trivial, or both trivial and SabreLayout's")
    parser.add_argument("--init", choices=("heuristic", "shipped"), default="heuristic",
                        help="the mean's start: the look-ahead heuristic or the shipped table's units")
    parser.add_argument("--jobs", type=int, default=1, help="router processes (one thread each)")
    parser.add_argument("--eval-only", action="store_true")
    parser.add_argument("--ship", action="store_true")
    args = parser.parse_args()
    log = RunLog(RUNS_DIR / "train.log")
    if args.eval_only:
        cases = bench_cases()
        refs = sabre_references(cases, RUNS_DIR / "sabre_bench.json")
        for label, table in (("shipped", np.fromfile(MODEL, dtype="<f4")),
                             ("heuristic", rp.build_table(heuristic_theta(1), 1))):
            m = measure(table, cases, refs, BENCH_SEEDS, jobs=args.jobs)
            log(f"{label}: cx/sabre {m['cx_geomean']:.4f} depth/sabre {m['depth_geomean']:.4f} gave up {m['gave_up']}")
    elif args.ship:
        ship(args, log)
    else:
        train(args, log)


if __name__ == "__main__":
    main()
