"""The front door: a few circuits through Qiskit's level 3, once as shipped and once with the
vestrel plugins (layout, routing and optimization all "vestrel"), on the 27-qubit heavy-hex
device; every result checked by the end-to-end benchmark's verifier."""
from __future__ import annotations

import math
import pathlib
import sys
import time
import warnings

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "bench" / "pipeline"))
import benchmark_set  # noqa: E402
import pipelines  # noqa: E402
import verify  # noqa: E402


def circuits():
    """Small circuits of the kinds the benchmark holds, built with Qiskit alone."""
    from qiskit import QuantumCircuit
    from qiskit.circuit.library import QFTGate, real_amplitudes
    from qiskit.circuit.random import random_circuit

    qft = QuantumCircuit(10, name="QFT 10")
    qft.append(QFTGate(10), range(10))
    ghz = QuantumCircuit(12, name="GHZ 12 (scrambled chain)")
    ghz.h(0)
    order = [0, 7, 3, 10, 1, 5, 11, 2, 8, 4, 9, 6]
    for a, b in zip(order, order[1:]):
        ghz.cx(a, b)
    qaoa = QuantumCircuit(10, name="QAOA ring+chords 10")
    qaoa.h(range(10))
    edges = [(i, (i + 1) % 10) for i in range(10)] + [(i, i + 5) for i in range(5)]
    for gamma, beta in ((0.4, 0.7), (0.9, 0.3)):
        for a, b in edges:
            qaoa.rzz(gamma, a, b)
        qaoa.rx(beta, range(10))
    vqe = real_amplitudes(10, reps=2, entanglement="full").assign_parameters([0.1 * k for k in range(30)])
    vqe.name = "VQE full entanglement 10"
    rnd = random_circuit(8, 10, max_operands=2, seed=7)
    rnd.name = "random 8x10"
    return [qft, ghz, qaoa, vqe.decompose(), rnd]


def row(name, qc, device, n, edges):
    t = time.perf_counter()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        out = (pipelines.level3 if name == "level3" else pipelines.vestrel_full)(qc, device)
    seconds = time.perf_counter() - t
    verdict = verify.verify(qc, out.circuit, out.initial, out.final, edges, pipelines.BASIS)
    two = [i for i in out.circuit.data if i.operation.num_qubits == 2 and i.operation.name != "barrier"]
    depth = out.circuit.depth(filter_function=lambda i: i.operation.num_qubits == 2 and i.operation.name != "barrier")
    return len(two), depth, seconds, verdict.method


def table(progress=print) -> list[tuple[str, ...]]:
    """Rows (circuit, check, level 3, vestrel, ratio, seconds); one row saying why when the
    plugins are not installed."""
    from qiskit.transpiler.preset_passmanagers.plugin import list_stage_plugins

    if "vestrel" not in list_stage_plugins("routing") or "vestrel" not in list_stage_plugins("optimization"):
        return [("front door", "-", "vestrel_qiskit plugins not installed", "-", "-", "-")]
    n, edges = benchmark_set.DEVICES["heavyhex27"]
    device = pipelines.backend(n, edges)
    rows, ratios = [], []
    for qc in circuits():
        progress(f"{qc.name}: level 3, then level 3 with the vestrel plugins (heavy-hex 27)")
        ref = row("level3", qc, device, n, edges)
        ours = row("vestrel", qc, device, n, edges)
        ratios.append(ours[0] / ref[0])
        rows.append((qc.name, f"{ours[3]} / {ref[3]}", f"{ref[0]} CX, depth {ref[1]}", f"{ours[0]} CX, depth {ours[1]}",
                     f"{ours[0] / ref[0]:.2f}", f"{ours[2]:.2f} / {ref[2]:.2f} s"))
    gm = math.exp(sum(map(math.log, ratios)) / len(ratios))
    rows.append(("geometric mean", "", "", "", f"{gm:.2f}", ""))
    return rows


def show(rows) -> None:
    header = ("circuit on heavy-hex 27", "check ours / L3", "Qiskit level 3", "level 3 + vestrel plugins",
              "CX ratio", "time ours / L3")
    widths = [max(len(r[i]) for r in rows + [header]) for i in range(len(header))]
    for r in [header, tuple("-" * w for w in widths)] + rows:
        print("  ".join(cell.ljust(w) for cell, w in zip(r, widths)))
