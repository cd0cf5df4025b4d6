"""Runs every benchmark and writes bench/RESULTS.md and two plots, bench/quality.png
(quality ratio against the peer versus qubit count) and bench/time.png (time per call versus
qubit count, ours beside the peer):

- routing against qiskit's SabreSwap (bench/routing),
- the four synthesis services, every model the catalogue marks trained, against their
  classical peers (bench/synthesis),
- the network forward passes against a dense numpy and Eigen evaluation (bench/networks),
- the memory that building every synthesis service adds, against its weights' bytes
  (bench/memory),
- with --pipeline, the end-to-end benchmark of the Qiskit plugins against Qiskit's level 3
  and pytket (bench/pipeline/run.py, about 16 minutes on 3 cores; it needs
  bench/requirements.txt). Without --pipeline the section it last wrote in RESULTS.md is
  kept as it is: it runs separately because it takes longer than all the others together.

    python3 bench/run_all.py [--quick] [--pipeline] [--cpus 3]

Needs the module installed (`pip install .`) and matplotlib; builds the C++ network
benchmark in build/bench-networks. --quick skips the 127-qubit routing circuits, times each
routing call once and uses fewer synthesis instances (a few minutes instead of about ten).
--cpus pins the run (and every benchmark it starts) to that many of the allowed CPUs and
sizes Qiskit's thread pool to match: the time ratios count the CPU time of all threads, so
they hold only for a stated core count.
"""
import argparse
import datetime
import json
import math
import os
import pathlib
import platform
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
OUT = ROOT / "bench" / "out"
sys.path.insert(0, str(ROOT / "bench"))
import results_sections  # noqa: E402
PIPELINE_SECTION = "## End to end (Qiskit front door)"
MODELS_SECTION = "## Every model against every peer (held-out sets)"


def run(cmd) -> tuple[bool, str]:
    """(succeeded, standard output or the failure text). Progress on stderr passes through."""
    print("$", " ".join(str(c) for c in cmd), flush=True)
    t = time.perf_counter()
    out = subprocess.run([str(c) for c in cmd], cwd=ROOT, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    print(f"   ({time.perf_counter() - t:.0f} s)", flush=True)
    if out.returncode != 0:
        return False, f"(failed with exit code {out.returncode})\n\n```\n{out.stderr[-2000:]}\n```\n"
    return True, out.stdout


def machine() -> str:
    cpu = "unknown CPU"
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    return f"{platform.system()} {platform.machine()}, {cpu}, {os.cpu_count()} cores, Python {platform.python_version()}"


def load(path: pathlib.Path):
    return json.loads(path.read_text()) if path.exists() else []


def networks_table(rows) -> str:
    head = ("| network | weights | ours us | numpy us | eigen us | bound us | ours/numpy | ours/eigen | ours/bound |\n"
            "|---|---|---|---|---|---|---|---|---|")
    lines = [head]
    for r in rows:
        lines.append(f"| {r['network']} | {'trained' if r['trained'] else 'test'} | {r['ours_us']:.1f} | "
                     f"{r['numpy_us']:.1f} | {r['eigen_dense_us']:.1f} | {r['bound_us']:.1f} | "
                     f"{r['ours_us'] / r['numpy_us']:.2f} | {r['ours_us'] / r['eigen_dense_us']:.2f} | "
                     f"{r['ours_us'] / r['bound_us']:.2f} |")
    return "\n".join(lines)


SERVICES = (("linear_function", "linear functions"), ("permutation", "permutations"), ("clifford", "Cliffords"),
            ("pauli", "Pauli networks"))


def geometric_mean(values):
    values = [v for v in values if v == v and v > 0]
    return math.exp(sum(map(math.log, values)) / len(values)) if values else float("nan")


def summary_table(routing, synthesis, networks) -> str:
    """Geometric means of the ratios ours / peer, one line per service, measure and peer."""
    lines = ["| benchmark | peer | cases | quality ratio | time ratio |", "|---|---|---|---|---|"]
    if routing:
        lines.append(f"| routing (CX count) | SabreSwap | {len(routing)} circuits | "
                     f"{geometric_mean([r['ours']['cx'] / r['peer']['cx'] for r in routing]):.3f} | "
                     f"{geometric_mean([r['ours']['cpu_s'] / r['peer']['cpu_s'] for r in routing]):.3f} |")
    for service, title in SERVICES:
        rows = [s for s in synthesis if s["service"] == service]
        for peer in sorted({s["peer"] for s in rows}):
            mine = [s for s in rows if s["peer"] == peer]
            for measure in mine[0]["quality"]:
                lines.append(f"| {title} ({measure}) | {peer} | {len(mine)} models | "
                             f"{geometric_mean([s['quality'][measure]['ratio'] for s in mine]):.3f} | "
                             f"{geometric_mean([s['time_ratio'] for s in mine]):.3f} |")
    if networks:
        lines.append(f"| network forward pass | numpy (dense, batch 1) | {len(networks)} networks | - | "
                     f"{geometric_mean([r['ours_us'] / r['numpy_us'] for r in networks]):.3f} |")
    return "\n".join(lines)


def plot(routing, synthesis, networks) -> list[str]:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.ticker import MaxNLocator

    def finish(fig, axes, title, ylabel, path):
        for ax in axes.flat:
            ax.xaxis.set_major_locator(MaxNLocator(integer=True))
            if ax.get_legend_handles_labels()[0]:
                ax.legend(fontsize=7)
        for row in axes:
            row[0].set_ylabel(ylabel)
        fig.suptitle(title)
        fig.tight_layout()
        fig.savefig(ROOT / "bench" / path, dpi=80)
        plt.close(fig)
        return f"bench/{path}"

    # Quality: ratio ours / peer of the measure each service minimises, per model or circuit.
    fig, axes = plt.subplots(2, 3, figsize=(15, 8))
    ax = axes[0][0]
    for kind, marker in (("qft", "o"), ("random", "s"), ("qv", "^")):
        pts = [(r["qubits"], r["ours"]["cx"] / r["peer"]["cx"]) for r in routing if r["circuit"].startswith(kind)]
        if pts:
            ax.scatter(*zip(*pts), marker=marker, label=f"{kind} circuits: CX")
    ax.set_title("routing vs SabreSwap")
    means = {"routing": geometric_mean([r["ours"]["cx"] / r["peer"]["cx"] for r in routing])}
    for ax, (service, title) in zip(axes.flat[1:5], SERVICES):
        rows = [s for s in synthesis if s["service"] == service]
        series = {}
        for s in rows:
            for measure, q in s["quality"].items():
                series.setdefault(f"vs {s['peer']}: {measure}", []).append((s["qubits"], q["ratio"]))
        for (label, pts), marker in zip(sorted(series.items()), "osD^v"):
            ax.scatter(*zip(*pts), marker=marker, label=label)
            peer, measure = label[3:].rsplit(": ", 1)
            means[f"{title}: {measure}\nvs {peer.split(' (')[0]}"] = geometric_mean([r for _, r in pts])
        ax.set_title(f"{title} ({len({s['model'] for s in rows})} trained models)")
    for ax in axes.flat[:5]:
        ax.axhline(1.0, color="grey", lw=0.8, ls="--")
        ax.set_xlabel("qubits")
    ax = axes[1][2]
    ax.barh(list(means)[::-1], list(means.values())[::-1], color="tab:blue")
    ax.axvline(1.0, color="grey", lw=0.8, ls="--")
    ax.tick_params(axis="y", labelsize=7)
    ax.set_title("geometric mean of the ratios")
    ax.set_xlabel("ours / peer")
    written = [finish(fig, axes, "Quality against the peer (below 1: ours better)", "ours / peer", "quality.png")]

    # Time per call, ours beside the peer, log scale.
    fig, axes = plt.subplots(2, 3, figsize=(15, 8))
    ax = axes[0][0]
    if routing:
        ax.scatter([r["qubits"] for r in routing], [1e3 * r["ours"]["cpu_s"] for r in routing], label="ours")
        ax.scatter([r["qubits"] for r in routing], [1e3 * r["peer"]["cpu_s"] for r in routing], marker="x",
                   label="SabreSwap")
    ax.set_title("routing: ms per trial")
    for ax, (service, title) in zip(axes.flat[1:5], SERVICES):
        rows = [s for s in synthesis if s["service"] == service]
        ours = {(s["model"], s["qubits"]): s["ours_ms"] for s in rows}
        if ours:
            ax.scatter([q for _, q in ours], list(ours.values()), label="ours (run)")
        for peer, marker in zip(sorted({s["peer"] for s in rows}), "x+1"):
            pts = [(s["qubits"], s["peer_ms"]) for s in rows if s["peer"] == peer]
            ax.scatter(*zip(*pts), marker=marker, label=peer)
        ax.set_title(f"{title}: ms per call")
    ax = axes[1][2]
    if networks:
        for key, label, marker in (("ours_us", "ours", "o"), ("numpy_us", "numpy", "x"),
                                   ("eigen_dense_us", "Eigen dense", "+")):
            ax.scatter([r["qubits"] for r in networks], [r[key] / 1e3 for r in networks], marker=marker, label=label)
    ax.set_title("network forward: ms per pass")
    for ax in axes.flat:
        ax.set_yscale("log")
        ax.set_xlabel("qubits")
    written.append(finish(fig, axes, "CPU time per call, ours beside the peer", "ms per call (log)", "time.png"))
    return written


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="a fast version: fewer circuits, instances and repeats")
    parser.add_argument("--pipeline", action="store_true", help="also run the end-to-end benchmark (bench/pipeline)")
    parser.add_argument("--cpus", type=int, default=3, help="run every benchmark on this many of the allowed CPUs (0: all)")
    args = parser.parse_args()
    if args.cpus:
        # The peers' CPU time counts all their threads (Qiskit's rayon pool), so every time
        # ratio depends on how many cores the process sees: fix the count, and the children
        # inherit it.
        allowed = sorted(os.sched_getaffinity(0))
        os.sched_setaffinity(0, allowed[: args.cpus])
        os.environ["RAYON_NUM_THREADS"] = str(min(args.cpus, len(allowed)))
    cpus = len(os.sched_getaffinity(0))
    OUT.mkdir(parents=True, exist_ok=True)
    start = time.perf_counter()

    print("[1/4] routing", flush=True)
    routing_cmd = [sys.executable, "bench/routing/bench_routing.py", "--trials", "16", "--json", OUT / "routing.json"]
    routing_cmd += ["--repeat", "1", "--quick"] if args.quick else ["--repeat", "3"]
    (OUT / "routing.json").unlink(missing_ok=True)
    routing_ok, routing = run(routing_cmd)

    print("[2/4] synthesis services", flush=True)
    (OUT / "synthesis.json").unlink(missing_ok=True)
    synthesis_ok, synthesis = run([sys.executable, "bench/synthesis/bench_synthesis.py", "--instances",
                                   "5" if args.quick else "20", "--json", OUT / "synthesis.json"])

    print("[3/4] network forward passes", flush=True)
    build = ROOT / "build" / "bench-networks"
    (OUT / "networks.json").unlink(missing_ok=True)
    networks_ok, networks = run(["cmake", "-S", "bench/networks", "-B", build, "-G", "Ninja"])
    if networks_ok:
        networks_ok, networks = run(["cmake", "--build", build])
    if networks_ok:
        networks_ok, networks = run([sys.executable, "bench/networks/bench_numpy.py", "--bench",
                                     build / "bench_networks", "--json", OUT / "networks.json"])

    print("[4/4] memory of the synthesis services", flush=True)
    (OUT / "memory.json").unlink(missing_ok=True)
    memory_ok, memory = run([sys.executable, "bench/memory/bench_memory.py", "--json", OUT / "memory.json"])

    pipeline_ok = True
    if args.pipeline:
        print("[5/5] end to end through the Qiskit plugins", flush=True)
        pipeline_ok, _ = run([sys.executable, "bench/pipeline/run.py", "--json", OUT / "pipeline.json"])

    routing_rows, synthesis_rows, network_rows = (load(OUT / f) for f in
                                                  ("routing.json", "synthesis.json", "networks.json"))
    plots = plot(routing_rows, synthesis_rows, network_rows)
    elapsed = time.perf_counter() - start
    text = f"""# Benchmark results

Command: `python3 bench/run_all.py{' --quick' if args.quick else ''}{f' --cpus {args.cpus}' if args.cpus != 3 else ''}` ({elapsed / 60:.1f} minutes)  
Date: {datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M UTC}  
Machine: {machine()}; every benchmark ran on {cpus} of them

Ratios are ours / peer: below 1 is better for us. Every peer runs in the same process on
the same inputs. Plots: [quality.png](quality.png) (quality ratio versus qubit count) and
[time.png](time.png) (time per call versus qubit count).

## Summary (geometric means of the ratios below)

{summary_table(routing_rows, synthesis_rows, network_rows)}

## Routing (against qiskit SabreSwap, same circuits, trivial layout, 16 runs vs 16 trials)

{routing.strip() if routing_ok else routing}

## Synthesis services (every trained model in the installed catalogue, against its peer)

Seeded random instances, the same for both sides; each result of ours is checked
independently before it counts; quality is the mean over the instances ours solved.
Time is process CPU time per call (all threads), ours with the model's default number of
rollouts (`run`), the peer's complete synthesis-and-routing call.

{synthesis.strip() if synthesis_ok else synthesis}

## Network forward passes (one observation, one thread; against dense numpy and Eigen)

`trained` rows use a shipped model's weights, `test` rows the generated test weights of the
same shape (a pass costs the same). Thread CPU time, best of 7.

{networks_table(network_rows) if networks_ok else networks}

## Memory of the synthesis services (RSS a fresh process gains by building all four)

{memory.strip() if memory_ok else memory}
"""
    # Sections measured apart (minutes each) are kept as they were: the end-to-end run
    # (bench/pipeline/run.py) and every model against every peer (bench/model_figures.py).
    path = ROOT / "bench" / "RESULTS.md"
    old = path.read_text() if path.exists() else ""
    for heading in (PIPELINE_SECTION, MODELS_SECTION):
        kept = results_sections.section(old, heading)
        if kept:
            text = text.rstrip() + "\n\n" + kept
    path.write_text(text)
    print(f"wrote bench/RESULTS.md and {', '.join(plots)} in {elapsed:.0f} s")
    return 0 if routing_ok and synthesis_ok and networks_ok and memory_ok and pipeline_ok else 1


if __name__ == "__main__":
    sys.exit(main())
