"""Routing stage: the policy-network router behind a Qiskit `TransformationPass`."""
from __future__ import annotations

import logging
import threading
from collections import OrderedDict

from qiskit.circuit import Gate
from qiskit.dagcircuit import DAGCircuit
from qiskit.transpiler import CouplingMap, Target, TransformationPass
from qiskit.transpiler.exceptions import TranspilerError
from qiskit.transpiler.passes import SabreSwap
from qiskit.transpiler.preset_passmanagers import common
from qiskit.transpiler.preset_passmanagers.plugin import PassManagerStagePlugin

import vestrel_native as vn

from .convert import (GATE_CNOTS, RebuildError, SkeletonError, coupling_edges, distance_table,
                      final_layout_from_positions, rebuild_dag, skeleton_from_dag)

LOG = logging.getLogger(__name__)

# Ranking of the router's runs: fewest charged CNOTs, then the shallowest.
METRICS = ["n_cnots", "layers"]


def two_qubit_cost(dag: DAGCircuit) -> int:
    """CNOTs of a circuit once every block of two-qubit gates on one pair is consolidated
    (as Qiskit's optimization stage does): each block costs at most 3, a SWAP beside one
    one-CNOT gate 2. Ranks routings of the same circuit against each other."""
    index = {q: i for i, q in enumerate(dag.qubits)}
    open_block = [None] * len(dag.qubits)
    blocks = []  # [cost sum, gates, swaps]
    for node in dag.topological_op_nodes():
        qs = [index[q] for q in node.qargs]
        if len(qs) == 2 and not node.cargs and not getattr(node.op, "_directive", False):
            a, b = qs
            cost = GATE_CNOTS.get(node.op.name, 3)
            block = open_block[a]
            if block is not None and block is open_block[b]:
                block[0] += cost
                block[1] += 1
                block[2] += node.op.name == "swap"
                continue
            for w in (a, b):
                if open_block[w] is not None:
                    for x in open_block[w][3]:
                        open_block[x] = None
            block = [cost, 1, int(node.op.name == "swap"), (a, b)]
            blocks.append(block)
            open_block[a] = open_block[b] = block
        elif not (len(qs) == 1 and isinstance(node.op, Gate) and not node.cargs):
            for w in qs:
                if open_block[w] is not None:
                    for x in open_block[w][3]:
                        open_block[x] = None
    total = 0
    for cost, gates, swaps, _ in blocks:
        total += 2 if gates == 2 and swaps == 1 and cost == 4 else min(3, cost)
    return total


# (id of the target, level, thread) -> (target, pass manager), the most recent last. The target
# is held so that its id is not reused while the entry lives.
_EVALUATION_PMS: "OrderedDict[tuple, tuple]" = OrderedDict()
_EVALUATION_LOCK = threading.Lock()
_EVALUATION_PMS_KEPT = 16


def _evaluation_pm(target: Target, level: int):
    """The translation and optimization stages of `level` for `target`, built on first use and
    kept for the targets used last: building them costs about as much as compiling a small
    circuit. One per thread, since a running pass manager keeps state in its passes. Only
    candidates are ranked with it, so a target changed since does no harm to any result."""
    key = (id(target), level, threading.get_ident())
    with _EVALUATION_LOCK:
        entry = _EVALUATION_PMS.get(key)
        if entry is not None and entry[0] is target:
            _EVALUATION_PMS.move_to_end(key)
            return entry[1]
    from qiskit.transpiler import PassManager
    from qiskit.transpiler.passes import ApplyLayout, VF2PostLayout
    from qiskit.transpiler.preset_passmanagers import generate_preset_pass_manager
    full = generate_preset_pass_manager(optimization_level=level, target=target, seed_transpiler=1)
    # The optimization stage without its closing layout refinement, which needs the
    # layouts of a whole compilation.
    pm = PassManager()
    for group in full.translation._tasks + full.optimization._tasks:
        for task in group:
            inner = getattr(task, "tasks", ())
            if isinstance(task, VF2PostLayout) or any(isinstance(t, ApplyLayout) for t in inner):
                continue
            pm.append(task)
    with _EVALUATION_LOCK:
        _EVALUATION_PMS[key] = (target, pm)
        while len(_EVALUATION_PMS) > _EVALUATION_PMS_KEPT:
            _EVALUATION_PMS.popitem(last=False)
    return pm


# Circuits up to this many two-qubit gates are ranked by compiling them the rest of the way.
FULL_EVALUATION_LIMIT = 3000
# Candidates more than this factor above the cheapest consolidated cost are not compiled.
PRUNE = 1.05


class Evaluator:
    """Ranks routings of one circuit: `two_qubit_cost`, or, for circuits small enough, the
    two-qubit count after Qiskit's own translation and optimization stages for the target
    (what the user will get), the consolidated cost breaking ties. The count depends on the
    physical qubits (the optimization weighs the target's error rates), so each candidate is
    first moved where VF2PostLayout would move it after routing."""

    def __init__(self, device, optimization_level: int | None = None):
        self.target = device if isinstance(device, Target) else None
        self.level = optimization_level if self.target is not None else None

    @property
    def pm(self):
        """The translation and optimization stages (built once per target and level)."""
        if not self.level:
            return None
        return _evaluation_pm(self.target, self.level)

    def _post_layout(self, circuit):
        from qiskit import QuantumCircuit
        from qiskit.converters import circuit_to_dag
        from qiskit.transpiler.passes import VF2PostLayout
        from qiskit.transpiler.passes.layout.vf2_post_layout import VF2PostLayoutStopReason
        vf2 = VF2PostLayout(self.target, seed=-1, call_limit=50_000, max_trials=2_500,
                            strict_direction=False)
        vf2.run(circuit_to_dag(circuit, copy_operations=False))
        if vf2.property_set["VF2PostLayout_stop_reason"] != VF2PostLayoutStopReason.SOLUTION_FOUND:
            return circuit
        post = vf2.property_set["post_layout"]
        moved = QuantumCircuit(*circuit.qregs, *circuit.cregs)
        return moved.compose(circuit, qubits=[post[q] for q in circuit.qubits])

    def __call__(self, dag: DAGCircuit):
        cost = two_qubit_cost(dag)
        if self.pm is None or dag.size() > 4 * FULL_EVALUATION_LIMIT or cost > FULL_EVALUATION_LIMIT:
            return (cost,)
        from qiskit.converters import dag_to_circuit
        out = self.pm.run(self._post_layout(dag_to_circuit(dag)))
        return (sum(1 for inst in out.data if inst.operation.num_qubits == 2), cost)


class Device:
    """A device's links and distance table, in the router's shapes (built once per pass)."""

    def __init__(self, device: Target | CouplingMap):
        self.device = device
        self.num_qubits, self.links = coupling_edges(device)
        self.link_set = {frozenset(e) for e in self.links}
        self.dists = distance_table(self.num_qubits, self.links)
        far = vn.CircuitRouting.get_dists_max_value()
        self.connected = all(d != far for d in self.dists[0]) if self.num_qubits else True

    def reachable(self, a: int, b: int) -> bool:
        return self.dists[a][b] != vn.CircuitRouting.get_dists_max_value()


def route_dag(dag: DAGCircuit, device: Device, runs: int, calls: int = 1, evaluate=None,
              merging: bool = True):
    """Route a DAG whose wire i sits on physical qubit i. Returns (routed DAG, final physical
    qubit of every wire, cost), or None when the router gives up. `calls` independent calls
    of `runs` runs each; the one with the lowest `two_qubit_cost` is kept and its cost given
    by `evaluate` (default `two_qubit_cost`).

    With `merging`, the router may merge its SWAPs into the blocks beside them
    (`merging_code`); a call whose result cannot be read back exactly is made again with
    opaque blocks, which the router never merges."""
    evaluate = evaluate or (lambda d: (two_qubit_cost(d),))
    opaque = skeleton_from_dag(dag)
    if not device.connected and any(not device.reachable(*run.wires) for run in opaque.runs):
        # The router would search for a path that does not exist until its step limit.
        raise SkeletonError("a two-qubit gate joins two disconnected parts of the device")
    if not opaque.ops:
        return dag, list(range(len(dag.qubits))), evaluate(dag)
    skeletons = [skeleton_from_dag(dag, merging=True), opaque] if merging else [opaque]
    start = list(range(device.num_qubits))
    best = None
    for _ in range(calls):  # the calls are ranked by the cheap cost, the winner evaluated
        for skeleton in skeletons:
            routed, (_, _, final) = vn.CircuitRouting().route(
                skeleton.ops, runs, device.links, device.dists, {}, METRICS, device.num_qubits)
            if not routed:
                break
            try:
                out, positions, _ = rebuild_dag(dag, skeleton, routed, start, device.link_set,
                                                final)
            except RebuildError as err:
                if skeleton is opaque:
                    raise
                LOG.info("VestrelRouting: %s; routing this call with opaque blocks", err)
                continue
            cost = two_qubit_cost(out)
            if best is None or cost < best[2]:
                best = (out, positions, cost)
            break
    if best is not None:
        best = (best[0], best[1], evaluate(best[0]))
    return best


def record_final_layout(property_set, dag: DAGCircuit, positions) -> None:
    """Set `final_layout` as Qiskit's routing passes do, composing with an earlier one."""
    layout = final_layout_from_positions(positions, dag.qubits)
    previous = property_set["final_layout"]
    property_set["final_layout"] = layout if previous is None else previous.compose(layout, dag.qubits)


class VestrelRouting(TransformationPass):
    """Insert SWAPs with the policy-network router.

    The DAG must already be laid out (one wire per physical qubit, as after `ApplyLayout`).
    Every operation of the input is kept, in an order that respects every wire, with SWAP gates
    inserted; `final_layout` is set (or composed) like Qiskit's own routing passes do.

    Args:
        device: a `Target` or `CouplingMap`.
        runs: randomized routings in parallel threads; the best is kept.
        calls: independent router calls; the result with the fewest two-qubit gates after
            consolidation of same-pair blocks is kept.
        compare_sabre: also route with Qiskit's SabreSwap and keep it when it is cheaper.
        sabre_trials, seed: SabreSwap's trials and seed.
        sabre_seeds: with `compare_sabre`, SabreSwap results from this many seeds compete.
        evaluation_level: rank candidate routings of small circuits by the two-qubit count after
            this optimization level's translation and optimization stages (needs a Target);
            None ranks by the consolidated two-qubit cost only.

    Circuits the router cannot carry (control flow, classical variables, multi-qubit operations
    on classical bits) are routed by SabreSwap instead.
    """

    def __init__(self, device: Target | CouplingMap, runs: int = 16, calls: int = 2,
                 compare_sabre: bool = True, sabre_trials: int = 20, seed: int | None = None,
                 evaluation_level: int | None = None, sabre_seeds: int = 1):
        super().__init__()
        self.sabre_seeds = max(1, sabre_seeds)
        self.evaluate = Evaluator(device, evaluation_level)
        if runs < 1 or calls < 1:
            raise ValueError("runs and calls must be at least 1")
        self.calls = calls
        self.device = device
        self.runs = runs
        self.compare_sabre = compare_sabre
        self.sabre_trials = sabre_trials
        self.seed = seed
        self._device = None

    def _sabre(self, dag, trial=0):
        seed = self.seed if trial == 0 else (self.seed or 0) + 7919 * trial
        sabre = SabreSwap(self.device, heuristic="decay", trials=self.sabre_trials, seed=seed)
        routed = sabre.run(dag)
        layout = sabre.property_set["final_layout"]
        return two_qubit_cost(routed), routed, [layout[q] for q in dag.qubits]

    def run(self, dag: DAGCircuit) -> DAGCircuit:
        if self._device is None:
            self._device = Device(self.device)
        device = self._device
        if len(dag.qubits) != device.num_qubits:
            raise TranspilerError(
                f"VestrelRouting needs a laid-out circuit with one qubit per physical qubit "
                f"({len(dag.qubits)} qubits, the device has {device.num_qubits})")
        candidates = []  # (consolidated cost, routed DAG, final positions)
        try:
            ours = route_dag(dag, device, self.runs, self.calls)
            if ours is not None:
                candidates.append((ours[2][0], ours[0], ours[1]))
        except SkeletonError as err:
            LOG.info("VestrelRouting: %s; routing with SabreSwap", err)
        except RebuildError as err:  # a fault of ours: keep the user's compilation working
            LOG.warning("VestrelRouting: %s; routing with SabreSwap", err)
        if not candidates or self.compare_sabre:
            for trial in range(self.sabre_seeds if candidates else 1):
                candidates.append(self._sabre(dag, trial))
        # Full evaluation only for the candidates close to the cheapest consolidated cost.
        cheapest = min(c[0] for c in candidates)
        best = None
        for cheap, routed, positions in candidates:
            if len(candidates) > 1 and cheap > PRUNE * cheapest:
                continue
            cost = self.evaluate(routed)
            if best is None or cost < best[0]:
                best = (cost, routed, positions)
        _, routed, positions = best
        record_final_layout(self.property_set, dag, positions)
        return routed


def effort_for_level(level: int) -> tuple[int, int]:
    """(runs, calls) of the routing stage: the calls are ranked by the consolidated cost,
    which the router's own ranking by SWAP count does not see."""
    return {0: (4, 1), 1: (8, 2), 2: (8, 4)}.get(level, (8, 8))


class VestrelRoutingPlugin(PassManagerStagePlugin):
    """Routing stage `routing_method="vestrel"`: the shape of Qiskit's SABRE routing stage
    (CheckMap, the protective barrier before final measurements, VF2PostLayout where
    Qiskit runs it) with `VestrelRouting` as the routing pass."""

    def pass_manager(self, pass_manager_config, optimization_level=None):
        target = pass_manager_config.target
        coupling_map = pass_manager_config.coupling_map
        device = target if target is not None else coupling_map
        if device is None:
            raise TranspilerError("routing_method='vestrel' needs a target or a coupling map")
        level = 2 if optimization_level is None else optimization_level
        # VF2PostLayout runs where Qiskit runs it after its own layout; the vestrel layout is a
        # heuristic layout like Qiskit's default one.
        layout_method = pass_manager_config.layout_method
        vf2_call_limit, vf2_max_trials = common.get_vf2_limits(
            level, None if layout_method == "vestrel" else layout_method,
            pass_manager_config.initial_layout)
        runs, calls = effort_for_level(level)
        routing_pass = VestrelRouting(device, runs=runs, calls=calls,
                                      seed=pass_manager_config.seed_transpiler,
                                      evaluation_level=level if level >= 2 else None,
                                      sabre_seeds=6 if level >= 3 else 1)
        if level == 0:
            return common.generate_routing_passmanager(
                routing_pass, target, coupling_map=coupling_map, seed_transpiler=-1,
                use_barrier_before_measurement=True)
        return common.generate_routing_passmanager(
            routing_pass, target, coupling_map=coupling_map, vf2_call_limit=vf2_call_limit,
            vf2_max_trials=vf2_max_trials, seed_transpiler=-1, check_trivial=level == 1,
            use_barrier_before_measurement=True)
