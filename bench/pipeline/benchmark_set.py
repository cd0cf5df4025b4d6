"""The end-to-end benchmark set: MQT Bench circuits on three devices, fixed in circuits.json.

Each entry names the generator call (MQT Bench's target-independent level) and the sha256 of
the normalised circuit's OpenQASM 2 text; `load` regenerates the circuit and refuses it when
the hash differs, so a changed generator cannot silently change the set.

Normalisation: final measurements (and the barrier before them) are removed, so that results
can be checked as unitaries, and every gate outside KEEP (oracles, multi-controlled gates,
controlled unitaries, ...) is expanded through its definition until only one- and
two-qubit standard gates remain, which OpenQASM 2, Qiskit and pytket all read.
"""
from __future__ import annotations

import hashlib
import json
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
SET_FILE = HERE / "circuits.json"


# The device maps are the routing benchmark's (bench/routing/circuits.py).
sys.path.insert(0, str(HERE.parent / "routing"))
from circuits import HEAVY_HEX_27, grid, heavy_hex_127  # noqa: E402

HEAVY_HEX_127 = heavy_hex_127()

LEVEL = "indep"
KEEP = {"id", "x", "y", "z", "h", "s", "sdg", "t", "tdg", "sx", "sxdg", "rx", "ry", "rz", "p", "u1", "u2", "u3",
        "u", "cx", "cy", "cz", "ch", "cp", "crx", "cry", "crz", "csx", "swap", "rxx", "ryy", "rzz", "barrier"}


# name -> (qubit count, undirected coupling edges)
DEVICES = {"heavyhex27": (27, list(HEAVY_HEX_27)), "heavyhex127": (127, list(HEAVY_HEX_127)), "grid8x8": (64, grid(8, 8))}


class SetMismatch(RuntimeError):
    """A regenerated circuit differs from the one the set was fixed with."""


def normalise(qc):
    qc = qc.remove_final_measurements(inplace=False)
    for _ in range(20):
        odd = {i.operation.name for i in qc.data if i.operation.name not in KEEP}
        if not odd:
            return qc
        qc = qc.decompose(gates_to_decompose=sorted(odd))
    raise RuntimeError(f"gates left after expansion: {sorted(odd)}")


def generate(family: str, size: int, args: dict | None = None):
    """(normalised circuit, its OpenQASM 2 text); args go to the family's generator."""
    from mqt.bench import BenchmarkLevel, get_benchmark
    from qiskit import qasm2

    qc = normalise(get_benchmark(family, BenchmarkLevel.INDEP, size, **(args or {})))
    qc.name = f"{family}_{size}"
    return qc, qasm2.dumps(qc)


def sha256(text: str) -> str:
    return hashlib.sha256(text.encode()).hexdigest()


def entries() -> list[dict]:
    return json.loads(SET_FILE.read_text())["circuits"]


def load(entry: dict):
    """The entry's circuit, regenerated and checked against the recorded hash."""
    qc, text = generate(entry["family"], entry["size"], entry["args"])
    if sha256(text) != entry["sha256"]:
        raise SetMismatch(f"{entry['family']} {entry['size']}: the generator now gives another circuit "
                          f"(sha256 {sha256(text)[:12]}, the set has {entry['sha256'][:12]}); "
                          f"install the versions in bench/requirements.txt")
    return qc


SEEDED = {"graphstate": {"seed": 10}}  # the other families are deterministic as generated
FAMILIES = ("qft", "qftentangled", "ghz", "graphstate", "qaoa", "vqe_real_amp", "vqe_su2", "vqe_two_local", "dj",
            "qpeexact", "qpeinexact", "ae", "wstate", "qnn", "randomcircuit")
CHEAP = ("ghz", "graphstate", "dj", "wstate", "qnn", "vqe_real_amp", "vqe_su2")  # linear in the qubit count


def selection() -> list[tuple[str, str, int]]:
    """(device, family, size): every family at 10 and 20 qubits on heavy-hex 27 and at 32 on
    the grid; the families whose size grows linearly also filling each device; the dense
    ones at 40 qubits on heavy-hex 127 (MQT Bench cannot make ae beyond about 45). Chosen once, by run time, before any tuning."""
    out = [("heavyhex27", f, n) for n in (10, 20) for f in FAMILIES]
    out += [("heavyhex27", f, 27) for f in CHEAP if f != "graphstate"] + [("heavyhex27", "graphstate", 26)]
    out += [("grid8x8", f, 32) for f in FAMILIES]
    out += [("grid8x8", f, 64) for f in CHEAP]
    out += [("heavyhex127", f, 127 if f != "graphstate" else 126) for f in CHEAP]
    out += [("heavyhex127", f, 40) for f in ("qft", "qftentangled", "qaoa", "qpeexact", "ae")]
    return out


def fix(path=SET_FILE) -> None:
    """Writes the set file: each entry with its generator call and its circuit's hash."""
    import importlib.metadata as md

    circuits = []
    for device, family, size in selection():
        args = SEEDED.get(family, {})
        qc, text = generate(family, size, args)
        circuits.append({"family": family, "size": size, "device": device, "level": LEVEL, "args": args,
                         "qubits": qc.num_qubits,
                         "two_qubit_gates": sum(1 for i in qc.data if i.operation.num_qubits == 2),
                         "sha256": sha256(text)})
    versions = {p: md.version(p) for p in ("mqt.bench", "qiskit")}
    path.write_text(json.dumps({"generator": "mqt.bench get_benchmark(family, BenchmarkLevel.INDEP, size, **args), "
                                "then benchmark_set.normalise", "versions": versions, "circuits": circuits},
                               indent=1) + "\n")


if __name__ == "__main__":
    import argparse

    parser = argparse.ArgumentParser(description="Fix the benchmark set once (writes circuits.json).")
    parser.add_argument("--fix", action="store_true", help="write circuits.json (refused if it exists)")
    if parser.parse_args().fix:
        if SET_FILE.exists():
            raise SystemExit(f"{SET_FILE} exists: the set is fixed; delete it on purpose to change the set")
        fix()
        print(f"wrote {SET_FILE} ({len(entries())} circuit/device pairs)")
