"""The fewest CX at all for 4-qubit Pauli networks (pauli_optimum.cc: an exact iterative-deepening
search, or a sound lower bound where its node budget runs out), beside our service and the pytket
peer on the same networks. Instances are drawn like the held-out sets but with fresh seeds
(80_000 + n), never the held-out or selection networks.

    python3 training/pauli/optimum.py --model pauli_network_4q_L_4 --distribution identity \
        [--instances 40] [--rotations 1 8] [--table-depth 8] [--budget 50000000] [--no-peer]

Every exact solution is turned into gates and replayed by bench/synthesis/checks.py
(check_pauli_network: GF(2) replay, emission order, Qiskit's signs, couplings only), and its CX
must equal the optimum reported.
"""
from __future__ import annotations

import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "bench"))
sys.path.insert(0, os.path.join(REPO, "bench", "synthesis"))

from clifford.topology import BY_NAME  # noqa: E402
from pauli.evaluate import tableau_clifford  # noqa: E402
from pauli.network import PauliNetwork, random_labels, random_tableau, identity_tableau  # noqa: E402

OPTIMUM_SEED = 80_000
RUNS = os.path.join(REPO, "training", "runs")
LOCALS = ([], ["s"], ["h"], ["sx"], ["h", "s"], ["s", "h"])  # the search's six maps, as gates


def tool():
    from vestrel_train.tools import tool as find
    return find("pauli_optimum")


def draw(n, count, distribution, lo, hi, seed):
    rng = np.random.default_rng(seed)
    out = []
    for _ in range(count):
        tab = random_tableau(n, rng) if distribution == "random" else identity_tableau(n)
        out.append((tab, random_labels(n, int(rng.integers(lo, hi + 1)), rng)))
    return out


def gates_of(n, tab, labels, words):
    """The circuit of an exact solution (its rotation signs from Qiskit's own conjugation)."""
    from qiskit import QuantumCircuit
    from qiskit.quantum_info import Pauli

    net = PauliNetwork(tab, labels)
    prefix = QuantumCircuit(n)
    gates = []

    def one(name, q):
        net.apply((name, (q,)))
        getattr(prefix, name)(q)
        gates.append((name, (q, 0), (0, 0)))

    def cx(a, b):
        emitted = net.apply(("cx", (a, b)))
        prefix.cx(b, a)  # the network's cx (a, b) is a CX with control b, target a
        gates.append(("cx", (a, b), (0, 0)))
        for q, axis, k in emitted:
            letters = ["I"] * n
            letters[n - 1 - q] = "XYZ"[axis]
            image = Pauli(labels[k]).evolve(prefix, frame="s")
            sign = 1 if image == Pauli("".join(letters)) else -1
            gates.append(("r" + "xyz"[axis], (q, 0), (k, sign)))

    it = iter(words)
    for q in range(n):
        for g in LOCALS[next(it)]:
            one(g, q)
    for a in it:
        b, la, lb = next(it), next(it), next(it)
        for g in LOCALS[la]:
            one(g, a)
        for g in LOCALS[lb]:
            one(g, b)
        cx(a, b)
        for q in range(n):
            for g in LOCALS[next(it)]:
                one(g, q)
    for q in range(n):  # the Clifford part is local now: one of the six maps clears each qubit
        for word in LOCALS:
            trial = net.copy()
            for g in word:
                trial.apply((g, (q,)))
            block = trial.mat[[q, n + q]][:, [q, n + q]]
            if np.array_equal(block, np.eye(2, dtype=np.uint8)):
                for g in word:
                    one(g, q)
                break
    return gates


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--model", required=True)
    ap.add_argument("--distribution", choices=("random", "identity"), default="identity")
    ap.add_argument("--instances", type=int, default=40)
    ap.add_argument("--rotations", type=int, nargs=2, default=None, help="lo hi (default: as the held-out set)")
    ap.add_argument("--table-depth", type=int, default=8)
    ap.add_argument("--budget", type=int, default=50_000_000)
    ap.add_argument("--no-peer", action="store_true")
    args = ap.parse_args()
    import checks
    import vestrel_catalog as vc
    import vestrel_native as vn

    model = BY_NAME[args.model]
    n, edges = model.n, model.edges
    assert n == 4, "the exact search is for 4 qubits"
    lo, hi = args.rotations or ((1, 8) if args.distribution == "identity" else (4, 24))
    insts = draw(n, args.instances, args.distribution, lo, hi, OPTIMUM_SEED + n + (0 if args.distribution == "identity" else 100))
    with tempfile.TemporaryDirectory() as tmp:
        src, dst = os.path.join(tmp, "in.txt"), os.path.join(tmp, "out.txt")
        with open(src, "w") as f:
            for tab, labels in insts:
                f.write("".join(str(int(b)) for b in tab) + " " + " ".join(labels) + "\n")
        command = [",".join(f"{a}-{b}" for a, b in edges), str(args.table_depth), str(args.budget)]
        key = hashlib.sha256((open(src).read() + " ".join(command)).encode()).hexdigest()[:16]
        cached = os.path.join(RUNS, f"pauli_optimum_{key}.txt")  # the search is the slow part
        if not os.path.exists(cached):
            subprocess.run([tool(), command[0], src, dst, command[1], command[2]], check=True,
                           stderr=subprocess.DEVNULL)
            os.makedirs(RUNS, exist_ok=True)
            shutil.copyfile(dst, cached)
        results = [line.split() for line in open(cached)]
    service = vn.PauliSynthesis(**vc.pauli_args([args.model]))
    if not args.no_peer:
        from peer_audit import peer_lenient, peer_strict
    rows = []
    for (tab, labels), res in zip(insts, results):
        kind, best, nodes = res[0], int(res[1]), int(res[2])
        tableau = bytes(np.asarray(tab, np.uint8))
        if kind == "exact":
            gates = gates_of(n, tab, labels, list(map(int, res[3:])))
            checks.check_pauli_network(tableau, labels, gates, edges)
            assert sum(g[0] == "cx" for g in gates) == best
        ours = []
        for runs in (10, 300):
            g = service.run(args.model, runs, tableau, labels)
            checks.check_pauli_network(tableau, labels, g, edges)
            ours.append(sum(x[0] == "cx" for x in g))
            assert ours[-1] >= best, "below a sound lower bound: the search or the check is wrong"
        peer = [np.nan, np.nan]
        if not args.no_peer:
            clifford = tableau_clifford(n, tab)
            peer = [peer_lenient(n, clifford, labels, edges)[0], peer_strict(n, clifford, labels, edges)]
        rows.append((kind == "exact", best, *ours, *peer, len(labels), nodes))
        print(kind, best, "ours", ours, "peer", peer, "rotations", len(labels), "nodes", nodes, flush=True)
    a = np.array(rows, float)
    ex = a[:, 0] == 1
    print(f"{args.model} {args.distribution} {lo}-{hi} rotations, {len(rows)} networks (seed offset {OPTIMUM_SEED}), "
          f"{int(ex.sum())} solved exactly, the rest bounded below")
    for name, sel in (("all (optimum or bound)", np.ones(len(rows), bool)), ("exact only", ex)):
        if sel.any():
            m = a[sel].mean(axis=0)
            print(f"  {name}: optimum {m[1]:.2f}  ours run(10) {m[2]:.2f} ({m[2]/m[1]:.3f}x)  run(300) {m[3]:.2f} "
                  f"({m[3]/m[1]:.3f}x)  peer as benchmarked {m[4]:.2f} ({m[4]/m[1]:.3f}x)  peer held to our "
                  f"obligation {m[5]:.2f} ({m[5]/m[1]:.3f}x); 0.60 x peer as benchmarked = {0.6*m[4]:.2f}")


if __name__ == "__main__":
    main()
