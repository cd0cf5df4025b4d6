"""How far one step of lookahead over the peeling teacher gets below the teacher itself: a
greedy rollout that, in every state, takes an action of least (CX, gates) when the teacher
finishes after it (the `--lookahead` labels of train_plain.py, followed instead of learned).

    python3 training/clifford/lookahead_greedy.py --model mc_ft_5qL_v1 --instances 100

The teacher solved again from the next state is not always as good as the rest of its first
solution, so some rollouts walk in cycles; they are stopped after --max-steps and left out of
both means (the teacher's mean is given on the same finished instances).
"""
from __future__ import annotations

import argparse
import os
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from clifford import tableau as tb  # noqa: E402
from clifford import teacher  # noqa: E402
from clifford.topology import BY_NAME  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--model", required=True)
    ap.add_argument("--instances", type=int, default=100)
    ap.add_argument("--width", type=int, default=4, help="teacher beam for the action values")
    ap.add_argument("--max-steps", type=int, default=200)
    args = ap.parse_args()
    model = BY_NAME[args.model]
    gates = model.gates()
    # The held-out seed of evaluate.py, so the teacher figure matches the catalogue's.
    cells = tb.random_cliffords(model.n, args.instances, seed=20000 + model.n)
    _, teacher_cx, _, _, _ = teacher.solve(model, cells, 16)
    state = cells.copy()
    cx = np.zeros(len(cells), np.int64)
    alive = ~tb.is_identity(state)
    t0 = time.time()
    for _ in range(args.max_steps):
        if not alive.any():
            break
        idx = np.flatnonzero(alive)
        values = teacher.action_values(model, state[idx], args.width)
        best = teacher.value_key(values).argmin(axis=1)
        for j, g in zip(idx, best):
            tb.apply_on_columns(state[j:j + 1], gates[g])
            cx[j] += gates[g][0] == "cx"
        alive = ~tb.is_identity(state)
    done = ~alive
    print(f"{model.name}: {done.sum()} of {len(cells)} finished within {args.max_steps} steps; "
          f"on those, lookahead greedy {cx[done].mean():.2f} CX, teacher (beam 16) "
          f"{teacher_cx[done].mean():.2f}; all instances, teacher {teacher_cx.mean():.2f} "
          f"({time.time() - t0:.0f}s)")


if __name__ == "__main__":
    main()
