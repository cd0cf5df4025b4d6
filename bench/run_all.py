"""Runs every benchmark and writes bench/RESULTS.md: routing against qiskit's SabreSwap,
the network forward passes against a dense numpy evaluation, and the synthesis services
(the held-out figures recorded for each shipped model in models/catalog.json), with the
command, date and machine.

    python3 bench/run_all.py [--quick]

Needs the module installed (`pip install .`); builds the C++ network benchmark in
build/bench-networks.
"""
import argparse
import datetime
import json
import os
import pathlib
import platform
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]


def run(cmd, **kw):
    print("$", " ".join(cmd), flush=True)
    out = subprocess.run(cmd, cwd=ROOT, capture_output=True, text=True, **kw)
    if out.returncode != 0:
        return f"(failed with exit code {out.returncode})\n\n```\n{out.stderr[-2000:]}\n```\n"
    return out.stdout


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


def synthesis_tables() -> str:
    catalog = json.loads((ROOT / "models" / "catalog.json").read_text())
    out = []
    for service in ("linear_function", "permutation", "clifford", "pauli"):
        rows = []
        for name, entry in catalog[service]["files"].items():
            if not entry.get("trained"):
                continue
            figures = entry.get("evaluation") or entry.get("figures") or {}
            shown = ", ".join(f"{k} {v}" for k, v in figures.items() if isinstance(v, (int, float)))
            rows.append(f"| {name} | {shown} |")
        out.append(f"### {service}\n\n| model | held-out figures |\n|---|---|\n" + ("\n".join(rows) or "| (none trained yet) | |"))
    return "\n\n".join(out)


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true", help="skip the 127-qubit routing circuits")
    args = parser.parse_args()
    routing_cmd = [sys.executable, "bench/routing/bench_routing.py", "--trials", "16", "--repeat", "3"]
    if args.quick:
        routing_cmd.append("--quick")
    routing = run(routing_cmd)
    build = ROOT / "build" / "bench-networks"
    networks = run(["cmake", "-S", "bench/networks", "-B", str(build), "-G", "Ninja"])
    if not networks.startswith("(failed"):
        networks = run(["cmake", "--build", str(build)])
    if not networks.startswith("(failed"):
        networks = run([sys.executable, "bench/networks/bench_numpy.py", "--bench", str(build / "bench_networks")])
    text = f"""# Benchmark results

Command: `python3 bench/run_all.py{' --quick' if args.quick else ''}`  
Date: {datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M UTC}  
Machine: {machine()}

Ratios are ours / peer: below 1 is better for us.

## Routing (against qiskit SabreSwap, same circuits, trivial layout, 16 runs vs 16 trials)

```
{routing.strip()}
```

## Network forward passes (against a dense batch-1 numpy evaluation of the same weights)

```
{networks.strip()}
```

## Synthesis services (held-out sets, through the module; see models/catalog.json)

{synthesis_tables()}
"""
    (ROOT / "bench" / "RESULTS.md").write_text(text)
    print("wrote bench/RESULTS.md")
    return 0


if __name__ == "__main__":
    sys.exit(main())
