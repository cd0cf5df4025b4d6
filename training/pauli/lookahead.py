"""How much a stronger teacher could give: the Markov teacher improved by one step of lookahead
(at every state, the action whose completion by the teacher needs the fewest CX; ties keep the
teacher's own action, so it never does worse and cannot loop), against the teacher itself, on
a validation set (fresh seeds, 40_000 + n).

    python3 training/pauli/lookahead.py --model pauli_network_4q_L_4 [--instances 30]
"""
from __future__ import annotations

import argparse
import os
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from clifford.topology import BY_NAME  # noqa: E402
from pauli.network import PauliNetwork  # noqa: E402
from pauli.train import DISTRIBUTIONS, Setup, instances  # noqa: E402

VALIDATION_SEED = 40_000


def cx_of(ops):
    return sum(o[0] == "cx" for o in ops)


def checked(tab, labels, ops, edges):
    """Replays ops as the service's gate tuples (signs from Qiskit) through the benchmark's
    independent check; returns the CX count."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                    "bench", "synthesis"))
    import checks
    from qiskit import QuantumCircuit
    from qiskit.quantum_info import Pauli

    net = PauliNetwork(tab, labels)
    n = net.n
    prefix = QuantumCircuit(n)
    gates = []
    for name, qs in ops:
        emitted = net.apply((name, qs))
        if name == "cx":
            prefix.cx(qs[1], qs[0])  # the network's cx (a, b): control b, target a
            gates.append(("cx", tuple(qs), (0, 0)))
        else:
            getattr(prefix, name)(qs[0])
            gates.append((name, (qs[0], 0), (0, 0)))
        for q, axis, k in emitted:
            letters = ["I"] * n
            letters[n - 1 - q] = "XYZ"[axis]
            sign = 1 if Pauli(labels[k]).evolve(prefix, frame="s") == Pauli("".join(letters)) else -1
            gates.append(("r" + "xyz"[axis], (q, 0), (k, sign)))
    checks.check_pauli_network(bytes(np.asarray(tab, np.uint8)), labels, gates, edges)
    return sum(g[0] == "cx" for g in gates)


def lookahead_action(teacher, gates, net):
    """The action whose completion by the teacher needs the fewest CX (the teacher's own first
    among equals)."""
    own = teacher.action(net)
    best, best_cost = own, None
    for op in [own] + [g for g in gates if g != own]:
        trial = net.copy()
        trial.apply(op)
        rest = teacher.solve(trial)
        if rest is None:
            continue
        cost = (op[0] == "cx") + cx_of(rest)
        if best_cost is None or cost < best_cost:
            best, best_cost = op, cost
    return best


def lookahead_solve(teacher, gates, net):
    """The ops of the lookahead rule on a copy of net."""
    net = net.copy()
    chosen = []
    while not net.finished():
        op = lookahead_action(teacher, gates, net)
        net.apply(op)
        chosen.append(op)
    return chosen


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--model", required=True)
    ap.add_argument("--instances", type=int, default=30)
    ap.add_argument("--distribution", choices=DISTRIBUTIONS, default="random")
    args = ap.parse_args()
    model = BY_NAME[args.model]
    setup = Setup(model)
    plain, better = [], []
    t0 = time.time()
    for tab, labels in instances(model.n, args.instances, VALIDATION_SEED + model.n, args.distribution):
        net = PauliNetwork(tab, labels)
        plain.append(cx_of(setup.teacher.solve(net)))
        better.append(checked(tab, labels, lookahead_solve(setup.teacher, setup.gates, net), model.edges))
    print(f"{args.model} {args.distribution} ({args.instances} validation networks, {time.time() - t0:.0f} s): "
          f"teacher {np.mean(plain):.2f} CX, with one step of lookahead {np.mean(better):.2f} "
          f"({np.mean(better) / np.mean(plain):.3f}x)")


if __name__ == "__main__":
    main()
