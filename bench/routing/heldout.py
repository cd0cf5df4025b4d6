"""The held-out routing set: real circuits (MQT Bench) on heavy-hex 27, an 8x8 grid and
heavy-hex 127, fixed once and never used to tune or select a routing table.

Each entry is (family, size, device). A circuit is MQT Bench's target-independent circuit
without its final measurements, translated by qiskit to {cx, u} (optimization level 1),
reduced to its CX pairs (single-qubit gates do not change routing). Both routers get the
same CX list. The sha256 of that list is pinned in heldout.json (written by --pin), so a
changed generator cannot silently change the set. Lists are cached in bench/out/heldout/.

Training and validation circuits for routing must not come from these families
(training/vestrel_train/routing_circuits.py draws from other ones).
"""
from __future__ import annotations

import argparse
import hashlib
import json
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import circuits  # noqa: E402

PIN_FILE = HERE / "heldout.json"
CACHE = HERE.parent / "out" / "heldout"

# The families that make up held-out sets, here and in the end-to-end benchmark.
HELDOUT_FAMILIES = ("qft", "qftentangled", "ghz", "graphstate", "qaoa", "vqe_su2", "vqe_real_amp", "vqe_two_local",
                    "dj", "qpeexact", "qpeinexact", "ae", "wstate", "qnn", "randomcircuit")


DEVICES = {"heavyhex27": (27, circuits.HEAVY_HEX_27), "grid8x8": (64, circuits.grid(8, 8)),
           "heavyhex127": (127, circuits.heavy_hex_127())}

# (family, size, device), chosen once. CX counts from 19 to about 61,000.
ENTRIES = [
    ("qft", 27, "heavyhex27"), ("qftentangled", 27, "heavyhex27"), ("ae", 27, "heavyhex27"),
    ("qpeexact", 25, "heavyhex27"), ("qpeinexact", 27, "heavyhex27"), ("qaoa", 27, "heavyhex27"),
    ("vqe_two_local", 27, "heavyhex27"), ("randomcircuit", 27, "heavyhex27"), ("graphstate", 27, "heavyhex27"),
    ("vqe_su2", 27, "heavyhex27"), ("wstate", 27, "heavyhex27"), ("ghz", 27, "heavyhex27"), ("dj", 27, "heavyhex27"),
    ("qnn", 20, "heavyhex27"),
    ("qft", 64, "grid8x8"), ("qftentangled", 64, "grid8x8"), ("qpeinexact", 64, "grid8x8"), ("qaoa", 64, "grid8x8"),
    ("vqe_two_local", 64, "grid8x8"), ("randomcircuit", 40, "grid8x8"), ("randomcircuit", 64, "grid8x8"),
    ("graphstate", 64, "grid8x8"), ("vqe_real_amp", 64, "grid8x8"), ("wstate", 64, "grid8x8"),
    ("qft", 127, "heavyhex127"), ("qftentangled", 127, "heavyhex127"), ("qpeexact", 127, "heavyhex127"),
    ("qaoa", 100, "heavyhex127"), ("qaoa", 127, "heavyhex127"), ("randomcircuit", 100, "heavyhex127"),
    ("randomcircuit", 127, "heavyhex127"), ("graphstate", 127, "heavyhex127"), ("vqe_su2", 127, "heavyhex127"),
    ("ghz", 127, "heavyhex127"), ("wstate", 127, "heavyhex127"),
]


# MQT Bench draws graph states from an unseeded generator: without a seed the set would
# change on every generation (the other families come out the same each time).
SEEDED = {"graphstate": {"seed": 10}}


def name(entry) -> str:
    family, size, _ = entry
    return f"{family}_{size}"


def generate_cx(family: str, size: int) -> list[tuple[int, int]]:
    from mqt.bench import BenchmarkLevel, get_benchmark
    from qiskit import transpile

    qc = get_benchmark(family, BenchmarkLevel.INDEP, size, **SEEDED.get(family, {}))
    qc = qc.remove_final_measurements(inplace=False)
    qc = transpile(qc, basis_gates=["cx", "u"], optimization_level=1, seed_transpiler=0)
    out = []
    for inst in qc.data:
        if inst.operation.name == "cx":
            out.append(tuple(qc.find_bit(b).index for b in inst.qubits))
        elif inst.operation.num_qubits > 1 and inst.operation.name != "barrier":
            raise RuntimeError(f"{family} {size}: two-qubit gate {inst.operation.name} left")
    return out


def digest(cx) -> str:
    return hashlib.sha256(json.dumps([list(p) for p in cx]).encode()).hexdigest()


def load_cx(entry) -> list[tuple[int, int]]:
    family, size, _ = entry
    path = CACHE / f"{name(entry)}.json"
    if path.exists():
        cx = [tuple(p) for p in json.loads(path.read_text())]
    else:
        cx = generate_cx(family, size)
        CACHE.mkdir(parents=True, exist_ok=True)
        path.write_text(json.dumps([list(p) for p in cx]))
    pins = json.loads(PIN_FILE.read_text()) if PIN_FILE.exists() else {}
    want = pins.get(name(entry))
    if want is not None and digest(cx) != want:
        raise RuntimeError(f"{name(entry)}: the generator now gives another circuit; install the mqt.bench and "
                           f"qiskit versions named in heldout.json")
    return cx


def heldout_set():
    """(name, device, CX pairs) for every entry."""
    return [(name(e), e[2], load_cx(e)) for e in ENTRIES]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--pin", action="store_true", help="write the hashes of the current lists to heldout.json")
    args = parser.parse_args()
    rows = heldout_set()
    for n, dev, cx in rows:
        print(f"{n:<20} {dev:<12} {len(cx):>7} CX")
    if args.pin:
        import mqt.bench
        import qiskit

        pins = {"_versions": {"mqt.bench": mqt.bench.__version__, "qiskit": qiskit.__version__}}
        pins.update({n: digest(cx) for n, _, cx in rows})
        PIN_FILE.write_text(json.dumps(pins, indent=1) + "\n")


if __name__ == "__main__":
    main()
