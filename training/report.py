#!/usr/bin/env python3
"""Prints the figures of the shipped models (from models/catalog.json) as markdown tables."""
from __future__ import annotations

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from vestrel_train import catalog  # noqa: E402


def flat(entry: dict) -> dict | None:
    """An entry's figures, the service's own ones ("more") beside the fixed fields."""
    fig = entry.get("figures")
    return {**fig, **fig.get("more", {})} if fig else None


def main() -> None:
    cat = catalog.load()
    print("| model_id | n | ours run(32) mean CX | optimum | ours/opt | PMH+SABRE | ours/PMH+SABRE | pytket AAS |"
          " ours/AAS | success |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for file, e in cat["linear_function"]["files"].items():
        ev = flat(e)
        if not e.get("trained") or not ev:
            print(f"| {e.get('model_id', file)} | {e['qubits']} | not trained | | | | | | | |")
            continue
        print(f"| {e['model_id']} | {e['qubits']} | {ev['mean_cx']:.2f} | {ev.get('optimum_mean_cx', '')} | "
              f"{ev.get('ratio_to_optimum', '')} | {ev['pmh_sabre_mean_cx']:.2f} | {ev['ratio_to_pmh_sabre']:.3f} | "
              f"{ev['tket_aas_mean_cx']:.2f} | {ev['ratio_to_tket_aas']:.3f} | {ev['success']:.3f} |")
    print()
    print("| model | ours run(16) depth | ATS depth | ratio | ours SWAPs | ATS SWAPs | ratio | depth <= n | max depth |"
          " success |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for file, e in cat["permutation"]["files"].items():
        ev = flat(e)
        if not e.get("trained") or not ev:
            print(f"| {file} | not trained | | | | | | | | |")
            continue
        print(f"| {file.removesuffix('.safetensors')} | {ev['mean_depth']:.2f} | {ev['ats_mean_depth']:.2f} | "
              f"{ev['depth_ratio_to_ats']:.3f} | {ev['mean_swaps']:.2f} | {ev['ats_mean_swaps']:.2f} | "
              f"{ev['swaps_ratio_to_ats']:.3f} | {ev['depth_at_most_n']:.2f} | {ev['max_depth']} | {ev['success']:.3f} |")


if __name__ == "__main__":
    main()
