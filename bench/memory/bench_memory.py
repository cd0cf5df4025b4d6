"""Memory that building every synthesis service adds to the process, against the bytes of
the weights it holds.

    python3 bench/memory/bench_memory.py [--json out.json]

In a fresh interpreter (one subprocess, so nothing else is resident yet): import the module,
read the resident set size (RSS, /proc/self/status), build PermutationSynthesis,
PauliSynthesis and CliffordSynthesis with every trained model of the installed catalogue and
LinearFunctionSynthesis (all 29 models), read RSS again, then run each service once on a
small input and read it a third time. Weights' bytes are the sizes of the model files those
services load (the files under models/ that the module embeds). Prints the added RSS, its file-backed and
anonymous parts, and the ratio added / weights.
"""
from __future__ import annotations

import argparse
import json
import pathlib
import subprocess
import sys

CHILD = r'''
import json, pathlib, sys
def status():
    fields = {}
    for line in open("/proc/self/status"):
        key, _, value = line.partition(":")
        if key in ("VmRSS", "RssAnon", "RssFile"):
            fields[key] = int(value.split()[0]) * 1024
    return fields
import vestrel_catalog as vc
import vestrel_native as vn
catalog = vc.load_catalog()
models = pathlib.Path(sys.argv[1])
args = {"permutation": vc.permutation_args(), "pauli": vc.pauli_args(), "clifford": vc.clifford_args()}
names = {s: {i["model_name"] for i in a["model_info"]} for s, a in args.items()}
weights = 0
for service, entry in catalog.items():
    if service == "routing":
        continue
    for file, e in entry["files"].items():
        if service == "linear_function" or e.get("model_info", {}).get("model_name") in names.get(service, ()):
            weights += (models / entry["directory"] / file).stat().st_size
before = status()
services = [vn.PermutationSynthesis(**args["permutation"]), vn.PauliSynthesis(**args["pauli"]),
            vn.CliffordSynthesis(**args["clifford"]), vn.LinearFunctionSynthesis()]
built = status()
perm, pauli, clifford, linear = services
for name in sorted(names["permutation"]):
    n = next(int(i["qubits"]) for i in args["permutation"]["model_info"] if i["model_name"] == name)
    perm.run(name, 2, list(reversed(range(n))))
for name in sorted(names["clifford"]):
    n = next(int(i["qubits"]) for i in args["clifford"]["model_info"] if i["model_name"] == name)
    cells = [9 if i == j else 0 for i in range(n) for j in range(n)]
    cells[1] = 1  # one cx away on most maps; a failure to solve does not matter here
    try:
        clifford.run(name, 2, cells)
    except RuntimeError:
        pass
for model_id in range(29):
    n = [3, 4, 4, 5, 5, 6, 6, 6, 7, 7, 7, 7, 7, 8, 8, 8, 8, 8, 8, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9][model_id]
    linear.run(model_id, 2, [1.0 if i == j else 0.0 for i in range(n) for j in range(n)])
ran = status()
print(json.dumps({"weights": weights, "before": before, "built": built, "ran": ran}))
'''


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--json", help="also write the figures to this JSON file")
    args = parser.parse_args()
    models = pathlib.Path(__file__).resolve().parents[2] / "models"
    out = subprocess.run([sys.executable, "-c", CHILD, str(models)], check=True, capture_output=True, text=True).stdout
    r = json.loads(out.strip().splitlines()[-1])
    weights = r["weights"]
    mb = 1 / 1e6
    print(f"weights held by the four services: {weights * mb:.1f} MB")
    print("| stage | RSS added MB | file-backed MB | anonymous MB | added / weights |")
    print("|---|---|---|---|---|")
    rows = []
    for stage in ("built", "ran"):
        added = r[stage]["VmRSS"] - r["before"]["VmRSS"]
        file_part = r[stage]["RssFile"] - r["before"]["RssFile"]
        anon = r[stage]["RssAnon"] - r["before"]["RssAnon"]
        rows.append({"stage": stage, "added": added, "file": file_part, "anon": anon, "ratio": added / weights})
        print(f"| {stage} | {added * mb:.1f} | {file_part * mb:.1f} | {anon * mb:.1f} | {added / weights:.3f} |")
    if args.json:
        pathlib.Path(args.json).write_text(json.dumps({"weights": weights, "rows": rows}, indent=2))


if __name__ == "__main__":
    main()
