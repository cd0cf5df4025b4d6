"""Development benchmark of the "vestrel" optimization stage: Qiskit's level-3 pipeline with
its own optimization stage, against the same pipeline (same layout and routing, same seed)
with the vestrel stage. Circuits from qiskit.circuit.library, random graph states, GHZ and random Clifford+T circuits;
devices: a 27-qubit heavy hex and a 5x5 grid. Prints two-qubit count, two-qubit depth, wall
time and optimization-stage time ratios (ours / level 3) and their geometric means.

    python bench/qiskit_resynthesis.py [--quick] [--runs N] [--embeddings N]
"""
from __future__ import annotations

import argparse
import sys
import time
from pathlib import Path

import numpy as np
import rustworkx as rx
from qiskit import QuantumCircuit
from qiskit.circuit.library import GraphStateGate, efficient_su2, qaoa_ansatz, quantum_volume, real_amplitudes
from qiskit.providers.fake_provider import GenericBackendV2
from qiskit.quantum_info import SparsePauliOp
from qiskit.synthesis.qft import synth_qft_full
from qiskit.transpiler import CouplingMap, PassManager
from qiskit.transpiler.basepasses import AnalysisPass
from qiskit.transpiler.passmanager_config import PassManagerConfig
from qiskit.transpiler.preset_passmanagers import generate_preset_pass_manager

try:
    import vestrel_qiskit  # noqa: F401
except ImportError:
    sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "python"))
import vestrel_catalog as vc  # noqa: E402
from vestrel_qiskit.optimization import VestrelOptimizationPlugin  # noqa: E402


def clifford_t(n, length, seed):
    rng = np.random.default_rng(seed)
    qc = QuantumCircuit(n)
    for _ in range(length):
        kind = rng.integers(6)
        q = int(rng.integers(n))
        if kind == 0:
            qc.h(q)
        elif kind == 1:
            qc.s(q)
        elif kind == 2:
            qc.t(q)
        else:
            a, b = (int(x) for x in rng.choice(n, 2, replace=False))
            qc.cx(a, b)
    return qc


def graph_state(n, seed, degree=3):
    graph = rx.undirected_gnm_random_graph(n, n * degree // 2, seed=seed)
    qc = QuantumCircuit(n)
    qc.append(GraphStateGate(rx.adjacency_matrix(graph).astype(int)), range(n))
    return qc.decompose(reps=3)


def ghz(n):
    qc = QuantumCircuit(n)
    qc.h(0)
    for i in range(n - 1):
        qc.cx(i, i + 1)
    return qc


def bound(circuit, seed):
    values = np.random.default_rng(seed).uniform(-np.pi, np.pi, circuit.num_parameters)
    return circuit.assign_parameters(values)


def circuits(quick):
    out = {
        "qft_12": synth_qft_full(12),
        "clifford_t_10": clifford_t(10, 300, 1),
        "clifford_t_16": clifford_t(16, 500, 2),
        "su2_full_10": bound(efficient_su2(10, reps=3, entanglement="full"), 3),
        "real_amp_circular_12": bound(real_amplitudes(12, reps=3, entanglement="circular"), 4),
        "qv_10": quantum_volume(10, seed=5).decompose(),
        "graph_state_12": graph_state(12, 1),
        "ghz_16": ghz(16),
        "qaoa_ring_12": bound(qaoa_ansatz(SparsePauliOp([_zz(12, i) for i in range(12)]), reps=2).decompose(), 6),
    }
    if not quick:
        out.update({
            "qft_20": synth_qft_full(20),
            "graph_state_20": graph_state(20, 2),
            "clifford_t_20": clifford_t(20, 800, 7),
            "su2_linear_16": bound(efficient_su2(16, reps=4, entanglement="linear"), 8),
            "qv_16": quantum_volume(16, seed=9).decompose(),
        })
    return out


def _zz(n, i):
    label = ["I"] * n
    label[i] = label[(i + 1) % n] = "Z"
    return "".join(label)


def devices():
    heavy_hex = [tuple(e) for e in vc.load_catalog()["permutation"]["files"][
        "permutation_sb3_27q_kelda_v1.safetensors"]["coupling_map"]]
    grid = CouplingMap.from_grid(5, 5)
    both = lambda edges: CouplingMap(list(edges) + [(b, a) for a, b in edges])  # noqa: E731
    return {"heavy_hex_27": GenericBackendV2(27, coupling_map=both(heavy_hex), basis_gates=["cz", "rz", "sx", "x"],
                                             seed=1),
            "grid_5x5": GenericBackendV2(25, coupling_map=grid, basis_gates=["cx", "rz", "sx", "x"], seed=1)}


class _Clock(AnalysisPass):
    """Records the time at which the pipeline reaches it, under a shared dict's key."""

    def __init__(self, marks, key):
        super().__init__()
        self.marks, self.key = marks, key

    def run(self, dag):
        self.marks[self.key] = time.perf_counter()


def timed(pm):
    """Runs `pm` on a circuit; returns the result, the wall time and the optimization stage's."""
    marks = {}
    pm.pre_optimization = PassManager([_Clock(marks, "start")])
    pm.post_optimization = PassManager([_Clock(marks, "end")])

    def run(qc):
        start = time.perf_counter()
        out = pm.run(qc)
        return out, time.perf_counter() - start, marks["end"] - marks["start"]
    return run


def two_qubit(circuit):
    count = sum(1 for inst in circuit.data if inst.operation.num_qubits == 2)
    return count, circuit.depth(lambda inst: inst.operation.num_qubits == 2)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--embeddings", type=int, default=2)
    args = parser.parse_args()
    ratios = []
    print(f"{'device':14s} {'circuit':22s} {'L3 2q':>6s} {'ours':>6s} {'ratio':>6s} {'L3 d2':>6s} {'ours':>6s} "
          f"{'ratio':>6s} {'time x':>7s} {'stage x':>7s}")
    for dev_name, dev in devices().items():
        config = PassManagerConfig.from_backend(dev, approximation_degree=1.0)
        for name, qc in circuits(args.quick).items():
            level3 = generate_preset_pass_manager(optimization_level=3, backend=dev, seed_transpiler=11)
            ours = generate_preset_pass_manager(optimization_level=3, backend=dev, seed_transpiler=11)
            plugin = VestrelOptimizationPlugin(runs=args.runs, embeddings=args.embeddings)
            ours.optimization = plugin.pass_manager(config, 3)
            a, time_a, stage_a = timed(level3)(qc)
            b, time_b, stage_b = timed(ours)(qc)
            (ca, da), (cb, db) = two_qubit(a), two_qubit(b)
            ratios.append((cb / ca, db / da, time_b / time_a, stage_b / stage_a))
            print(f"{dev_name:14s} {name:22s} {ca:6d} {cb:6d} {cb / ca:6.3f} {da:6d} {db:6d} {db / da:6.3f} "
                  f"{time_b / time_a:7.1f} {stage_b / stage_a:7.1f}", flush=True)
    g = np.exp(np.mean(np.log(ratios), axis=0))
    print(f"geometric mean: two-qubit count {g[0]:.3f}, two-qubit depth {g[1]:.3f}, time {g[2]:.1f}x, "
          f"optimization stage time {g[3]:.1f}x")


if __name__ == "__main__":
    main()
