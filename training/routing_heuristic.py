"""Builds the routing policy table (models/routing/policy.f32) from a look-ahead heuristic,
and tunes the heuristic's weights against qiskit's SabreSwap.

The network sees, for each of 16 candidate SWAP slots c and 8 look-ahead generations g,
only the sign x[c,g] of the distance the SWAP removes from generation g's operations.
The table encodes, for every slot c, with hidden unit 16 * c,

    out[c] = ReLU(sum_g w[g] * x[c,g])

(the other hidden units are unused: zero weights). Two properties make it sound:

- w[0] = 1 outweighs all later generations together, so a SWAP that brings the front
  layer closer always beats one that does not; each such step lowers the front's total
  distance, and the look-ahead only orders SWAPs of equal front gain. With heavier
  look-ahead the policy trades front distance for later gains and cycles (in a first
  search every run of such tables gave up).
- The clamp at zero: an empty slot (no candidate) sees all-zero input and scores 0, so a
  real candidate never scores below it and a step never wastes itself on an empty slot
  (ties go to the lowest slot, and the shuffled candidates fill the low slots). When no
  candidate scores above 0 the choice is uniform among the candidates. A small bonus for
  positive look-ahead signs was tried and dropped: it lets a SWAP that worsens the front
  beat a neutral one, and the next step undoes it, a two-step cycle.

It is the starting point of the trained table (training/train_routing.py), which is what
ships in models/routing/policy.f32 now.

Usage (from the repository root):
    python3 training/routing_heuristic.py                 # writes training/runs/routing/heuristic.f32
    python3 training/routing_heuristic.py --tune          # grid search, prints ratios
The tuning mode needs the evaluation tool:
    cmake -S . -B build/tools -G Ninja -DVESTREL_BUILD_TOOLS=ON -DVESTREL_BUILD_MODULE=OFF \\
          -DCMAKE_BUILD_TYPE=Release && cmake --build build/tools --target routing_policy_eval
Deterministic: the table is a pure function of the weights below; tuning circuits, qiskit
and our router are seeded (SEED).
"""
import argparse
import itertools
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import time

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "bench" / "routing"))
import circuits  # noqa: E402

INPUTS, HIDDEN, OUTPUTS, GENS = 128, 256, 16, 8
TABLE_SIZE = INPUTS * HIDDEN + HIDDEN + HIDDEN * OUTPUTS + OUTPUTS  # 37,136
SEED = 20240611

# The shipped look-ahead: generations 1..7 weigh TOTAL together, decaying by DECAY
# (chosen with --tune; figures in training/README.md).
TOTAL, DECAY = 0.5, 0.3


def build_table(weights):
    """The policy table as little-endian float32, laid out W1, b1, W2, b2."""
    w1 = np.zeros((INPUTS, HIDDEN), dtype=np.float32)
    b1 = np.zeros(HIDDEN, dtype=np.float32)
    w2 = np.zeros((HIDDEN, OUTPUTS), dtype=np.float32)
    b2 = np.zeros(OUTPUTS, dtype=np.float32)
    for c in range(OUTPUTS):
        for g in range(GENS):
            w1[c * GENS + g, c * 16] = weights[g]
        w2[c * 16, c] = 1.0
    table = np.concatenate([w1.ravel(), b1, w2.ravel(), b2]).astype("<f4")
    assert table.size == TABLE_SIZE
    return table


def write_table(path, weights):
    path = pathlib.Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    build_table(weights).tofile(path)


# ---- evaluation -------------------------------------------------------------------------

def evaluate_ours(tool, table_path, device, cases, runs, seed=SEED):
    """Best of `runs` runs per circuit through the real core (the evaluation tool)."""
    n, coupling = circuits.DEVICES[device]
    request = {"num_qubits": n, "coupling": coupling, "dists": circuits.distances(n, coupling),
               "circuits": [[[0, a, b] for a, b in cx] for _, cx in cases], "runs": runs, "seed": seed,
               "metrics": ["n_cnots", "layers"]}
    out = subprocess.run([tool, str(table_path)], input=json.dumps(request), capture_output=True, text=True,
                         check=True)
    return json.loads(out.stdout)


def evaluate_sabre(device, cases, trials, seed=SEED):
    from qiskit import QuantumCircuit
    from qiskit.transpiler import CouplingMap, PassManager
    from qiskit.transpiler.passes import SabreSwap

    n, coupling = circuits.DEVICES[device]
    cmap = CouplingMap(coupling)
    cmap.make_symmetric()
    results = []
    for _, cx in cases:
        qc = QuantumCircuit(n)
        for a, b in cx:
            qc.cx(a, b)
        pm = PassManager([SabreSwap(cmap, heuristic="decay", seed=seed, trials=trials)])
        start = time.perf_counter()
        routed = pm.run(qc)
        seconds = time.perf_counter() - start
        results.append(sabre_metrics(routed, seconds))
    return results


def sabre_metrics(routed, seconds):
    """CX count and CX depth with every SWAP counted as three CX."""
    from qiskit import QuantumCircuit
    flat = QuantumCircuit(routed.num_qubits)
    for inst in routed.data:
        q = [routed.find_bit(b).index for b in inst.qubits]
        if inst.operation.name == "swap":
            flat.cx(q[0], q[1]); flat.cx(q[1], q[0]); flat.cx(q[0], q[1])
        elif inst.operation.name == "cx":
            flat.cx(q[0], q[1])
    return {"n_cnots": flat.size(), "layers": flat.depth(), "seconds": seconds}


def tune(args):
    tool = str(ROOT / "build" / "tools" / "routing_policy_eval")
    by_device = {}
    for name, device, cx in circuits.benchmark_set():
        by_device.setdefault(device, []).append((name, cx))
    reference = {}
    for device, dev_cases in by_device.items():
        for (name, _), r in zip(dev_cases, evaluate_sabre(device, dev_cases, args.runs)):
            reference[name] = r
    grid = list(itertools.product((0.3, 0.5, 0.7, 0.9, 0.99), (0.3, 0.5, 0.7, 0.85, 1.0)))
    gmean = lambda xs: float(np.exp(np.mean(np.log(xs)))) if xs else float("nan")  # noqa: E731
    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        for total, r in grid:
            path = pathlib.Path(tmp) / "t.f32"
            write_table(path, lookahead_weights(total, r))
            ratios_cx, ratios_depth, failed = [], [], 0
            for seed in (SEED, SEED + 1):
                for device, dev_cases in by_device.items():
                    results = evaluate_ours(tool, path, device, dev_cases, args.runs, seed)
                    for (name, _), res in zip(dev_cases, results):
                        if not res["routed"]:
                            failed += 1
                            continue
                        ratios_cx.append(res["n_cnots"] / reference[name]["n_cnots"])
                        ratios_depth.append(res["layers"] / reference[name]["layers"])
            rows.append((gmean(ratios_cx), gmean(ratios_depth), total, r, failed))
            print(f"total={total:<5} decay={r:<5} failed={failed} cx/sabre={rows[-1][0]:.3f} "
                  f"depth/sabre={rows[-1][1]:.3f}", flush=True)
    best = min(rows)
    print(f"best: total={best[2]} decay={best[3]} cx/sabre={best[0]:.3f} depth/sabre={best[1]:.3f}")


def lookahead_weights(total, r):
    """w[0] = 1, then a geometric decay by r over generations 1..7 summing to `total`."""
    scale = total / sum(r ** (g - 1) for g in range(1, GENS))
    return [1.0] + [scale * r ** (g - 1) for g in range(1, GENS)]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", default=str(ROOT / "training" / "runs" / "routing" / "heuristic.f32"))
    parser.add_argument("--tune", action="store_true")
    parser.add_argument("--runs", type=int, default=16, help="runs (and SABRE trials) per circuit when tuning")
    args = parser.parse_args()
    if args.tune:
        tune(args)
    else:
        weights = lookahead_weights(TOTAL, DECAY)
        write_table(args.out, weights)
        print(f"wrote {args.out} ({TABLE_SIZE} floats), weights {[round(w, 6) for w in weights]}")


if __name__ == "__main__":
    main()
