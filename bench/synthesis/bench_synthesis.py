"""Synthesis benchmark: each trained model of the four synthesis services (read when the
benchmark starts from the catalogue installed with the module, i.e. models/catalog.json as it
was when the module was built, so exactly the models it embeds) against its classical peer,
side by side in one process, on the same seeded random instances.

    python3 bench/synthesis/bench_synthesis.py [--instances 20] [--json out.json]

| service | ours | peer |
|---|---|---|
| linear function | LinearFunctionSynthesis.run | PMH + SABRE routing (Qiskit); pytket AAS |
| permutation | PermutationSynthesis.run | approximate token swapping (Qiskit) |
| Clifford | CliffordSynthesis.run | greedy synthesis + routing (Qiskit, level 3) |
| Pauli network | PauliSynthesis.run | greedy Clifford + Rustiq + routing (Qiskit, level 3) |

Every result of ours is checked independently (bench/synthesis/checks.py) before it
counts. Quality is the mean CX count (permutations: mean SWAP depth and SWAP count) over the
instances that ours solved; time is CPU seconds per call (all threads of the process),
measured around each single call. Ratios are ours / peer: below 1 is better for us.
"""
from __future__ import annotations

import argparse
import json
import pathlib
import sys
import time

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))  # bench/peers.py
import checks  # noqa: E402
import peers  # noqa: E402

import vestrel_catalog as vc  # noqa: E402
import vestrel_native as vn  # noqa: E402

SEED = 7100
DEFAULT_RUNS = {"linear_function": 32, "permutation": 16, "clifford": 10, "pauli": 10}


def timed(call):
    """(result, CPU seconds, wall seconds) of one call."""
    c0, w0 = time.process_time(), time.perf_counter()
    result = call()
    return result, time.process_time() - c0, time.perf_counter() - w0


def trained(catalog: dict, service: str):
    """(file, entry) of every trained model of a service, smallest first."""
    files = [(f, e) for f, e in catalog[service]["files"].items() if e.get("trained")]
    return sorted(files, key=lambda fe: (fe[1]["qubits"], fe[0]))


def runs_of(service: str, entry: dict) -> int:
    figures = entry.get("evaluation") or entry.get("figures") or {}
    return int(figures.get("num_runs") or figures.get("runs") or DEFAULT_RUNS[service])


def random_invertible(n: int, rng) -> np.ndarray:
    while True:
        m = rng.integers(0, 2, (n, n), dtype=np.uint8)
        work, rank = m.copy(), 0
        for col in range(n):
            pivot = next((r for r in range(rank, n) if work[r, col]), None)
            if pivot is None:
                break
            work[[rank, pivot]] = work[[pivot, rank]]
            for r in range(n):
                if r != rank and work[r, col]:
                    work[r] ^= work[rank]
            rank += 1
        if rank == n:
            return m


def random_labels(n: int, count: int, rng) -> list[str]:
    labels = []
    while len(labels) < count:
        letters = "".join(rng.choice(list("IXYZ"), n))
        if set(letters) != {"I"}:
            labels.append(("-" if rng.integers(2) else "") + letters)
    return labels


class Row:
    """Accumulates one model's figures against one peer."""

    def __init__(self, service, model, qubits, topology, peer, measures):
        self.data = {"service": service, "model": model, "qubits": qubits, "topology": topology, "peer": peer,
                     "instances": 0, "solved": 0, "ours": {m: [] for m in measures},
                     "theirs": {m: [] for m in measures}, "ours_cpu": [], "peer_cpu": [], "ours_wall": [],
                     "peer_wall": []}

    def add(self, ours, theirs, ours_time, peer_time):
        d = self.data
        d["instances"] += 1
        d["peer_cpu"].append(peer_time[0])
        d["peer_wall"].append(peer_time[1])
        if ours is None:
            return
        d["solved"] += 1
        d["ours_cpu"].append(ours_time[0])
        d["ours_wall"].append(ours_time[1])
        for m in d["ours"]:
            d["ours"][m].append(ours[m])
            d["theirs"][m].append(theirs[m])

    def summary(self) -> dict:
        d = self.data
        out = {k: d[k] for k in ("service", "model", "qubits", "topology", "peer", "instances", "solved")}
        out["quality"] = {}
        for m in d["ours"]:
            o, t = float(np.mean(d["ours"][m] or [np.nan])), float(np.mean(d["theirs"][m] or [np.nan]))
            out["quality"][m] = {"ours": o, "peer": t, "ratio": o / t if t else float("nan")}
        for side in ("ours", "peer"):
            out[f"{side}_ms"] = 1e3 * float(np.mean(d[f"{side}_cpu"] or [np.nan]))
            out[f"{side}_wall_ms"] = 1e3 * float(np.mean(d[f"{side}_wall"] or [np.nan]))
        out["time_ratio"] = out["ours_ms"] / out["peer_ms"]
        return out


def bench_linear_function(file, entry, instances, rng):
    model_id, n = entry["model_id"], entry["qubits"]
    edges = [tuple(e) for e in entry["coupling_map"]]
    service = vn.LinearFunctionSynthesis()
    runs = runs_of("linear_function", entry)
    rows = [Row("linear_function", file, n, entry.get("topology", ""), peer, ["CX"])
            for peer in ("PMH + SABRE (Qiskit)", "AAS (pytket)")]
    for _ in range(instances):
        m = random_invertible(n, rng)
        data = m.flatten().astype(float).tolist()
        ours = None
        try:
            ops, cpu, wall = timed(lambda: service.run(model_id, runs, data))
            checks.check_linear_function(m, ops, edges)
            ours = {"CX": len(ops)}
        except RuntimeError:
            cpu = wall = float("nan")
        for row, peer in zip(rows, (lambda: peers.linear_pmh_routed(m, edges),
                                    lambda: peers.linear_tket_aas(m, edges))):
            cx, pcpu, pwall = timed(peer)
            row.add(ours, {"CX": cx}, (cpu, wall), (pcpu, pwall))
    return rows


def bench_permutation(file, entry, instances, rng):
    info = entry["model_info"]
    name, n = info["model_name"], entry["qubits"]
    edges = [tuple(e) for e in entry["coupling_map"]]
    service = vn.PermutationSynthesis(**vc.permutation_args([name]))
    runs = runs_of("permutation", entry)
    row = Row("permutation", file, n, info.get("topology", ""), "token swapping (Qiskit)", ["depth", "SWAPs"])
    for _ in range(instances):
        perm = [int(x) for x in rng.permutation(n)]
        ours = None
        try:
            swaps, cpu, wall = timed(lambda: service.run(name, runs, perm))
            checks.check_permutation(perm, swaps, edges)
            ours = {"depth": checks.two_qubit_depth(swaps), "SWAPs": len(swaps)}
        except RuntimeError:
            cpu = wall = float("nan")
        peer, pcpu, pwall = timed(lambda: peers.permutation_token_swapping(perm, edges))
        checks.check_permutation(perm, peer, edges)
        row.add(ours, {"depth": checks.two_qubit_depth(peer), "SWAPs": len(peer)}, (cpu, wall), (pcpu, pwall))
    return [row]


def _gate_model(service_name, entry):
    info = entry["model_info"]
    edges = sorted({tuple(sorted(q)) for g, q in entry["act_gates"] if g == "cx"})
    return info["model_name"], entry["qubits"], info.get("topology", ""), edges


def bench_clifford(file, entry, instances, rng):
    from qiskit.quantum_info import random_clifford

    name, n, topology, edges = _gate_model("clifford", entry)
    service = vn.CliffordSynthesis(**vc.clifford_args([name]))
    runs = runs_of("clifford", entry)
    row = Row("clifford", file, n, topology, "greedy + routing (Qiskit)", ["CX"])
    for _ in range(instances):
        target = random_clifford(n, seed=int(rng.integers(2**31)))
        cells = checks.clifford_cells(target)
        ours = None
        try:
            gates, cpu, wall = timed(lambda: service.run(name, runs, cells))
            checks.check_clifford(target, gates, edges)
            ours = {"CX": sum(1 for g in gates if g[0] == "cx")}
        except RuntimeError:
            cpu = wall = float("nan")
        cx, pcpu, pwall = timed(lambda: peers.clifford_greedy_routed(target, edges))
        row.add(ours, {"CX": cx}, (cpu, wall), (pcpu, pwall))
    return [row]


def bench_pauli(file, entry, instances, rng):
    from qiskit.quantum_info import random_clifford

    name, n, topology, edges = _gate_model("pauli", entry)
    service = vn.PauliSynthesis(**vc.pauli_args([name]))
    runs = runs_of("pauli", entry)
    row = Row("pauli", file, n, topology, "greedy + Rustiq + routing (Qiskit)", ["CX"])
    for _ in range(instances):
        target = random_clifford(n, seed=int(rng.integers(2**31)))
        labels = random_labels(n, int(rng.integers(4, 25)), rng)
        tableau = checks.pauli_tableau(target)
        ours = None
        try:
            gates, cpu, wall = timed(lambda: service.run(name, runs, tableau, labels))
            checks.check_pauli_network(tableau, labels, gates, edges)
            ours = {"CX": sum(1 for g in gates if g[0] == "cx")}
        except RuntimeError:
            cpu = wall = float("nan")
        cx, pcpu, pwall = timed(lambda: peers.pauli_network_routed(target, labels, edges))
        row.add(ours, {"CX": cx}, (cpu, wall), (pcpu, pwall))
    return [row]


BENCHES = {"linear_function": bench_linear_function, "permutation": bench_permutation, "clifford": bench_clifford,
           "pauli": bench_pauli}
TITLES = {"linear_function": "Linear functions", "permutation": "Permutations", "clifford": "Cliffords",
          "pauli": "Pauli networks"}


def markdown(summaries: list[dict]) -> str:
    out = []
    for service, title in TITLES.items():
        rows = [s for s in summaries if s["service"] == service]
        if not rows:
            out.append(f"### {title}\n\n(no trained model)\n")
            continue
        measures = list(rows[0]["quality"])
        head = ["model", "qubits", "peer", "solved"]
        for m in measures:
            head += [f"{m} ours", f"{m} peer", f"{m} ratio"]
        head += ["ms/call ours", "ms/call peer", "time ratio"]
        lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
        for s in rows:
            cells = [s["model"].removesuffix(".safetensors"), str(s["qubits"]), s["peer"],
                     f"{s['solved']}/{s['instances']}"]
            for m in measures:
                q = s["quality"][m]
                cells += [f"{q['ours']:.2f}", f"{q['peer']:.2f}", f"{q['ratio']:.3f}"]
            cells += [f"{s['ours_ms']:.2f}", f"{s['peer_ms']:.2f}", f"{s['time_ratio']:.3f}"]
            lines.append("| " + " | ".join(cells) + " |")
        out.append(f"### {title}\n\n" + "\n".join(lines) + "\n")
    return "\n".join(out)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--instances", type=int, default=20, help="random instances per model")
    parser.add_argument("--services", nargs="*", default=list(BENCHES), choices=list(BENCHES))
    parser.add_argument("--json", help="also write the figures to this JSON file")
    args = parser.parse_args()

    catalog = vc.load_catalog()
    summaries, skipped = [], []
    for service in args.services:
        for k, (file, entry) in enumerate(trained(catalog, service)):
            rng = np.random.default_rng(SEED + 100 * list(BENCHES).index(service) + k)
            print(f"  .. {service} {file}", file=sys.stderr, flush=True)
            try:
                # One untimed instance first: first calls pay for imports, caches and model loading.
                BENCHES[service](file, entry, 1, np.random.default_rng(SEED - 1))
                rows = BENCHES[service](file, entry, args.instances, rng)
            except (RuntimeError, KeyError) as error:  # catalogued as trained, not in this build
                print(f"  .. skipped {file}: {error}", file=sys.stderr, flush=True)
                skipped.append(f"{service} {file}: {error}")
                continue
            summaries.extend(row.summary() for row in rows)
    print(markdown(summaries))
    for line in skipped:
        print(f"Skipped (not usable in the installed module): {line}  ")
    if args.json:
        pathlib.Path(args.json).write_text(json.dumps(summaries, indent=1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
