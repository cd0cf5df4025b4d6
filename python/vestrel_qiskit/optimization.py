"""Resynthesis of collected blocks with the trained models, and the optimization stage
plugin "vestrel" (group "qiskit.transpiler.optimization") built around it.

After routing, `VestrelResynthesis` collects blocks of Clifford gates on at most 9 physical
qubits and blocks of Clifford gates and rz rotations (Pauli networks) on at most 6, and
resynthesizes each with the matching service: a Clifford model, a linear-function model when
the block is linear (CX only, up to Paulis), a permutation model when it only permutes qubits,
a Pauli-network model for blocks with rotations. A block is replaced only where the result
has fewer two-qubit gates (then a smaller two-qubit depth). The stage alternates this pass
with the passes of Qiskit's level-3 optimization loop until the circuit stops improving.
"""
from __future__ import annotations

import math
from copy import deepcopy

import numpy as np
from qiskit.circuit import Gate, QuantumCircuit
from qiskit.converters import circuit_to_dag
from qiskit.dagcircuit import BlockCollector
from qiskit.passmanager.flow_controllers import ConditionalController, DoWhileController
from qiskit.quantum_info import Clifford
from qiskit.transpiler import PassManager
from qiskit.transpiler.basepasses import TransformationPass
from qiskit.transpiler.passes import (
    ApplyLayout,
    CommutativeCancellation,
    ContractIdleWiresInControlFlow,
    Depth,
    MinimumPoint,
    Optimize1qGatesDecomposition,
    RemoveIdentityEquivalent,
    Size,
    TwoQubitPeepholeOptimization,
    VF2PostLayout,
)
from qiskit.transpiler.passes.utils.gates_basis import GatesInBasis
from qiskit.transpiler.preset_passmanagers import common
from qiskit.transpiler.preset_passmanagers.plugin import PassManagerStagePlugin, PassManagerStagePluginManager

from . import convert, models

__all__ = ["VestrelResynthesis", "KeepBest", "VestrelOptimizationPlugin", "circuit_score"]

_CLIFFORD_GATES = frozenset({"id", "x", "y", "z", "h", "s", "sdg", "sx", "sxdg", "cx", "cz", "cy", "swap",
                             "iswap", "ecr", "dcx"})
_ROTATIONS = frozenset({"rz", "p", "u1"})


def _quarter_turn(angle) -> bool:
    try:
        turns = float(angle) / (math.pi / 2)
    except (TypeError, ValueError):
        return False
    return abs(turns - round(turns)) < 1e-9


def _plain(node) -> bool:
    return not node.cargs and not getattr(node.op, "_condition", None)


def is_clifford_node(node) -> bool:
    """A gate of the Clifford blocks: a Clifford gate, or rz/p/u1 by a multiple of pi/2."""
    name = node.op.name
    if not _plain(node):
        return False
    if name in _CLIFFORD_GATES:
        return True
    return name in _ROTATIONS and _quarter_turn(node.op.params[0])


def is_pauli_network_node(node) -> bool:
    """A gate of the Pauli-network blocks: a Clifford gate or an rz/p/u1 rotation."""
    return _plain(node) and (node.op.name in _CLIFFORD_GATES or node.op.name in _ROTATIONS)


# Narrower blocks in some rounds cut the circuit at other places.
_WIDTH_CYCLE = (0, 0, 1, 1, 2, 2)


def _segments(block, max_rotations):
    """Cut a block (its nodes in topological order) into runs of consecutive nodes with at
    most `max_rotations` rotations each; a run of a convex block is convex."""
    parts, current, rotations = [], [], 0
    for node in block:
        if node.op.name in _ROTATIONS:
            if rotations == max_rotations:
                parts.append(current)
                current, rotations = [], 0
            rotations += 1
        current.append(node)
    if current:
        parts.append(current)
    return parts


def _better(new, old) -> bool:
    return new[:2] < old[:2]


class VestrelResynthesis(TransformationPass):
    """Replace collected blocks by model resynthesis where that lowers the two-qubit count
    (then the two-qubit depth). Works on physical circuits: the output uses only edges of the
    coupling map (in either direction; a GateDirection pass fixes directed devices).

    Args:
        target: the Target (its coupling map is used), or
        coupling_map: a CouplingMap; with neither, connectivity is not constrained.
        max_clifford_width: widest Clifford block (at most 9, the largest models).
        max_pauli_width: widest Pauli-network block (at most 6).
        runs: rollouts per model call; embeddings: embeddings tried per model.
        max_rotations: Pauli-network blocks are cut into runs of at most this many rotations.
        vary_widths: narrower blocks in some rounds.
        clifford_effort: factor on runs and embeddings for Clifford blocks.
    """

    def __init__(self, target=None, coupling_map=None, max_clifford_width: int = 9, max_pauli_width: int = 6,
                 runs: int = 10, embeddings: int = 2, max_rotations: int | None = None, vary_widths: bool = True,
                 clifford_effort: int = 1):
        super().__init__()
        self.vary_widths = vary_widths
        self.max_rotations = max_rotations
        self.edges = models.coupling_edges_of(coupling_map, target)
        self.max_clifford_width = min(max_clifford_width, 9)
        self.max_pauli_width = min(max_pauli_width, 6)
        self.options = models.Options(runs=runs, embeddings=embeddings)
        # Clifford rollouts cost a fifth of Pauli-network ones: they may be given more tries.
        self.clifford_options = models.Options(runs=runs * clifford_effort, embeddings=embeddings * clifford_effort)
        self._cache: dict = {}
        self._rounds = 0

    def run(self, dag):
        self._index = {q: i for i, q in enumerate(dag.qubits)}
        # Blocks collected from the back in every other round end at other places.
        self._from_back = self._rounds % 2 == 1
        self._rounds += 1
        shrink = _WIDTH_CYCLE[(self._rounds - 1) % len(_WIDTH_CYCLE)] if self.vary_widths else 0
        self._resynthesize_blocks(dag, is_clifford_node, self.max_clifford_width - shrink, self._clifford)
        self._resynthesize_blocks(dag, is_pauli_network_node, self.max_pauli_width - shrink, self._pauli_network)
        return dag

    def _resynthesize_blocks(self, dag, filter_fn, width, synthesize):
        if width < 3:
            return  # no model is narrower than three qubits
        blocks = BlockCollector(dag).collect_all_matching_blocks(filter_fn, split_blocks=True, min_block_size=3,
                                                                 max_block_width=width,
                                                                 collect_from_back=self._from_back)
        if synthesize == self._pauli_network and self.max_rotations:
            blocks = [part for block in blocks for part in _segments(block, self.max_rotations)]
        for block in blocks:
            qubits = sorted({self._index[q] for node in block for q in node.qargs})
            if len(qubits) < 3:
                continue
            local = {dag.qubits[p]: i for i, p in enumerate(qubits)}
            sub = QuantumCircuit(len(qubits))
            for node in block:
                sub.append(node.op, [local[q] for q in node.qargs])
            old = models.two_qubit_cost(sub)
            if old[0] < 3:
                continue
            edges = models.block_edges(qubits, self.edges)
            new = synthesize(sub, tuple(qubits), edges, old)
            if new is None:
                continue
            placeholder = Gate("vestrel_block", len(qubits), [])
            node = dag.replace_block_with_op(block, placeholder, local, cycle_check=False)
            dag.substitute_node_with_dag(node, circuit_to_dag(new))

    def _cached(self, key, compute, old):
        # A block seen before (same operator on the same qubits) is not synthesized again: its
        # earlier result is reused where it still beats the block.
        if key in self._cache:
            new = self._cache[key]
            if new is None or not _better(models.two_qubit_cost(new), old):
                return None
            return new
        if len(self._cache) > 20000:
            self._cache.clear()
        new = compute(old)
        self._cache[key] = new
        return new

    def _clifford(self, sub, qubits, edges, old):
        clifford = Clifford(sub)
        key = ("clifford", qubits, clifford.tableau.tobytes())
        return self._cached(key, lambda bound: self._clifford_candidates(clifford, edges, bound), old)

    def _clifford_candidates(self, clifford, edges, bound):
        n = clifford.num_qubits
        found = [models.synthesize_clifford(clifford, edges, self.clifford_options, bound)]
        m = clifford.symplectic_matrix
        if not m[:n, n:].any() and not m[n:, :n].any():
            matrix = m[:n, :n].T.astype(np.uint8)  # the LinearFunction matrix
            linear = models.synthesize_linear(matrix, edges, self.options, bound)
            if linear is not None:
                found.append(convert.append_pauli_correction(linear, clifford))
            if (matrix.sum(axis=0) == 1).all() and (matrix.sum(axis=1) == 1).all():
                pattern = [int(np.flatnonzero(matrix[p])[0]) for p in range(n)]
                swaps = models.synthesize_permutation(pattern, edges, self.options, bound)
                if swaps is not None:
                    found.append(convert.append_pauli_correction(swaps, clifford))
        return models.best_of(found)

    def _pauli_network(self, sub, qubits, edges, old):
        if not any(inst.operation.name in _ROTATIONS for inst in sub.data):
            return None  # left to the Clifford blocks
        tableau, labels, angles, clifford = convert.pauli_network_from_circuit(sub)
        key = ("pauli", qubits, clifford.tableau.tobytes(), tuple(labels), tuple(map(repr, angles)))
        return self._cached(key, lambda bound: models.synthesize_rotations(
            tableau, labels, angles, clifford, edges, self.options, bound), old)


def two_qubit_depth(dag) -> int:
    """Depth of the DAG counting only gates on two or more qubits."""
    level = {}
    deepest = 0
    for node in dag.topological_op_nodes():
        if len(node.qargs) < 2 or node.op.name == "barrier":
            continue
        d = 1 + max(level.get(q, 0) for q in node.qargs)
        for q in node.qargs:
            level[q] = d
        deepest = max(deepest, d)
    return deepest


def circuit_score(dag) -> tuple[int, int, int, int]:
    """(two-qubit count, two-qubit depth, depth, size): what the stage minimizes."""
    return (len(dag.two_qubit_ops()) + len(dag.multi_qubit_ops()), two_qubit_depth(dag), dag.depth(), dag.size())


class KeepBest(TransformationPass):
    """Loop check: remembers the best circuit seen by `circuit_score` (the first call's
    included; later ones only when their two-qubit depth is not above the first's) and, after `patience` rounds without a strict improvement or `max_rounds` rounds
    in all, restores it and sets "<prefix>_done"."""

    def __init__(self, prefix: str = "vestrel_optimization", patience: int = 3, max_rounds: int = 8):
        super().__init__()
        self.prefix = prefix
        self.patience = patience
        self.max_rounds = max_rounds

    def run(self, dag):
        score = circuit_score(dag)
        state = self.property_set[f"{self.prefix}_best"]
        self.property_set[f"{self.prefix}_done"] = False
        if state is None:
            self.property_set[f"{self.prefix}_best"] = {"score": score, "dag": deepcopy(dag), "since": 0, "rounds": 0,
                                                        "first_depth": score[1]}
            return dag
        state["rounds"] += 1
        # Fewer two-qubit gates must not cost two-qubit depth beyond the first candidate's.
        if score < state["score"] and score[1] <= state["first_depth"]:
            state.update(score=score, dag=deepcopy(dag), since=0)
        else:
            state["since"] += 1
        if state["since"] >= self.patience or state["rounds"] >= self.max_rounds:
            self.property_set[f"{self.prefix}_done"] = True
            return state["dag"]
        return dag


class Stash(TransformationPass):
    """Keeps a copy of the circuit under a property-set name (Restore brings it back)."""

    def __init__(self, key: str):
        super().__init__()
        self.key = key

    def run(self, dag):
        self.property_set[self.key] = deepcopy(dag)
        return dag


class Restore(TransformationPass):
    """Brings back the circuit kept by Stash under the same name."""

    def __init__(self, key: str):
        super().__init__()
        self.key = key

    def run(self, dag):
        return self.property_set[self.key]


class VestrelOptimizationPlugin(PassManagerStagePlugin):
    """Qiskit's level-3 optimization loop with `VestrelResynthesis` at the head of each round;
    the loop stops at the best circuit by two-qubit count, two-qubit depth, depth and size.
    `max_rounds` bounds the rounds; other keyword arguments are those of `VestrelResynthesis`
    (runs, embeddings, block widths)."""

    def __init__(self, max_rounds: int = 8, **resynthesis_options):
        self.max_rounds = max_rounds
        self.resynthesis_options = resynthesis_options

    def pass_manager(self, pass_manager_config, optimization_level=None):
        config = pass_manager_config
        target = config.target
        resynthesis = VestrelResynthesis(target=target, coupling_map=config.coupling_map,
                                         **self.resynthesis_options)
        translation = PassManagerStagePluginManager().get_passmanager_stage(
            "translation", config.translation_method or "default", config,
            optimization_level=optimization_level if optimization_level is not None else 3)

        def should_unroll(property_set):
            return not property_set["all_gates_in_basis"]

        def unroll():
            return [GatesInBasis(config.basis_gates, target=target),
                    ConditionalController(translation.to_flow_controller(), condition=should_unroll)]

        approximation = config.approximation_degree if config.approximation_degree is not None else 1.0
        qiskit_loop = [
            TwoQubitPeepholeOptimization(target, approximation_degree=config.approximation_degree),
            RemoveIdentityEquivalent(approximation_degree=config.approximation_degree, target=target),
            Optimize1qGatesDecomposition(basis=config.basis_gates, target=target),
            CommutativeCancellation(target=target, approximation_degree=approximation),
            ContractIdleWiresInControlFlow(),
        ]
        direction = []
        if config.coupling_map is not None or target is not None:
            direction = [common.generate_pre_op_passmanager(target, config.coupling_map).to_flow_controller()]
        qiskit_check = [Size(recurse=True), Depth(recurse=True),
                        MinimumPoint(["depth", "size"], "optimization_loop")]
        keep_best = KeepBest("vestrel_optimization", max_rounds=self.max_rounds)

        post_loop = []
        if config.coupling_map and target is not None:
            call_limit, max_trials = common.get_vf2_limits(3, config.layout_method, config.initial_layout,
                                                           exact_match=True)
            if call_limit and max_trials:
                post_loop = [VF2PostLayout(target=target, seed=-1, call_limit=call_limit, max_trials=max_trials,
                                           strict_direction=True),
                             ConditionalController(ApplyLayout(), condition=common._apply_post_layout_condition)]

        # Qiskit's level-3 loop as level 3 runs it gives the first candidate, so that the result
        # is never worse than level 3's; then, from the routed circuit again, rounds of
        # resynthesis and that loop while they improve. The best candidate is kept.
        optimization = PassManager()
        optimization.append(Stash("vestrel_routed"))
        optimization.append(qiskit_check)
        optimization.append(DoWhileController(qiskit_loop + unroll() + qiskit_check,
                                              do_while=lambda ps: not ps["optimization_loop_minimum_point"]))
        optimization.append(keep_best)
        optimization.append(Restore("vestrel_routed"))
        optimization.append(DoWhileController(
            [resynthesis] + unroll() + direction + qiskit_loop + unroll() + [keep_best],
            do_while=lambda ps: not ps["vestrel_optimization_done"]))
        optimization.append(post_loop)
        return optimization
