"""End-to-end benchmark of the Qiskit front door: every circuit of the fixed MQT Bench set
(circuits.json) compiled to its device by four pipelines, one after another:

- level3: Qiskit's preset pass manager at optimization level 3,
- vestrel_lr: the same with layout_method="vestrel", routing_method="vestrel",
- vestrel: also optimization_method="vestrel" (the full pipeline),
- pytket: pytket's default compilation at optimisation level 2 to the same coupling map.

Every result is verified independently (verify.py) and a failed check, like an exception,
counts as a failure. Rows are checkpointed to the JSON file after each circuit (--resume
continues). Writes the section "End to end (Qiskit front door)" of bench/RESULTS.md and
bench/pipeline/pipeline.png.

    python3 bench/pipeline/run.py [--cpus 3] [--only REGEX] [--pipelines level3,pytket] [--resume]
"""
from __future__ import annotations

import argparse
import json
import math
import os
import pathlib
import re
import resource
import sys
import time
import traceback
import warnings

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent))
import results_sections  # noqa: E402
import benchmark_set  # noqa: E402
import pipelines  # noqa: E402
import verify  # noqa: E402

DEFAULT_JSON = ROOT / "bench" / "out" / "pipeline.json"
SECTION = "## End to end (Qiskit front door)"
ORDER = ("level3", "vestrel_lr", "vestrel", "pytket")


def cpu_seconds() -> float:
    """Process CPU time: every thread of this process, plus finished child processes."""
    total = 0.0
    for who in (resource.RUSAGE_SELF, resource.RUSAGE_CHILDREN):
        usage = resource.getrusage(who)
        total += usage.ru_utime + usage.ru_stime
    return total


def two_qubit_metrics(circuit) -> tuple[int, int]:
    def is_2q(inst):
        return inst.operation.num_qubits == 2 and inst.operation.name not in verify.SKIPPED

    return sum(1 for i in circuit.data if is_2q(i)), circuit.depth(filter_function=is_2q)


def compile_one(name: str, qc, device, num_qubits: int, edges):
    if name == "pytket":
        return pipelines.pytket_default(qc, num_qubits, edges)
    return {"level3": pipelines.level3, "vestrel_lr": pipelines.vestrel_layout_routing,
            "vestrel": pipelines.vestrel_full}[name](qc, device)


def measure(name: str, qc, device, num_qubits: int, edges, cache=None) -> dict:
    row = {"pipeline": name}
    wall, cpu = time.perf_counter(), cpu_seconds()
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            compiled = compile_one(name, qc, device, num_qubits, edges)
    except Exception as e:  # a pipeline that raises is a failed result, reported as such
        row.update(ok=False, error=f"compilation failed: {type(e).__name__}: {e}",
                   trace=traceback.format_exc()[-1500:])
        return row
    row["wall_s"], row["cpu_s"] = time.perf_counter() - wall, cpu_seconds() - cpu
    row["two_qubit"], row["two_qubit_depth"] = two_qubit_metrics(compiled.circuit)
    t = time.perf_counter()
    try:
        verdict = verify.verify(qc, compiled.circuit, compiled.initial, compiled.final, edges, pipelines.BASIS,
                                cache)
        row.update(ok=True, check=verdict.method)
    except verify.VerificationError as e:
        row.update(ok=False, error=f"VERIFICATION FAILED: {e}")
    row["verify_s"] = time.perf_counter() - t
    return row


def warm_up(names, devices) -> None:
    """One small compilation per pipeline and device, untimed: imports, plugin discovery and
    model loading are paid once per process, not by the first circuit."""
    from qiskit import QuantumCircuit

    qc = QuantumCircuit(3)
    qc.h(0)
    qc.cx(0, 1)
    qc.cx(1, 2)
    qc.cx(0, 2)
    for dev, (n, edges, device) in devices.items():
        for name in names:
            measure(name, qc, device, n, edges)


def geometric_mean(values) -> float:
    values = [v for v in values if v is not None and v > 0]
    return math.exp(sum(map(math.log, values)) / len(values)) if values else float("nan")


def ratio(rows: dict, ours: str, peer: str, key: str):
    a, b = rows.get(ours), rows.get(peer)
    if not a or not b or not a.get("ok") or not b.get("ok") or not b[key]:
        return None
    return a[key] / b[key]


def summary(results: list[dict]) -> str:
    def gm(ours, peer, key):
        values = [ratio(r["runs"], ours, peer, key) for r in results]
        values = [v for v in values if v is not None]
        return geometric_mean(values), len(values)

    def fmt(value_count, target=None, below=True):
        value, count = value_count
        if value != value:
            return "-", "-", str(count)
        met = "" if target is None else (" (met)" if (value <= target if below else value >= target) else " (missed)")
        return f"{value:.3f}{met}", "" if target is None else f"{'<=' if below else '>='} {target}", str(count)

    worst = [(ratio(r["runs"], "vestrel", "level3", "two_qubit"), r) for r in results]
    worst = [(v, r) for v, r in worst if v is not None]
    lines = ["| measure | ours / peer | target | pairs |", "|---|---|---|---|"]
    rows = [("full pipeline, 2q count / level 3", gm("vestrel", "level3", "two_qubit"), 0.75),
            ("full pipeline, 2q depth / level 3", gm("vestrel", "level3", "two_qubit_depth"), 0.80),
            ("layout+routing, 2q count / level 3", gm("vestrel_lr", "level3", "two_qubit"), 0.92),
            ("layout+routing, 2q depth / level 3", gm("vestrel_lr", "level3", "two_qubit_depth"), None),
            ("full pipeline, 2q count / pytket", gm("vestrel", "pytket", "two_qubit"), 1.0),
            ("full pipeline, 2q depth / pytket", gm("vestrel", "pytket", "two_qubit_depth"), 1.0),
            ("full pipeline, wall time / level 3", gm("vestrel", "level3", "wall_s"), 3.0),
            ("full pipeline, CPU time / level 3", gm("vestrel", "level3", "cpu_s"), None),
            ("pytket, 2q count / level 3 (reference)", gm("pytket", "level3", "two_qubit"), None),
            ("pytket, 2q depth / level 3 (reference)", gm("pytket", "level3", "two_qubit_depth"), None)]
    for label, value_count, target in rows:
        value, tgt, count = fmt(value_count, target)
        lines.append(f"| {label} | {value} | {tgt} | {count} |")
    totals = {name: sum(r["runs"][name]["wall_s"] for r in results if r["runs"].get(name, {}).get("ok"))
              for name in ("vestrel", "level3")}
    if totals["level3"]:
        lines.append(f"| full pipeline, total wall time / level 3's (sum over the set) | "
                     f"{totals['vestrel'] / totals['level3']:.3f} ({totals['vestrel']:.0f} s / {totals['level3']:.0f} s) "
                     f"| | {len(results)} |")
    if worst:
        v, r = max(worst, key=lambda x: x[0])
        over = sum(1 for x, _ in worst if x > 1.05)
        lines.append(f"| worst circuit, full pipeline 2q count / level 3 | {v:.3f} ({r['family']} {r['size']} on "
                     f"{r['device']}){' (met)' if v <= 1.05 else ' (missed)'} | <= 1.05 | {over} pairs over 1.05 |")
    failures = {name: sum(1 for r in results if name in r["runs"] and not r["runs"][name].get("ok"))
                for name in ORDER}
    checks = {}
    for r in results:
        for name, run in r["runs"].items():
            if run.get("ok"):
                checks[run["check"]] = checks.get(run["check"], 0) + 1
    text = "\n".join(lines)
    text += "\n\nFailures (an exception or a failed check): " + ", ".join(f"{k} {v}" for k, v in failures.items())
    text += "\n\nChecks passed, by strength: " + ", ".join(f"{k} {v}" for k, v in sorted(checks.items()))
    return text


def cell(run, key):
    if run is None:
        return "-"
    if not run.get("ok"):
        return "**FAIL**"
    return str(run[key])


def detail_table(results: list[dict]) -> str:
    head = ("| device | circuit | qubits | level 3 2q / depth | ours L+R 2q / depth | ours full 2q / depth | "
            "pytket 2q / depth | full / L3 2q | full / L3 depth | wall s: L3 / L+R / full / tket | check |")
    lines = [head, "|" + "---|" * 11]
    for r in results:
        runs = r["runs"]

        def pair(name):
            run = runs.get(name)
            return "-" if run is None else "**FAIL**" if not run.get("ok") else \
                f"{run['two_qubit']} / {run['two_qubit_depth']}"

        def rt(key):
            v = ratio(runs, "vestrel", "level3", key)
            return "-" if v is None else (f"**{v:.2f}**" if v > 1.05 else f"{v:.2f}")

        walls = " / ".join("-" if name not in runs or "wall_s" not in runs[name] else f"{runs[name]['wall_s']:.2f}"
                           for name in ORDER)
        checks = sorted({run["check"] for run in runs.values() if run.get("ok")})
        lines.append(f"| {r['device']} | {r['family']} {r['size']} | {r['qubits']} | {pair('level3')} | "
                     f"{pair('vestrel_lr')} | {pair('vestrel')} | {pair('pytket')} | {rt('two_qubit')} | "
                     f"{rt('two_qubit_depth')} | {walls} | {', '.join(checks)} |")
    errors = [f"- {r['family']} {r['size']} on {r['device']}, {name}: {run['error']}"
              for r in results for name, run in r["runs"].items() if not run.get("ok")]
    if errors:
        lines += ["", "Failures:", ""] + errors
    return "\n".join(lines)


def family_table(results: list[dict]) -> str:
    """Geometric means of the full pipeline's ratios to level 3 per family and device."""
    groups = {}
    for r in results:
        groups.setdefault((r["family"], r["device"]), []).append(r)
    devices = list(benchmark_set.DEVICES)
    lines = ["| family | " + " | ".join(devices) + " |", "|---|" + "---|" * len(devices)]
    for family in benchmark_set.FAMILIES:
        cells = []
        for dev in devices:
            rs = groups.get((family, dev), [])
            c = geometric_mean([ratio(r["runs"], "vestrel", "level3", "two_qubit") for r in rs])
            d = geometric_mean([ratio(r["runs"], "vestrel", "level3", "two_qubit_depth") for r in rs])
            cells.append("-" if c != c else f"{c:.2f} / {d:.2f}")
        lines.append(f"| {family} | " + " | ".join(cells) + " |")
    return "\n".join(lines)


def plot(results: list[dict], path: pathlib.Path) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(1, 3, figsize=(16, 5))
    series = (("vestrel", "full vestrel pipeline", "o"), ("vestrel_lr", "vestrel layout+routing", "s"),
              ("pytket", "pytket level 2", "x"))
    for ax, key, title in ((axes[0], "two_qubit", "two-qubit count / level 3"),
                           (axes[1], "two_qubit_depth", "two-qubit depth / level 3"),
                           (axes[2], "wall_s", "wall time / level 3 (log)")):
        for name, label, marker in series:
            pts = [(r["qubits"], ratio(r["runs"], name, "level3", key)) for r in results]
            pts = [p for p in pts if p[1] is not None]
            if pts:
                ax.scatter(*zip(*pts), marker=marker, label=f"{label} (gm {geometric_mean([p[1] for p in pts]):.2f})",
                           alpha=0.7)
        ax.axhline(1.0, color="grey", lw=0.8, ls="--")
        ax.set_title(title)
        ax.set_xlabel("circuit qubits")
        ax.legend(fontsize=8)
    axes[2].set_yscale("log")
    axes[0].set_ylabel("ratio (below 1: better than Qiskit level 3)")
    fig.suptitle("End to end on the MQT Bench set (heavy-hex 27 / 127, 8x8 grid)")
    fig.tight_layout()
    fig.savefig(path, dpi=80)
    plt.close(fig)


def section(results: list[dict], meta: dict) -> str:
    return f"""{SECTION}

Command: `{meta['command']}` ({meta['minutes']:.1f} minutes, {meta['cpus']} cores)  
Date: {meta['date']}; versions: {meta['versions']}

{len(results)} circuit/device pairs from MQT Bench (`bench/pipeline/circuits.json`, fixed before any
tuning; final measurements removed), each compiled by Qiskit's level 3, by level 3 with the
vestrel layout and routing plugins, by the full vestrel pipeline (layout, routing and
optimization plugins) and by pytket's default compilation (level 2), to a generic backend with
basis cx/rz/sx/x and CX both ways on every coupling edge. Every result is checked
independently (`bench/pipeline/verify.py`: full operator up to 10 qubits, statevectors of
random inputs up to 18 used qubits, Pauli images for Clifford circuits of any size, basis and
coupling edges for all). Ratios are ours / peer, geometric means; below 1 is better for us.
Plot: [pipeline/pipeline.png](pipeline/pipeline.png).

{summary(results)}

Full pipeline / level 3 per family and device (2q count / 2q depth):

{family_table(results)}

Every pair (bold ratio: more than 5 % worse than level 3):

{detail_table(results)}
"""


def write_results(text: str) -> None:
    path = ROOT / "bench" / "RESULTS.md"
    old = path.read_text() if path.exists() else "# Benchmark results\n"
    path.write_text(results_sections.replace_section(old, SECTION, text))


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--set", type=pathlib.Path, default=benchmark_set.SET_FILE)
    parser.add_argument("--json", type=pathlib.Path, default=DEFAULT_JSON)
    parser.add_argument("--only", help="regular expression on 'family size device'")
    parser.add_argument("--pipelines", default=",".join(ORDER))
    parser.add_argument("--cpus", type=int, default=3, help="run on this many of the allowed CPUs (0: all)")
    parser.add_argument("--resume", action="store_true", help="keep the rows already in --json")
    parser.add_argument("--report-only", action="store_true", help="only rewrite the table and plot from --json")
    parser.add_argument("--no-results", action="store_true", help="do not touch bench/RESULTS.md and the plot")
    args = parser.parse_args()
    names = [n for n in args.pipelines.split(",") if n]
    unknown = set(names) - set(ORDER)
    if unknown:
        parser.error(f"unknown pipelines {sorted(unknown)}; choose from {', '.join(ORDER)}")
    if args.cpus:
        allowed = sorted(os.sched_getaffinity(0))
        os.sched_setaffinity(0, allowed[: args.cpus])
        os.environ.setdefault("RAYON_NUM_THREADS", str(args.cpus))
    cpus = len(os.sched_getaffinity(0))
    start = time.perf_counter()
    args.json.parent.mkdir(parents=True, exist_ok=True)
    done = json.loads(args.json.read_text()) if (args.resume or args.report_only) and args.json.exists() else []
    if not args.report_only:
        entries = json.loads(args.set.read_text())["circuits"]
        if args.only:
            entries = [e for e in entries if re.search(args.only, f"{e['family']} {e['size']} {e['device']}")]
        devices = {}
        for dev, (n, edges) in benchmark_set.DEVICES.items():
            devices[dev] = (n, edges, pipelines.backend(n, edges))
        warm_up(names, {d: devices[d] for d in {e["device"] for e in entries}})
        have = {(r["family"], r["size"], r["device"]) for r in done}
        for k, entry in enumerate(entries):
            key = (entry["family"], entry["size"], entry["device"])
            if key in have:
                continue
            qc = benchmark_set.load(entry)
            n, edges, device = devices[entry["device"]]
            row = {"family": entry["family"], "size": entry["size"], "device": entry["device"],
                   "qubits": qc.num_qubits, "input_two_qubit": entry["two_qubit_gates"], "runs": {}}
            cache = {}  # the input's own simulation, shared by the checks of its results
            for name in names:
                run = measure(name, qc, device, n, edges, cache)
                row["runs"][name] = run
                status = (f"{run['two_qubit']} 2q, depth {run['two_qubit_depth']}, {run['wall_s']:.1f} s, "
                          f"{run['check']}") if run.get("ok") else run["error"]
                if not run.get("ok"):
                    status = "!!! " + status
                print(f"[{k + 1}/{len(entries)}] {entry['family']} {entry['size']} {entry['device']} {name}: {status}",
                      flush=True)
            done.append(row)
            args.json.write_text(json.dumps(done, indent=1))
    order = {(e["family"], e["size"], e["device"]): i for i, e in enumerate(json.loads(args.set.read_text())["circuits"])}
    done.sort(key=lambda r: order.get((r["family"], r["size"], r["device"]), len(order)))
    import importlib.metadata as md

    versions = ", ".join(f"{p} {md.version(p)}" for p in ("qiskit", "pytket", "mqt.bench"))
    command = "python3 bench/pipeline/run.py" + (f" --cpus {args.cpus}" if args.cpus != 3 else "")
    meta = {"command": command, "minutes": (time.perf_counter() - start) / 60, "cpus": cpus, "versions": versions,
            "date": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())}
    meta_file = args.json.with_suffix(".meta.json")
    if args.report_only and meta_file.exists():  # the run's own command, time and date
        meta = json.loads(meta_file.read_text())
    else:
        meta_file.write_text(json.dumps(meta))
    text = section(done, meta)
    (args.json.with_suffix(".md")).write_text(text)
    if not args.no_results:
        write_results(text)
        plot(done, HERE / "pipeline.png")
    print(summary(done))
    failed = sum(1 for r in done for run in r["runs"].values() if not run.get("ok"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
