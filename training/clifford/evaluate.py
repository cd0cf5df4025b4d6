"""Held-out evaluation of a Clifford model file, side by side with the peers, and shipping.

    python3 training/clifford/evaluate.py --model vec_4qL_v1 --weights W.safetensors \
        [--instances 500] [--ship]
Instances: uniformly random Cliffords (seed 20_000, never used in training). Each is
synthesized with the best of 10 rollouts, as run(num_runs=10) does; the rollout is the
service's own code (vestrel_native) when it is installed with this model, else the
reference rollout of rollout.py. Peers on the same instances: the peeling teacher (beam 16),
Qiskit's greedy synthesis routed and optimised onto the tree, and, for 3 qubits, the exact
optimum. --ship copies the file into models/clifford-ai-models/ and records the figures in
models/catalog.json, only when every instance was solved.
"""
from __future__ import annotations

import argparse
import json
import os
import shutil
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from clifford import catalog  # noqa: E402
from clifford import tableau as tb  # noqa: E402
from clifford import teacher  # noqa: E402
from clifford.net import clifford_net, load  # noqa: E402
from clifford.rollout import Policy, best_of_runs, metrics_key  # noqa: E402
from clifford.topology import BY_NAME  # noqa: E402
from vestrel_train.tools import BUILD as TOOLS_BUILD  # noqa: E402

EVAL_SEED = 20_000
SELECT_SEED = 30_000  # a set for choosing among candidate files, never the shipping set


# In the tools build, which VESTREL_TOOLS_BUILD may move (vestrel_train/tools.py).
EVAL_TOOL = str(TOOLS_BUILD / "training" / "clifford" / "clifford_eval")


def native_run(service, model_name, weights, instances_path, runs=10, seed=EVAL_SEED):
    """run(num_runs=runs) of the real service (built with -DVESTREL_BUILD_TOOLS=ON) on the
    weight file, per instance: (solved, (cx_depth, cx, depth, gates), microseconds, work), work
    being the (batches, rows) the network evaluated in the call (None where the tool does not
    count them: Pauli networks)."""
    import subprocess
    import tempfile
    if not os.path.exists(EVAL_TOOL):
        return None
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "out.txt")
        subprocess.run([EVAL_TOOL, service, catalog.CATALOG, model_name, weights, instances_path,
                        str(runs), str(seed), out], check=True)
        rows = [list(map(int, line.split())) for line in open(out)]
    return [(r[0] == 1, tuple(r[1:5]), r[5], (r[6], r[7]) if len(r) > 7 else None) for r in rows]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--model", required=True)
    ap.add_argument("--weights", required=True)
    ap.add_argument("--instances", type=int, default=500)
    ap.add_argument("--ship", action="store_true")
    ap.add_argument("--no-peer", action="store_true")
    ap.add_argument("--service-only", action="store_true",
                    help="skip the reference rollout (slow for 7-9 qubits); needs clifford_eval")
    ap.add_argument("--select", action="store_true",
                    help="measure the service alone on the selection set (seed 30000 + n), to "
                         "choose among candidate files without looking at the shipping set")
    ap.add_argument("--table", help="the exact 3-qubit table (bfs3.py) for the optimum; default "
                    "training/runs/bfs3.npz")
    ap.add_argument("--record", action="store_true",
                    help="print the catalogue's figures record as the last line (JSON)")
    args = ap.parse_args()
    if args.select:
        if args.ship:
            ap.error("--select measures the selection set, which is not shipped on")
        args.service_only = args.no_peer = True
    import torch
    torch.set_num_threads(1)
    model = BY_NAME[args.model]
    n = model.n
    net = load(clifford_net(n, model.hidden, model.outputs()), args.weights).eval()
    policy = Policy(model, net)
    seed = (SELECT_SEED if args.select else EVAL_SEED) + n
    cells = tb.random_cliffords(n, args.instances, seed=seed)
    t0 = time.time()
    if args.service_only:
        best, circuits = [None] * len(cells), [None] * len(cells)
    else:
        best, circuits = best_of_runs(policy, cells, np.random.default_rng(EVAL_SEED), runs=10)
    elapsed = time.time() - t0
    rollout_kind = "reference"
    import tempfile
    with tempfile.TemporaryDirectory() as tmp:
        inst = os.path.join(tmp, "in.bin")
        cells.astype(np.uint8).tofile(inst)
        native = native_run("clifford", model.name, args.weights, inst)
    if native is None and args.service_only:
        print("clifford_eval is not built")
        return 1
    if native is not None:
        rollout_kind = "service"
    if native is not None and not args.service_only:
        ref_solved = float(np.mean([b is not None for b in best]))
        ref_cx = float(np.mean([b[1] for b in best if b is not None])) if any(best) else None
        print(f"reference rollout: success {ref_solved:.3f}, mean CX {ref_cx}")
    if native is not None:
        best = [k if ok else None for ok, k, *_ in native]
        micros = [us for _, _, us, _ in native]
        rows = [w[1] for *_, w in native if w is not None]
    solved = [b is not None for b in best]
    keys = [b for b in best if b is not None]
    fig = {
        "eval_instances": args.instances,
        "eval_seed": seed,
        "runs": 10,
        "success": float(np.mean(solved)),
        "mean_cx": round(float(np.mean([k[1] for k in keys])), 3) if keys else None,
        "mean_cx_depth": round(float(np.mean([k[0] for k in keys])), 3) if keys else None,
        "mean_depth": round(float(np.mean([k[2] for k in keys])), 3) if keys else None,
        "mean_gates": round(float(np.mean([k[3] for k in keys])), 3) if keys else None,
        "rollout": rollout_kind,
    }
    if rollout_kind == "service":
        fig["run10_mean_ms"] = round(float(np.mean(micros)) / 1000, 3)
    if args.select:
        if rollout_kind == "service" and rows:
            # Network evaluations per call: the time without the noise of other processes.
            fig["run10_mean_rows"] = round(float(np.mean(rows)), 2)
        fig["unsolved"] = [i for i, ok in enumerate(solved) if not ok]
        print(json.dumps(fig))
        return 0
    # Every reference circuit must reduce its tableau to the identity.
    for c0, circ in zip(cells, circuits):
        if circ is None:
            continue
        t = c0.copy()
        for op in circ:
            tb.apply_on_columns(t, op)
        assert tb.is_identity(t), "a circuit does not reduce its tableau"
    ok, tcx, _, _, _ = teacher.solve(model, cells, 16)
    fig["teacher_mean_cx"] = round(float(tcx[ok].mean()), 3)
    if n == 3:
        from clifford.bfs3 import ExactTable
        path = args.table or os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                          "runs", "bfs3.npz")
        if os.path.exists(path):
            cx, _ = ExactTable(path).lookup(tb.encode36(cells))
            fig["optimum_mean_cx"] = round(float(cx.mean()), 3)
    if not args.no_peer:
        from vestrel_train.tools import peers
        peer = [peers().clifford_greedy_routed(tb.to_qiskit(c), model.edges) for c in cells[:min(200, len(cells))]]
        fig["peer_mean_cx"] = round(float(np.mean(peer)), 3)
        fig["peer_instances"] = len(peer)
        ours = [k[1] for k in best[:len(peer)] if k is not None]
        fig["cx_ratio_vs_peer"] = round(float(np.mean(ours) / np.mean(peer)), 3)
    print(json.dumps(fig, indent=1), f"({elapsed:.0f}s for the rollouts)")
    if args.record and not args.ship:
        print(json.dumps(catalog.record("clifford", n, fig)))
    if args.ship:
        if fig["success"] < 1.0:
            print("not shipped: some instances were not solved")
            return 1
        rec = catalog.record("clifford", n, fig)
        shipped = catalog.load()["clifford"]["files"][model.name + ".safetensors"]
        old = shipped.get("figures") or {}
        if shipped.get("trained") and old.get("held_out_seed") == rec["held_out_seed"] and \
                old.get("instances") == rec["instances"] and \
                (old.get("success") or 0) >= 1.0 and (old.get("mean_cx") or 1e9) <= rec["mean_cx"]:
            print(f"not shipped: the shipped file has mean CX {old['mean_cx']}")
            return 1
        dest = os.path.join(catalog.ROOT, "models", "clifford-ai-models",
                            model.name + ".safetensors")
        os.makedirs(os.path.dirname(dest), exist_ok=True)
        shutil.copyfile(args.weights, dest)
        catalog.set_figures(model.name, "clifford", rec, trained=True)
        print("shipped", dest)
        if args.record:
            print(json.dumps(rec))
    return 0


if __name__ == "__main__":
    _ = metrics_key
    sys.exit(main())
