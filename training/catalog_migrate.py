#!/usr/bin/env python3
"""One-off: moves models/catalog.json from its two figure records ("evaluation" with
"num_runs" and a test-set text; "figures" with "runs" and "eval_seed") and the routing
entry's made_by text to the one schema of vestrel_train/catalog.py. Every figure is kept:
the fixed fields take theirs, every other one goes under "more". Run once (2027-01-03);
running it again changes nothing.

    python3 training/catalog_migrate.py [--check]
"""
from __future__ import annotations

import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from clifford.catalog import record  # noqa: E402
from vestrel_train import catalog  # noqa: E402


def _count(text: str) -> int:
    return int(re.match(r"\D*(\d+)", text).group(1))


def _seed(text: str) -> int:
    return int(re.search(r"(?:default_rng\(|seed )(\d+)", text).group(1))


def linear(file: str, ev: dict) -> dict:
    more = {k: v for k, v in ev.items() if k not in ("test_set", "num_runs", "success", "mean_cx")}
    if file == "linear_00_3q.safetensors":
        # The old text said "168 uniformly random ... (numpy seed 1000)"; the set is the whole group.
        held_out, seed = "all 168 matrices of GL(3,2), once each (too few to hold any out of training)", None
    else:
        held_out, seed = ev["test_set"], _seed(ev["test_set"])
    return catalog.figures(held_out=held_out, held_out_seed=seed, instances=_count(ev["test_set"]),
                           runs=ev["num_runs"], success=ev["success"], mean_cx=ev["mean_cx"], **more)


def permutation(ev: dict) -> dict:
    more = {k: v for k, v in ev.items() if k not in ("test_set", "num_runs", "success", "mean_depth")}
    return catalog.figures(held_out=ev["test_set"], held_out_seed=_seed(ev["test_set"]),
                           instances=_count(ev["test_set"]), runs=ev["num_runs"], success=ev["success"],
                           mean_cx=round(3 * ev["mean_swaps"], 3), mean_depth=ev["mean_depth"], **more)


def routing(entry: dict) -> None:
    if "evaluation" in entry:
        ev = entry.pop("evaluation")
        more = {k: v for k, v in ev.items() if k not in ("circuits", "runs", "seeds")}
        more["seeds"] = ev["seeds"]
        entry["figures"] = catalog.figures(held_out=ev["circuits"], held_out_seed=None, instances=None,
                                           runs=ev["runs"], success=None, mean_cx=None, **more)
    if isinstance(entry.get("made_by"), str):
        entry["made_by"] = {"command": entry["made_by"]}


def migrate(cat: dict) -> dict:
    for service in ("linear_function", "permutation", "clifford", "pauli"):
        for file, entry in cat[service]["files"].items():
            if "evaluation" in entry:
                ev = entry.pop("evaluation")
                entry["figures"] = linear(file, ev) if service == "linear_function" else permutation(ev)
            elif "figures" in entry and "held_out" not in entry["figures"]:
                entry["figures"] = record(service, entry["qubits"], entry["figures"])
            if entry.get("trained"):
                entry["made_by"] = catalog.made_by(file)
    routing(cat["routing"])
    return cat


def main() -> int:
    before = catalog.CATALOG.read_text()
    cat = migrate(catalog.load())
    if "--check" in sys.argv:
        return 0 if catalog.dumps(cat) == before else 1
    catalog.save(cat)
    print("wrote", catalog.CATALOG)
    return 0


if __name__ == "__main__":
    sys.exit(main())
