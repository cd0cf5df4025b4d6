"""Routing benchmark: this router (vestrel_native.CircuitRouting.route) against qiskit's
SabreSwap, side by side in one process, on the same CX circuits from the trivial initial
layout, with as many runs as SABRE has trials.

    python3 bench/routing/bench_routing.py [--set heldout|insample] [--trials 16] [--repeat 3] [--quick]

--set heldout (the default) is the held-out set of real circuits (heldout.py, never used
to tune or select a table); --set insample is the small synthetic set of circuits.py, on
which the earlier tables were tuned and selected: its figures are in-sample.
Figures are summarised per size class of the input's CX count (< 1k, 1k-10k, >= 10k).

Prints, per circuit, the CX count and CX depth (a SWAP counted as three CX) and the time
per trial, each as the ratio ours / SABRE (below 1 is better for us), with the CX counts
beside. Time is measured twice: process CPU time (all threads of both routers count; robust
when other work shares the machine) and wall time; each is the best of --repeat calls. Our router keeps the best of its runs by (n_cnots, layers); SABRE keeps its
best trial by its own rule. Circuits and SABRE's seed are fixed; our runs are seeded from
the operating system, as in production.
"""
import argparse
import json
import math
import os
import pathlib
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import circuits  # noqa: E402
import heldout  # noqa: E402

import vestrel_native as vn  # noqa: E402

COST = {0: 1, 1: 3, 2: 1, 3: 3, 4: 2}


def our_metrics(routed, n):
    """CX count and CX depth of a routed list in the module's shape."""
    layer = [-1] * n
    count = 0
    depth = 0
    for code, (a, b) in routed:
        for _ in range(COST.get(code, 3 if code >= 10 else 0)):
            d = max(layer[a], layer[b]) + 1
            layer[a] = layer[b] = d
            depth = max(depth, d + 1)
            count += 1
    return count, depth


def timed(call, repeat):
    """(result of the last call, best CPU seconds, best wall seconds)."""
    cpu = wall = float("inf")
    for _ in range(repeat):
        c0, w0 = time.process_time(), time.perf_counter()
        result = call()
        cpu = min(cpu, time.process_time() - c0)
        wall = min(wall, time.perf_counter() - w0)
    return result, cpu, wall


def run_ours(n, coupling, dists, cx, trials, repeat):
    router = vn.CircuitRouting()
    circuit = [(0, (a, b)) for a, b in cx]
    (routed, _), cpu, wall = timed(
        lambda: router.route(circuit, trials, coupling, dists, {}, ["n_cnots", "layers"], n), repeat)
    count, depth = our_metrics(routed, n)
    return count, depth, cpu / trials, wall / trials


def run_sabre(n, coupling, cx, trials, repeat, seed=11):
    from qiskit import QuantumCircuit
    from qiskit.transpiler import CouplingMap, PassManager
    from qiskit.transpiler.passes import SabreSwap

    cmap = CouplingMap(coupling)
    cmap.make_symmetric()
    qc = QuantumCircuit(n)
    for a, b in cx:
        qc.cx(a, b)
    routed, cpu, wall = timed(
        lambda: PassManager([SabreSwap(cmap, heuristic="decay", seed=seed, trials=trials)]).run(qc), repeat)
    count, depth = circuits.sabre_cx_metrics(routed, n)
    return count, depth, cpu / trials, wall / trials


SIZE_CLASSES = ("<1k CX", "1k-10k CX", ">=10k CX")


def size_class_of(cx_count):
    return SIZE_CLASSES[0] if cx_count < 1000 else SIZE_CLASSES[1] if cx_count < 10000 else SIZE_CLASSES[2]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--trials", type=int, default=16)
    parser.add_argument("--repeat", type=int, default=3, help="timing: best of this many calls")
    parser.add_argument("--set", choices=("heldout", "insample"), default="heldout")
    parser.add_argument("--quick", action="store_true", help="skip the 127-qubit device")
    parser.add_argument("--max-cx", type=int, help="skip circuits with more CX than this")
    parser.add_argument("--devices", nargs="*", help="only these devices (e.g. heavyhex27 heavyhex127)")
    parser.add_argument("--json", help="also write the figures per circuit to this JSON file")
    args = parser.parse_args()

    import qiskit
    cases, devices = ((heldout.heldout_set(), heldout.DEVICES) if args.set == "heldout"
                      else (circuits.benchmark_set(), circuits.DEVICES))
    print(f"{args.set} set (" + ("held out: never used to tune or select" if args.set == "heldout" else
                                 "IN-SAMPLE: the earlier tables were tuned and selected on it") + ")")
    print(f"qiskit {qiskit.__version__}, {len(os.sched_getaffinity(0))} CPUs, {args.trials} trials/runs per circuit, "
          f"time = best of {args.repeat} calls / trials\n")
    header = (f"| {'circuit':<16} | {'device':<11} | {'CX ours':>7} | {'CX sabre':>8} | {'CX ratio':>8} | "
              f"{'depth ratio':>11} | {'CPU/trial ratio':>15} | {'wall/trial ratio':>16} |")
    print(header)
    print("|" + "|".join("-" * (len(c)) for c in header.split("|")[1:-1]) + "|")
    ratios = {"cx": [], "depth": [], "cpu": [], "wall": []}
    by_class = {}
    rows = []
    for name, device, cx in cases:
        n, coupling = devices[device]
        if (args.quick and n > 27) or (args.devices and device not in args.devices):
            continue
        if args.max_cx is not None and len(cx) > args.max_cx:
            continue
        dists = circuits.distances(n, coupling)
        ours = run_ours(n, coupling, dists, cx, args.trials, args.repeat)
        peer = run_sabre(n, coupling, cx, args.trials, args.repeat)
        r = [o / p for o, p in zip(ours, peer)]
        size_class = size_class_of(len(cx))
        for key, value in zip(ratios, r):
            ratios[key].append(value)
            by_class.setdefault(size_class, {k: [] for k in ratios})[key].append(value)
        rows.append({"circuit": name, "device": device, "qubits": n, "input_cx": len(cx), "class": size_class,
                     "ours": dict(zip(("cx", "depth", "cpu_s", "wall_s"), ours)),
                     "peer": dict(zip(("cx", "depth", "cpu_s", "wall_s"), peer))})
        print(f"| {name:<16} | {device:<11} | {ours[0]:>7} | {peer[0]:>8} | {r[0]:>8.3f} | {r[1]:>11.3f} | "
              f"{r[2]:>15.3f} | {r[3]:>16.3f} |", flush=True)
    print("\ngeometric means ours/sabre:")
    for label, values in [(c, by_class[c]) for c in SIZE_CLASSES if c in by_class] + [("all", ratios)]:
        g = {k: math.exp(sum(map(math.log, v)) / len(v)) for k, v in values.items()}
        print(f"  {label:<10} ({len(values['cx']):>2} circuits): CX {g['cx']:.3f}, depth {g['depth']:.3f}, "
              f"CPU per trial {g['cpu']:.3f} (worst {max(values['cpu']):.3f}), wall per trial {g['wall']:.3f}")
    if args.json:
        pathlib.Path(args.json).write_text(json.dumps(rows, indent=1))


if __name__ == "__main__":
    main()
