"""Routing stage: the policy-network router behind a Qiskit `TransformationPass`."""
from __future__ import annotations

import logging

from qiskit.dagcircuit import DAGCircuit
from qiskit.transpiler import CouplingMap, Layout, Target, TransformationPass
from qiskit.transpiler.exceptions import TranspilerError
from qiskit.transpiler.passes import SabreSwap
from qiskit.transpiler.preset_passmanagers import common
from qiskit.transpiler.preset_passmanagers.plugin import PassManagerStagePlugin

import vestrel_native as vn

from .convert import (RebuildError, SkeletonError, coupling_edges, distance_table,
                      final_layout_from_positions, rebuild_dag, skeleton_from_dag)

LOG = logging.getLogger(__name__)

# Ranking of the router's runs: fewest charged CNOTs, then the shallowest.
METRICS = ["n_cnots", "layers"]


class Device:
    """A device's links and distance table, in the router's shapes (built once per pass)."""

    def __init__(self, device: Target | CouplingMap):
        self.device = device
        self.num_qubits, self.links = coupling_edges(device)
        self.link_set = {frozenset(e) for e in self.links}
        self.dists = distance_table(self.num_qubits, self.links)


def route_dag(dag: DAGCircuit, device: Device, runs: int):
    """Route a DAG whose wire i sits on physical qubit i. Returns (routed DAG, final physical
    qubit of every wire, SWAP count), or None when the router gives up."""
    skeleton = skeleton_from_dag(dag)
    if not skeleton.ops:
        return dag, list(range(len(dag.qubits))), 0
    routed, _ = vn.CircuitRouting().route(skeleton.ops, runs, device.links, device.dists, {},
                                          METRICS, device.num_qubits)
    if not routed:
        return None
    return rebuild_dag(dag, skeleton, routed, list(range(device.num_qubits)), device.link_set)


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
        compare_sabre: also route with Qiskit's SabreSwap and keep the result with fewer SWAPs.
        sabre_trials, seed: SabreSwap's trials and seed.

    Circuits the router cannot carry (control flow, classical variables, multi-qubit operations
    on classical bits) are routed by SabreSwap instead.
    """

    def __init__(self, device: Target | CouplingMap, runs: int = 16, compare_sabre: bool = True,
                 sabre_trials: int = 20, seed: int | None = None):
        super().__init__()
        if runs < 1:
            raise ValueError("runs must be at least 1")
        self.device = device
        self.runs = runs
        self.compare_sabre = compare_sabre
        self.sabre_trials = sabre_trials
        self.seed = seed
        self._device = None

    def _sabre(self, dag):
        sabre = SabreSwap(self.device, heuristic="decay", trials=self.sabre_trials, seed=self.seed)
        routed = sabre.run(dag)
        layout = sabre.property_set["final_layout"]
        positions = [layout[q] for q in dag.qubits]
        swaps = routed.count_ops().get("swap", 0) - dag.count_ops().get("swap", 0)
        return routed, positions, swaps

    def run(self, dag: DAGCircuit) -> DAGCircuit:
        if self._device is None:
            self._device = Device(self.device)
        device = self._device
        if len(dag.qubits) != device.num_qubits:
            raise TranspilerError(
                f"VestrelRouting needs a laid-out circuit with one qubit per physical qubit "
                f"({len(dag.qubits)} qubits, the device has {device.num_qubits})")
        result = None
        try:
            result = route_dag(dag, device, self.runs)
        except SkeletonError as err:
            LOG.info("VestrelRouting: %s; routing with SabreSwap", err)
        except RebuildError as err:  # a fault of ours: keep the user's compilation working
            LOG.warning("VestrelRouting: %s; routing with SabreSwap", err)
        if result is None or self.compare_sabre:
            sabre = self._sabre(dag)
            if result is None or sabre[2] < result[2]:
                result = sabre
        routed, positions, _ = result
        record_final_layout(self.property_set, dag, positions)
        return routed


def runs_for_level(optimization_level) -> int:
    return {0: 4, 1: 8, 2: 16, 3: 32}.get(optimization_level or 2, 16)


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
        vf2_call_limit, vf2_max_trials = common.get_vf2_limits(
            level, pass_manager_config.layout_method, pass_manager_config.initial_layout)
        routing_pass = VestrelRouting(device, runs=runs_for_level(level),
                                      seed=pass_manager_config.seed_transpiler)
        if level == 0:
            return common.generate_routing_passmanager(
                routing_pass, target, coupling_map=coupling_map, seed_transpiler=-1,
                use_barrier_before_measurement=True)
        return common.generate_routing_passmanager(
            routing_pass, target, coupling_map=coupling_map, vf2_call_limit=vf2_call_limit,
            vf2_max_trials=vf2_max_trials, seed_transpiler=-1, check_trivial=level == 1,
            use_barrier_before_measurement=True)
