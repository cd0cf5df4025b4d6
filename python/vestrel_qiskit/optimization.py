"""Resynthesis of collected blocks with the trained models, and the optimization stage
plugin "vestrel" (group "qiskit.transpiler.optimization") built around it.

After routing, `VestrelResynthesis` collects blocks of Clifford gates on at most 9 physical
qubits and blocks of Clifford gates and rz rotations (Pauli networks) on at most 6, and
resynthesizes each with the matching service: a Clifford model, a linear-function model when
the block is linear (CX only, up to Paulis), a permutation model when it only permutes qubits,
a Pauli-network model for blocks with rotations. A block is replaced only where the result
has fewer two-qubit gates (then a smaller two-qubit depth). The stage alternates this pass
with the passes of Qiskit's level-3 optimization loop until the circuit stops improving.

Most blocks cannot be improved, so the pass spends little on them: a block at the lower bound
of its operator's two-qubit gates is skipped, a block seen before reuses its decision, and the
models are first probed cheaply (the full search follows only where the probe comes close).
A block whose qubits no catalogued tree fits is padded with idle neighbouring qubits.
The pass works within a time per circuit that grows with its two-qubit gates, the largest
blocks first; Pauli-network blocks, the costliest to try, only in the first round.
"""
from __future__ import annotations

import itertools
import math
import time
from copy import deepcopy

import numpy as np
from qiskit.circuit import Gate
from qiskit.converters import circuit_to_dag
from qiskit.dagcircuit import BlockCollector
from qiskit.passmanager.flow_controllers import ConditionalController, DoWhileController
from qiskit.quantum_info import Clifford
from qiskit.transpiler import PassManager
from qiskit.transpiler.basepasses import TransformationPass
from qiskit.transpiler.passes import (
    ApplyLayout,
    CheckGateDirection,
    CommutativeCancellation,
    ContractIdleWiresInControlFlow,
    Depth,
    GateDirection,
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

from . import clock, convert, models, tableau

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


def _rotation(node) -> bool:
    """An rz/p/u1 by an angle that is not a multiple of pi/2."""
    return node.op.name in _ROTATIONS and not _quarter_turn(node.op.params[0])


def is_pauli_network_node(node) -> bool:
    """A gate of the Pauli-network blocks: a Clifford gate or an rz/p/u1 rotation."""
    return _plain(node) and (node.op.name in _CLIFFORD_GATES or node.op.name in _ROTATIONS)


# Holds a padding qubit's place in a block until the block is replaced.
_PAD = Gate("vestrel_pad", 1, [])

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


def entangling_lower_bound(clifford: Clifford) -> tuple[int, int]:
    """(two-qubit count, two-qubit depth) no circuit of `clifford` goes below. The operator is
    a tensor product of factors (the connected parts of its qubits' interactions); gates must
    connect the m qubits of a factor, so m - 1 of them at least, in ceil(log2 m) layers at
    least (a layer at most doubles a connected part)."""
    n = clifford.num_qubits
    m = clifford.symplectic_matrix
    coupled = m[:n, :n] | m[:n, n:] | m[n:, :n] | m[n:, n:]  # qubit j's image reaches qubit k
    parent = list(range(n))
    size = [1] * n

    def root(q):
        while parent[q] != q:
            parent[q] = parent[parent[q]]
            q = parent[q]
        return q

    joins = 0
    for j, k in zip(*np.nonzero(coupled)):
        a, b = root(int(j)), root(int(k))
        if a != b:
            parent[a] = b
            size[b] += size[a]
            joins += 1
    largest = max((size[q] for q in range(n) if parent[q] == q), default=1)
    return joins, (largest - 1).bit_length()


def _gates_cost(gates, num_qubits: int) -> tuple[int, int]:
    """`models.two_qubit_cost` of (operation, qubit indices) pairs."""
    depth = [0] * num_qubits
    count = 0
    for op, qs in gates:
        if len(qs) < 2:
            continue
        weight = 3 if op.name == "swap" else 1
        level = max(depth[q] for q in qs) + weight
        for q in qs:
            depth[q] = level
        count += weight
    return count, max(depth, default=0)


def default_seconds(num_two_qubit: int) -> float:
    """Resynthesis time for a circuit of this many two-qubit gates: a few times what Qiskit's
    whole level-3 compilation of such a circuit takes; on the development circuits it keeps
    nearly all of what unlimited rounds win, at about a third of their time."""
    return 0.05 + 5e-4 * num_two_qubit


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
        probe_runs, slack, focus: a cheap probe first (`probe_runs` rollouts per model, on one
            embedding for the Clifford services); the full search, on the `focus` models with
            the best probes (every model for Pauli networks), only where the probe came within
            `slack` of the block or below its two-qubit depth (probe_runs 0: no probe).
        pauli_rounds: Pauli-network blocks in the first this many rounds of a circuit only
            (None: in every round): later rounds win little on them, at the highest cost.
        max_seconds: the time the pass may spend on one circuit, over all its rounds (None:
            `default_seconds` of the circuit's two-qubit gates at the first round, or the time
            since the vestrel layout stage began where that is longer; inf: no limit). Blocks with more two-qubit gates, where most is won, are tried first; once
            the time is spent the pass leaves the circuit as it is and sets the property
            "vestrel_resynthesis_spent".
    """

    def __init__(self, target=None, coupling_map=None, max_clifford_width: int = 9, max_pauli_width: int = 6,
                 runs: int = 10, embeddings: int = 2, max_rotations: int | None = None, vary_widths: bool = True,
                 clifford_effort: int = 1, probe_runs: int = 3, slack: float = 0.1,
                 focus: int = 2, pauli_rounds: int | None = 1, max_seconds: float | None = None):
        super().__init__()
        self.pauli_rounds = pauli_rounds
        if max_seconds is not None and not max_seconds >= 0:
            raise ValueError("max_seconds must be a number of seconds, at least 0")
        self.max_seconds = max_seconds
        self.vary_widths = vary_widths
        self.max_rotations = max_rotations
        self.edges = models.coupling_edges_of(coupling_map, target)
        self.max_clifford_width = min(max_clifford_width, 9)
        self.max_pauli_width = min(max_pauli_width, 6)
        # A Pauli-network probe on one embedding misses many of the blocks the full search
        # improves: it keeps every embedding and model, with fewer rollouts only.
        self.pauli_options = models.Options(runs=runs, embeddings=embeddings, probe_runs=probe_runs,
                                            probe_embeddings=embeddings, slack=slack,
                                            focus=len(models.catalogued_models()[models.PAULI]))
        self.probed_options = models.Options(runs=runs, embeddings=embeddings, probe_runs=probe_runs, slack=slack,
                                             focus=focus)
        # Clifford rollouts cost a fifth of Pauli-network ones: they may be given more tries.
        self.clifford_options = models.Options(runs=runs * clifford_effort, embeddings=embeddings * clifford_effort,
                                               probe_runs=probe_runs, slack=slack, focus=focus)
        self._cache: dict = {}
        self._decisions: dict = {}
        self._fit: dict = {}
        self._widths = {"clifford": models.model_widths(models.CLIFFORD),
                        "pauli": models.model_widths(models.PAULI)}

    def run(self, dag):
        self._index = {q: i for i, q in enumerate(dag.qubits)}
        self._qubit = list(dag.qubits)
        # Rounds and time are counted per circuit: the property set is the circuit's.
        rounds = self.property_set["vestrel_resynthesis_rounds"] or 0
        self.property_set["vestrel_resynthesis_rounds"] = rounds + 1
        deadline = self.property_set["vestrel_resynthesis_deadline"]
        if deadline is None:
            seconds = self.max_seconds
            if seconds is None:
                seconds = max(default_seconds(len(dag.two_qubit_ops()) + len(dag.multi_qubit_ops())),
                              clock.elapsed(self.property_set))
            deadline = time.perf_counter() + seconds
            self.property_set["vestrel_resynthesis_deadline"] = deadline
        self._deadline = deadline
        # Blocks collected from the back in every other round end at other places.
        self._from_back = rounds % 2 == 1
        shrink = _WIDTH_CYCLE[rounds % len(_WIDTH_CYCLE)] if self.vary_widths else 0
        self._resynthesize_blocks(dag, is_clifford_node, self.max_clifford_width - shrink, self._clifford)
        if self.pauli_rounds is None or rounds < self.pauli_rounds:
            self._resynthesize_blocks(dag, is_pauli_network_node, self.max_pauli_width - shrink, self._pauli_network)
        if time.perf_counter() >= deadline:
            self.property_set["vestrel_resynthesis_spent"] = True
        return dag

    def _resynthesize_blocks(self, dag, filter_fn, width, synthesize):
        if width < 3:
            return  # no model is narrower than three qubits
        blocks = BlockCollector(dag).collect_all_matching_blocks(filter_fn, split_blocks=True, min_block_size=3,
                                                                 max_block_width=width,
                                                                 collect_from_back=self._from_back)
        if synthesize == self._pauli_network and self.max_rotations:
            blocks = [part for block in blocks for part in _segments(block, self.max_rotations)]
        kind = "clifford" if synthesize == self._clifford else "pauli"
        idle = None  # qubits without any operation, found when first needed
        # The blocks are disjoint, so any order is sound; most is won on the largest blocks.
        blocks.sort(key=lambda b: -sum(1 for node in b if len(node.qargs) > 1))
        for block in blocks:
            if time.perf_counter() >= self._deadline:
                return
            qubits = tuple(sorted({self._index[q] for node in block for q in node.qargs}))
            if len(qubits) < 3:
                continue  # two-qubit blocks are Qiskit's
            if kind == "pauli" and not any(_rotation(node) for node in block):
                continue  # a Clifford block: left to the Clifford blocks
            padding = ()
            if not self._fits(kind, qubits):
                # No model fits these qubits: idle neighbours (identity on them) may complete a
                # catalogued tree. Their wires are empty, so the block stays convex with them.
                if idle is None:
                    idle = {self._index[w] for w in dag.idle_wires() if w in self._index}
                padding = self._padding(kind, qubits, idle)
                if padding is None:
                    continue
            used = tuple(sorted(qubits + padding))
            # The same gates on the same qubits were seen in an earlier round: reuse the decision.
            key = (kind, used, tuple((node.op.name, tuple(node.op.params), tuple(self._index[q] for q in node.qargs))
                                     for node in block))
            if key in self._decisions:
                new = self._decisions[key]
            else:
                new = self._decide(block, used, synthesize)
                if len(self._decisions) > 50000:
                    self._decisions.clear()
                self._decisions[key] = new
            if new is None:
                continue
            if padding:
                block = list(block) + [dag.apply_operation_back(_PAD, (dag.qubits[p],), ()) for p in padding]
                idle.difference_update(padding)
            local = {dag.qubits[p]: i for i, p in enumerate(used)}
            placeholder = Gate("vestrel_block", len(used), [])
            node = dag.replace_block_with_op(block, placeholder, local, cycle_check=False)
            dag.substitute_node_with_dag(node, circuit_to_dag(new))

    def _fits(self, kind, qubits) -> bool:
        """Whether a model of `kind` serves exactly these qubits."""
        key = (kind, qubits)
        if key not in self._fit:
            self._fit[key] = len(qubits) in self._widths[kind] and models.fits(
                models.CLIFFORD if kind == "clifford" else models.PAULI, models.block_edges(qubits, self.edges),
                len(qubits))
        return self._fit[key]

    def _padding(self, kind, qubits, idle):
        """One or two idle qubits next to the block with which a model fits, or None."""
        if self.edges is None:
            return None
        widest = self.max_clifford_width if kind == "clifford" else self.max_pauli_width
        inside = set(qubits)
        near = sorted({b for a, b in self.edges if a in inside and b in idle and b not in inside} |
                      {a for a, b in self.edges if b in inside and a in idle and a not in inside})
        for count in (1, 2):
            if len(qubits) + count > widest:
                break
            for extra in itertools.islice(itertools.combinations(near, count), 12):
                if self._fits(kind, tuple(sorted(qubits + extra))):
                    return extra
        return None

    def _decide(self, block, qubits, synthesize):
        """The replacement of a block, or None where nothing beats it."""
        local = {self._qubit[p]: i for i, p in enumerate(qubits)}
        gates = [(node.op, [local[q] for q in node.qargs]) for node in block]
        old = _gates_cost(gates, len(qubits))
        if old[0] < 3:
            return None
        edges = models.block_edges(qubits, self.edges)
        return synthesize(gates, qubits, edges, old)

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

    def _clifford(self, gates, qubits, edges, old):
        clifford = tableau.block_clifford(len(qubits), gates)
        count, depth = entangling_lower_bound(clifford)
        if old[0] <= count and old[1] <= depth:
            return None  # nothing can do better
        key = ("clifford", qubits, clifford.tableau.tobytes())
        return self._cached(key, lambda bound: self._clifford_candidates(clifford, edges, bound), old)

    def _clifford_candidates(self, clifford, edges, bound):
        n = clifford.num_qubits
        found = [models.synthesize_clifford(clifford, edges, self.clifford_options, bound)]
        m = clifford.symplectic_matrix
        if not m[:n, n:].any() and not m[n:, :n].any():
            matrix = m[:n, :n].T.astype(np.uint8)  # the LinearFunction matrix
            linear = models.synthesize_linear(matrix, edges, self.probed_options, bound)
            if linear is not None:
                found.append(convert.append_pauli_correction(linear, clifford))
            if (matrix.sum(axis=0) == 1).all() and (matrix.sum(axis=1) == 1).all():
                pattern = [int(np.flatnonzero(matrix[p])[0]) for p in range(n)]
                swaps = models.synthesize_permutation(pattern, edges, self.probed_options, bound)
                if swaps is not None:
                    found.append(convert.append_pauli_correction(swaps, clifford))
        return models.best_of(found)

    def _pauli_network(self, gates, qubits, edges, old):
        network, labels, angles, clifford = convert.pauli_network_from_gates(len(qubits), gates)
        key = ("pauli", qubits, clifford.tableau.tobytes(), tuple(labels), tuple(map(repr, angles)))
        return self._cached(key, lambda bound: models.synthesize_rotations(
            network, labels, angles, clifford, edges, self.pauli_options, bound), old)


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
    included; later ones only when their two-qubit depth is not above the first's) and, after `patience` rounds without a strict improvement, `max_rounds` rounds
    in all, or a round after which the resynthesis time is spent, restores it and sets
    "<prefix>_done"."""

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
        spent = self.property_set["vestrel_resynthesis_spent"]
        if state["since"] >= self.patience or state["rounds"] >= self.max_rounds or spent:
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
    `max_rounds` bounds the rounds, `patience` the rounds without an improvement; other keyword
    arguments are those of `VestrelResynthesis` (runs, embeddings, block widths, max_seconds:
    the resynthesis time per circuit)."""

    def __init__(self, max_rounds: int = 8, patience: int = 3, **resynthesis_options):
        self.max_rounds = max_rounds
        self.patience = patience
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
        # Resynthesized blocks may put a CX against a directed edge: turn it where the check
        # finds one (what Qiskit's pre-optimization direction check did before it was deprecated).
        direction = []
        if config.coupling_map:
            direction = [CheckGateDirection(config.coupling_map, target=target),
                         ConditionalController([GateDirection(config.coupling_map, target=target)],
                                               condition=lambda property_set: not property_set["is_direction_mapped"])]
        qiskit_check = [Size(recurse=True), Depth(recurse=True),
                        MinimumPoint(["depth", "size"], "optimization_loop")]
        keep_best = KeepBest("vestrel_optimization", patience=self.patience, max_rounds=self.max_rounds)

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
