"""Count the fresh uniformly random Cliffords that the installed product's run(10) leaves
unsolved, and keep them.

Instances come in chunks of CHUNK from tableau.random_cliffords(n, CHUNK, BASE_SEED + k),
chunk k = 0, 1, ...; BASE_SEED lies far from every seed used to train, select or evaluate
a model. A call is unsolved when run raises RuntimeError. Every solved result of one chunk
in --check-every (1: all) is replayed on a qiskit Clifford (independent of the service) to
check that it gives the identity.

Since run tries rescue rollouts when every rollout failed (src/rollout/rescue.h), the files
kept in training/clifford/unsolved/ come from the product before that rescue: they hold the
inputs on which run(10)'s plain rollouts were trapped, which a fine-tune can still label.

  python3 training/clifford/unsolved.py vec_ft_9qY2_v1 --instances 100000 --jobs 2 \
      --out training/clifford/unsolved/vec_ft_9qY2_v1.npz
"""
from __future__ import annotations

import argparse
import os
import sys
import time
from multiprocessing import Pool

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from clifford import tableau as tb  # noqa: E402

BASE_SEED = 48_000_000
CHUNK = 1000
RUNS = 10

_service = None


def _init(model):
    global _service
    import vestrel_catalog as vc
    import vestrel_native as vn
    _service = vn.CliffordSynthesis(**vc.clifford_args([model]))


def _replay_ok(cells, circuit):
    """The gates, applied in order as column operations, reduce the tableau to the identity:
    checked as composing the qiskit Clifford of the input with the circuit."""
    from qiskit import QuantumCircuit
    from qiskit.quantum_info import Clifford
    n = len(cells)
    qc = QuantumCircuit(n)
    for name, (a, b), _ in circuit:
        if name == "cx":
            qc.cx(a, b)
        else:
            getattr(qc, name)(a)
    out = tb.to_qiskit(cells).compose(Clifford(qc))
    return bool(tb.is_identity(tb.from_qiskit(out)))


def _chunk(args):
    model, n, k, check = args
    cells = tb.random_cliffords(n, CHUNK, seed=BASE_SEED + k)
    bad, cx, wrong = [], [], 0
    for i, t in enumerate(cells):
        try:
            circ = _service.run(model, RUNS, [int(c) for c in t.reshape(-1)])
        except RuntimeError:
            bad.append(i)
            continue
        cx.append(sum(1 for g in circ if g[0] == "cx"))
        if check and not _replay_ok(t, circ):
            wrong += 1
    return k, cells[bad].astype(np.uint8), np.array(bad, np.int64), float(np.sum(cx)), len(cx), wrong


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("model")
    ap.add_argument("--instances", type=int, default=1000)
    ap.add_argument("--jobs", type=int, default=1)
    ap.add_argument("--first-chunk", type=int, default=0)
    ap.add_argument("--check-every", type=int, default=20,
                    help="replay every result of one chunk in this many on qiskit (0: never)")
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    import vestrel_catalog as vc
    n = int(vc.clifford_args([args.model])["model_info"][0]["qubits"])
    chunks = range(args.first_chunk, args.first_chunk + (args.instances + CHUNK - 1) // CHUNK)
    work = [(args.model, n, k, args.check_every > 0 and k % args.check_every == 0) for k in chunks]
    t0 = time.time()
    cells, where, total_cx, solved, wrong = [], [], 0.0, 0, 0
    with Pool(args.jobs, initializer=_init, initargs=(args.model,)) as pool:
        for done, (k, c, idx, scx, ns, w) in enumerate(pool.imap_unordered(_chunk, work), 1):
            cells.append(c)
            where += [(k, int(i)) for i in idx]
            total_cx += scx
            solved += ns
            wrong += w
            print(f"{args.model}: {done * CHUNK} done, {len(where)} unsolved, "
                  f"{wrong} wrong, {time.time() - t0:.0f} s", flush=True)
            np.savez(args.out, cells=np.concatenate(cells) if cells else np.zeros((0, n, n), np.uint8),
                     where=np.array(where, np.int64).reshape(-1, 2), base_seed=BASE_SEED,
                     chunk=CHUNK, instances=done * CHUNK, solved=solved, mean_cx=total_cx / max(solved, 1),
                     wrong=wrong)
    print(f"{args.model}: {len(where)} unsolved of {solved + len(where)}, mean cx {total_cx / max(solved, 1):.3f}, "
          f"wrong {wrong}, {time.time() - t0:.0f} s")


if __name__ == "__main__":
    main()
