"""Development set of the vestrel layout and routing stages: the circuits their heuristics
were tuned on (Qiskit library circuits and seeded random circuits on a 6x6 grid, a 57-qubit
heavy-hex map and, with --large, a 7x7 grid). It is not the benchmark set (bench/pipeline)
and shares no device with it.

    python3 bench/qiskit_stages/dev_set.py [--large] [--routing-only | --merging | --routers] [NAME ...]

For each circuit and device: the two-qubit count after Qiskit's preset level 3, and after
the same level 3 with layout_method="vestrel" and routing_method="vestrel" (with
--routing-only: routing_method="vestrel" alone; Qiskit's own optimization stage in all), their ratio (below 1 is better for us), and the wall time of
each; then the geometric mean and the worst ratio. With --merging: the routing stage alone
from Qiskit's level-3 layout, the consolidated two-qubit cost (mean of 5 routings) with
blocks the router may merge its SWAPs into against opaque blocks, and their ratio. With
--routers: the router against SabreSwap (16 runs, 16 trials) from the same layouts, SABRE's
initial layout and the trivial one, by the consolidated two-qubit cost, on the circuits
without a perfect layout.
"""
import argparse
import math
import random
import time
import warnings

import numpy as np
from qiskit import QuantumCircuit
from qiskit.circuit.library import (QAOAAnsatz, QFTGate, efficient_su2, real_amplitudes,
                                    zz_feature_map)
from qiskit.circuit.random import random_circuit
from qiskit.providers.fake_provider import GenericBackendV2
from qiskit.quantum_info import SparsePauliOp
from qiskit.transpiler import CouplingMap
from qiskit.transpiler.preset_passmanagers import generate_preset_pass_manager


def chain(n):
    qc = QuantumCircuit(n)
    qc.h(0)
    for i in range(n - 1):
        qc.cx(i, i + 1)
    qc.measure_all()
    return qc


def star(n):
    qc = QuantumCircuit(n)
    qc.h(0)
    for i in range(1, n):
        qc.cx(0, i)
    return qc


def wstate(n):
    qc = QuantumCircuit(n)
    qc.x(n - 1)
    for i in range(n - 1, 0, -1):
        qc.ry(0.3 + i * 0.1, i - 1)
        qc.cz(i, i - 1)
        qc.ry(-0.3 - i * 0.1, i - 1)
    for i in range(n - 1, 0, -1):
        qc.cx(i - 1, i)
    return qc


def qaoa(n, seed):
    rng = random.Random(seed)
    edges = [(i, j) for i in range(n) for j in range(i + 1, n) if rng.random() < 0.3]
    h = SparsePauliOp.from_sparse_list([("ZZ", [i, j], 1.0) for i, j in edges], n)
    return QAOAAnsatz(h, reps=2).decompose().assign_parameters(np.linspace(0.1, 1, 4))


def bound(c):
    return c.assign_parameters(np.linspace(0.1, 2.0, c.num_parameters))


def qft(n):
    qc = QuantumCircuit(n)
    qc.append(QFTGate(n), range(n))
    return qc


def small():
    return {
        "chain12": chain(12), "chain20": chain(20), "star10": star(10), "wstate12": wstate(12),
        "qft10": qft(10), "qft16": qft(16), "su2_lin12": bound(efficient_su2(12, reps=2, entanglement="linear")),
        "ra_full8": bound(real_amplitudes(8, reps=2, entanglement="full")),
        "qnn10": bound(zz_feature_map(10, reps=1).compose(real_amplitudes(10, reps=1))),
        "qaoa12": qaoa(12, 1), "qaoa16": qaoa(16, 2),
        "rand10": random_circuit(10, 10, max_operands=2, seed=5),
        "rand16": random_circuit(16, 8, max_operands=2, seed=6),
    }, {"grid6x6": CouplingMap.from_grid(6, 6), "hex57": CouplingMap.from_heavy_hex(5)}


def large():
    return {
        "qft30": qft(30), "chain40": chain(40), "qaoa30": qaoa(30, 3),
        "rand40": random_circuit(40, 12, max_operands=2, seed=8),
        "su2_full20": bound(efficient_su2(20, reps=1, entanglement="full")),
        "qnn24": bound(zz_feature_map(24, reps=1).compose(real_amplitudes(24, reps=1))),
    }, {"grid7x7": CouplingMap.from_grid(7, 7), "hex57": CouplingMap.from_heavy_hex(5)}


def two_qubit(c):
    return sum(1 for i in c.data if i.operation.num_qubits == 2)


def compare_merging(circuits, devices, names, repeats=5):
    """Consolidated two-qubit cost of the routing stage with merging and with opaque blocks,
    from the same layout (Qiskit's level-3 layout stage)."""
    from qiskit.converters import circuit_to_dag
    from qiskit.transpiler import PassManager
    from vestrel_qiskit.routing import Device, effort_for_level, route_dag
    runs, calls = effort_for_level(3)
    logs = []
    for dname, cmap in devices.items():
        backend = GenericBackendV2(cmap.size(), coupling_map=cmap, basis_gates=["cx", "rz", "sx", "x"], seed=1)
        pm = generate_preset_pass_manager(optimization_level=3, backend=backend, seed_transpiler=1,
                                          routing_method="vestrel")
        before_routing = PassManager([t for stage in (pm.init, pm.layout) for group in stage._tasks for t in group])
        device = Device(cmap)
        for name, qc in circuits.items():
            if names and name not in names:
                continue
            dag = circuit_to_dag(before_routing.run(qc))
            cost = {merging: sum(route_dag(dag, device, runs, calls, merging=merging)[2][0]
                                 for _ in range(repeats)) / repeats for merging in (False, True)}
            ratio = cost[True] / cost[False] if cost[False] else 1.0
            logs.append(math.log(ratio))
            print(f"{dname:8s} {name:10s} opaque {cost[False]:7.1f}  merging {cost[True]:7.1f}  ratio {ratio:.3f}",
                  flush=True)
    print(f"geometric mean {math.exp(sum(logs) / len(logs)):.4f}, worst {math.exp(max(logs)):.3f}")


def compare_routers(circuits, devices, names):
    """Consolidated two-qubit cost of the router / SabreSwap's, from SABRE's layout and from
    the trivial layout."""
    from qiskit.converters import circuit_to_dag
    from qiskit.transpiler import PassManager
    from qiskit.transpiler.passes import SabreSwap
    from vestrel_qiskit.layout import VestrelLayout
    from vestrel_qiskit.routing import Device, route_dag, two_qubit_cost
    logs = {"sabre layout": [], "trivial layout": []}
    for dname, cmap in devices.items():
        backend = GenericBackendV2(cmap.size(), coupling_map=cmap, basis_gates=["cx", "rz", "sx", "x"], seed=1)
        pm = generate_preset_pass_manager(optimization_level=3, backend=backend, seed_transpiler=1)
        init = PassManager([t for group in pm.init._tasks for t in group])
        device = Device(backend.target)
        for name, qc in circuits.items():
            if names and name not in names:
                continue
            dag = circuit_to_dag(init.run(qc))
            layout_pass = VestrelLayout(backend.target, seed=1)
            if layout_pass._vf2(dag) is not None:
                continue  # nothing to route
            line = []
            for key, layout in (("sabre layout", layout_pass._sabre(dag, True)[0]),
                                ("trivial layout", list(range(len(dag.qubits))))):
                embedded, _ = layout_pass._embed(dag, layout)
                sabre = two_qubit_cost(SabreSwap(backend.target, heuristic="decay", trials=16,
                                                 seed=1).run(embedded))
                ours = route_dag(embedded, device, 16, 1)[2][0]
                logs[key].append(math.log(ours / sabre))
                line.append(f"{key}: ours {ours:5d} sabre {sabre:5d}")
            print(f"{dname:8s} {name:10s} " + "  ".join(line), flush=True)
    for key, values in logs.items():
        print(f"{key}: ours / SabreSwap geometric mean {math.exp(sum(values) / len(values)):.3f} "
              f"over {len(values)}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--large", action="store_true")
    parser.add_argument("--routing-only", action="store_true",
                        help="Qiskit's layout stage, the vestrel routing stage")
    parser.add_argument("--merging", action="store_true",
                        help="routing stage alone: merging against opaque blocks")
    parser.add_argument("--routers", action="store_true",
                        help="the router against SabreSwap from the same layouts")
    parser.add_argument("names", nargs="*")
    args = parser.parse_args()
    warnings.simplefilter("ignore", DeprecationWarning)
    circuits, devices = large() if args.large else small()
    if args.merging:
        compare_merging(circuits, devices, args.names)
        return
    if args.routers:
        compare_routers(circuits, devices, args.names)
        return
    ratios, times = [], []
    for dname, cmap in devices.items():
        backend = GenericBackendV2(cmap.size(), coupling_map=cmap, basis_gates=["cx", "rz", "sx", "x"], seed=1)
        for name, qc in circuits.items():
            if args.names and name not in args.names:
                continue
            t0 = time.perf_counter()
            base = generate_preset_pass_manager(optimization_level=3, backend=backend, seed_transpiler=1).run(qc)
            t1 = time.perf_counter()
            layout_method = None if args.routing_only else "vestrel"
            ours = generate_preset_pass_manager(optimization_level=3, backend=backend, layout_method=layout_method,
                                                routing_method="vestrel", seed_transpiler=1).run(qc)
            t2 = time.perf_counter()
            a, b = two_qubit(base), two_qubit(ours)
            ratios.append(b / a if a else 1.0)
            times.append((t1 - t0, t2 - t1))
            print(f"{dname:8s} {name:10s} level 3 {a:5d}  vestrel {b:5d}  ratio {ratios[-1]:.3f}  "
                  f"time {t1 - t0:6.2f}s {t2 - t1:6.2f}s", flush=True)
    print(f"geometric mean {math.exp(sum(map(math.log, ratios)) / len(ratios)):.3f}, worst {max(ratios):.3f}, "
          f"time {sum(t for t, _ in times):.1f}s level 3, {sum(t for _, t in times):.1f}s vestrel")


if __name__ == "__main__":
    main()
