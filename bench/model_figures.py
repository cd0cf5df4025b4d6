"""Every trained model against every classical peer (and the exact optimum where it is
computable) on the first instances of the model's own held-out set, the one its catalogue
figures were measured on (Pauli networks also on held-out networks with the identity
Clifford part). Held-out sets are never used to train or select models.

    python3 bench/model_figures.py [--instances 100] [--services ...] [--record] [--json OUT]
    python3 bench/model_figures.py --merge A.json B.json ... [--record]   # services measured apart

Ours is the installed module's `run` with the catalogue's number of runs; every result is
checked independently (synthesis/checks.py) before it counts, and a failed call counts as
unsolved. Peers (peers.py) run on the same instances, routed onto the model's coupling map.
The measure is the CX count (permutations: SWAP count and SWAP depth); a ratio is ours /
peer over the instances ours solved. --record writes each model's figures under
`figures.more.peers` in models/catalog.json; the markdown table goes to stdout (and, in
bench/RESULTS.md, between the markers of its "Every model against every peer" section;
with --models only those models' rows are replaced there).
"""
from __future__ import annotations

import argparse
import pathlib
import re
import sys

import numpy as np

BENCH = pathlib.Path(__file__).resolve().parent
REPO = BENCH.parent
for path in (BENCH / "synthesis", BENCH, REPO / "training"):
    sys.path.insert(0, str(path))
import checks  # noqa: E402
import peers  # noqa: E402

import vestrel_catalog as vc  # noqa: E402
import vestrel_native as vn  # noqa: E402

MARK_BEGIN, MARK_END = "<!-- model_figures begin -->", "<!-- model_figures end -->"


def _mean(values):
    return round(float(np.mean(values)), 3) if values else None


def _summary(ours: dict, theirs: dict, solved: list, optimum=None) -> dict:
    """ours / theirs: measure -> per-instance values (theirs: peer -> measure -> values)."""
    out = {"instances": len(solved), "solved": int(sum(solved))}
    for measure, values in ours.items():
        mine = [v for v, ok in zip(values, solved) if ok]
        out[f"ours_{measure}"] = _mean(mine)
        for peer, by_measure in theirs.items():
            peer_values = [v for v, ok in zip(by_measure[measure], solved) if ok]
            out[f"{peer}_{measure}"] = _mean(by_measure[measure])
            if mine and np.mean(peer_values):
                out[f"ratio_to_{peer}_{measure}"] = round(float(np.mean(mine) / np.mean(peer_values)), 4)
    if optimum is not None:
        opt = [v for v, ok in zip(optimum, solved) if ok]
        out["optimum_cx"] = _mean(optimum)
        if opt and np.mean(opt):
            out["ratio_to_optimum_cx"] = round(float(np.mean([v for v, ok in zip(ours["cx"], solved) if ok]) /
                                                     np.mean(opt)), 4)
    return out


def linear_function(entry, count):
    import train_linear
    from vestrel_train import gf2

    model_id, n = entry["model_id"], entry["qubits"]
    edges = [tuple(e) for e in entry["coupling_map"]]
    runs = int(entry["figures"]["runs"])
    rows = train_linear.test_set(model_id)[:count]
    service = vn.LinearFunctionSynthesis()
    optimum = None
    if n <= 5:
        from vestrel_train.lf_exact import ExactTeacher
        optimum = [int(d) for d in ExactTeacher(model_id).distance(rows)]
    ours, solved = {"cx": []}, []
    theirs = {p: {"cx": []} for p in ("qiskit_pmh_sabre", "qiskit_kms_sabre", "tket_aas")}
    for r in gf2.to_bits(rows, n).reshape(-1, n, n).astype(np.uint8):
        try:
            ops = service.run(model_id, runs, r.flatten().astype(float).tolist())
            checks.check_linear_function(r, ops, edges)
            ours["cx"].append(len(ops))
            solved.append(True)
        except RuntimeError:
            ours["cx"].append(0)
            solved.append(False)
        theirs["qiskit_pmh_sabre"]["cx"].append(peers.linear_pmh_routed(r, edges))
        theirs["qiskit_kms_sabre"]["cx"].append(peers.linear_kms_routed(r, edges))
        theirs["tket_aas"]["cx"].append(peers.linear_tket_aas(r, edges))
    return {"held_out": _summary(ours, theirs, solved, optimum)}


def permutation(entry, count):
    from vestrel_train.perm_train import eval_sets

    name, n = entry["model_info"]["model_name"], entry["qubits"]
    edges = [tuple(e) for e in entry["coupling_map"]]
    runs = int(entry["figures"]["runs"])
    service = vn.PermutationSynthesis(**vc.permutation_args([name]))
    line = sorted(tuple(sorted(e)) for e in edges) == [(i, i + 1) for i in range(n - 1)]
    ours, solved, optimum = {"swaps": [], "depth": []}, [], []
    theirs = {"qiskit_token_swapping": {"swaps": [], "depth": []}}
    for perm in eval_sets(name)[0][:count]:
        perm = [int(x) for x in perm]
        try:
            swaps = service.run(name, runs, perm)
            checks.check_permutation(perm, swaps, edges)
            ours["swaps"].append(len(swaps))
            ours["depth"].append(checks.two_qubit_depth(swaps))
            solved.append(True)
        except RuntimeError:
            ours["swaps"].append(0)
            ours["depth"].append(0)
            solved.append(False)
        peer = peers.permutation_token_swapping(perm, edges)
        checks.check_permutation(perm, peer, edges)
        theirs["qiskit_token_swapping"]["swaps"].append(len(peer))
        theirs["qiskit_token_swapping"]["depth"].append(checks.two_qubit_depth(peer))
        # On a line (qubits in index order) the fewest SWAPs are the inversions.
        optimum.append(sum(perm[i] > perm[j] for i in range(n) for j in range(i + 1, n)))
    out = _summary(ours, theirs, solved)
    if line:
        opt = [v for v, ok in zip(optimum, solved) if ok]
        out["optimum_swaps"] = _mean(optimum)
        out["ratio_to_optimum_swaps"] = round(float(np.mean([v for v, ok in zip(ours["swaps"], solved) if ok]) /
                                                    np.mean(opt)), 4) if opt else None
    return {"held_out": out}


def _edges(entry):
    return sorted({tuple(sorted(q)) for g, q in entry["act_gates"] if g == "cx"})


def clifford(entry, count):
    from clifford import tableau as tb

    name, n = entry["model_info"]["model_name"], entry["qubits"]
    edges = _edges(entry)
    runs = int(entry["figures"]["runs"])
    service = vn.CliffordSynthesis(**vc.clifford_args([name]))
    ours, solved = {"cx": []}, []
    theirs = {p: {"cx": []} for p in ("qiskit_greedy", "qiskit_ag")}
    for cells in tb.random_cliffords(n, count, seed=int(entry["figures"]["held_out_seed"])):
        target = tb.to_qiskit(cells)
        try:
            gates = service.run(name, runs, checks.clifford_cells(target))
            checks.check_clifford(target, gates, edges)
            ours["cx"].append(sum(1 for g in gates if g[0] == "cx"))
            solved.append(True)
        except RuntimeError:
            ours["cx"].append(0)
            solved.append(False)
        theirs["qiskit_greedy"]["cx"].append(peers.clifford_greedy_routed(target, edges))
        theirs["qiskit_ag"]["cx"].append(peers.clifford_ag_routed(target, edges))
    return {"held_out": _summary(ours, theirs, solved)}


def pauli(entry, count):
    from pauli.evaluate import EVAL_SEED, tableau_clifford
    from pauli.train import instances

    name, n = entry["model_info"]["model_name"], entry["qubits"]
    edges = _edges(entry)
    runs = int(entry["figures"]["runs"])
    service = vn.PauliSynthesis(**vc.pauli_args([name]))
    out = {}
    for distribution, key in (("random", "held_out"), ("identity", "held_out_identity")):
        ours, solved = {"cx": []}, []
        theirs = {p: {"cx": []} for p in ("qiskit_greedy_rustiq", "tket_greedy_pauli")}
        for tab, labels in instances(n, count, EVAL_SEED + n, distribution):
            target = tableau_clifford(n, tab)
            tableau = checks.pauli_tableau(target)
            assert bytes(tableau) == bytes(np.asarray(tab, np.uint8)), "tableau conventions differ"
            try:
                gates = service.run(name, runs, tableau, labels)
                checks.check_pauli_network(tableau, labels, gates, edges)
                ours["cx"].append(sum(1 for g in gates if g[0] == "cx"))
                solved.append(True)
            except RuntimeError:
                ours["cx"].append(0)
                solved.append(False)
            theirs["qiskit_greedy_rustiq"]["cx"].append(peers.pauli_network_routed(target, labels, edges))
            theirs["tket_greedy_pauli"]["cx"].append(peers.pauli_network_tket_greedy(target, labels, edges))
        out[key] = _summary(ours, theirs, solved)
    return out


SERVICES = {"linear_function": linear_function, "permutation": permutation, "clifford": clifford, "pauli": pauli}
MEASURES = {"linear_function": ["cx"], "permutation": ["swaps", "depth"], "clifford": ["cx"], "pauli": ["cx"]}


def markdown(results: dict) -> str:
    lines = []
    for service, models in results.items():
        for file, sets in models.items():
            for set_name, fig in sets.items():
                peers_of = sorted({k[len("ratio_to_"):].rsplit("_", 1)[0] for k in fig if k.startswith("ratio_to_")
                                   and not k.startswith("ratio_to_optimum")})
                for measure in MEASURES[service]:
                    cells = [service, file.removesuffix(".safetensors"), set_name, measure,
                             f"{fig['solved']}/{fig['instances']}", str(fig.get(f"ours_{measure}"))]
                    cells.append(", ".join(f"{p} {fig.get(f'{p}_{measure}')} ({fig.get(f'ratio_to_{p}_{measure}')})"
                                           for p in peers_of if f"{p}_{measure}" in fig))
                    cells.append(f"{fig[f'optimum_{measure}']} ({fig.get(f'ratio_to_optimum_{measure}')})"
                                 if f"optimum_{measure}" in fig else "-")
                    lines.append("| " + " | ".join(cells) + " |")
    head = ("| service | model | set | measure | solved | ours | peers: mean (ours / peer) | optimum (ours / optimum) |\n"
            "|---|---|---|---|---|---|---|---|")
    return head + "\n" + "\n".join(lines) + "\n"


def record(results: dict) -> None:
    from vestrel_train import catalog

    cat = catalog.load()
    for service, models in results.items():
        for file, sets in models.items():
            cat[service]["files"][file]["figures"]["more"]["peers"] = sets
    catalog.save(cat)


def _row_key(line: str):
    cells = [c.strip() for c in line.strip().strip("|").split("|")]
    return tuple(cells[:4]) if len(cells) >= 4 else None


def replace_rows(text: str, table: str) -> str:
    """`text` (bench/RESULTS.md) with the rows of `table` put in place of the rows of the same
    service, model, set and measure between the markers; every other row stays as it was."""
    start, end = text.find(MARK_BEGIN), text.find(MARK_END)
    if start < 0 or end < 0:
        raise ValueError("no model_figures table to update; measure every model once first")
    new = {_row_key(line): line for line in table.splitlines()[2:] if line.startswith("| ")}
    old = text[start:end].split("\n")
    missing = set(new) - {_row_key(line) for line in old}
    if missing:
        raise ValueError(f"no row for {sorted(missing)}; measure every model once first")
    body = "\n".join(new.get(_row_key(line), line) if line.startswith("| ") else line for line in old)
    return text[:start] + body + text[end:]


def update_rows(table: str) -> None:
    path = BENCH / "RESULTS.md"
    try:
        path.write_text(replace_rows(path.read_text(), table))
    except ValueError as e:
        raise SystemExit(f"{path}: {e}") from None


def write_results(table: str, count: int) -> None:
    path = BENCH / "RESULTS.md"
    text = path.read_text()
    body = (f"{MARK_BEGIN}\nCommand: `python3 bench/model_figures.py --instances {count} --record`; the first "
            f"{count} instances of each model's held-out set.\n\n{table}{MARK_END}")
    if MARK_BEGIN in text:
        text = re.sub(re.escape(MARK_BEGIN) + ".*?" + re.escape(MARK_END), lambda _: body, text, flags=re.S)
    else:
        text += "\n## Every model against every peer (held-out sets)\n\n" + body + "\n"
    path.write_text(text)


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--instances", type=int, default=100)
    ap.add_argument("--services", nargs="*", default=list(SERVICES), choices=list(SERVICES))
    ap.add_argument("--models", nargs="*", help="only these files (default: every trained one)")
    ap.add_argument("--record", action="store_true", help="write the catalogue and bench/RESULTS.md")
    ap.add_argument("--json", help="also write the figures to this file")
    ap.add_argument("--merge", nargs="+", help="measure nothing: take the figures of these --json files")
    args = ap.parse_args()
    import json

    from vestrel_train import catalog

    cat = catalog.load()
    results = {}
    for path in args.merge or []:
        for service, models in json.loads(pathlib.Path(path).read_text()).items():
            results.setdefault(service, {}).update(models)
    results = {s: results[s] for s in SERVICES if s in results}
    for service in [] if args.merge else args.services:
        for file, entry in sorted(cat[service]["files"].items(), key=lambda fe: (fe[1]["qubits"], fe[0])):
            if not entry.get("trained") or (args.models and file not in args.models):
                continue
            print(f".. {service} {file}", file=sys.stderr, flush=True)
            results.setdefault(service, {})[file] = SERVICES[service](entry, args.instances)
    table = markdown(results)
    print(table)
    if args.json:
        pathlib.Path(args.json).write_text(json.dumps(results, indent=1))
    if args.record:
        record(results)
        if not args.models:
            write_results(table, args.instances)
        else:
            update_rows(table)
    return 0


if __name__ == "__main__":
    sys.exit(main())
