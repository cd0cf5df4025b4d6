"""Layout stage: a perfect layout when one exists, else the router's layout search."""
from __future__ import annotations

import logging
import time

import rustworkx as rx
from qiskit.converters import circuit_to_dag, dag_to_circuit
from qiskit.dagcircuit import DAGCircuit
from qiskit.transpiler import (ConditionalController, CouplingMap, Layout, PassManager, Target,
                               TransformationPass)
from qiskit.transpiler.exceptions import TranspilerError
from qiskit.transpiler.passes import (ApplyLayout, BarrierBeforeFinalMeasurements, DenseLayout,
                                      EnlargeWithAncilla, FullAncillaAllocation, SabreLayout,
                                      SetLayout, VF2Layout)
from qiskit.transpiler.passes.layout.vf2_layout import VF2LayoutStopReason
from qiskit.transpiler.preset_passmanagers import common
from qiskit.transpiler.preset_passmanagers.plugin import PassManagerStagePlugin

import vestrel_native as vn

from .convert import (RebuildError, SkeletonError, complete_permutation, inverse,
                      skeleton_from_dag)
from .routing import (METRICS, PRUNE, Device, Evaluator, record_final_layout, route_dag,
                      two_qubit_cost)

LOG = logging.getLogger(__name__)

_PROTECTION_BARRIER = "qiskit.transpiler.internal.routing.protection.barrier"


def interaction_edges(skeleton) -> list[tuple[int, int]]:
    """Distinct wire pairs of the skeleton's two-qubit operations, by first occurrence."""
    seen, edges = set(), []
    for run in skeleton.runs:
        key = frozenset(run.wires)
        if key not in seen:
            seen.add(key)
            edges.append(tuple(run.wires))
    return edges


def _embed(device_graph, edges, num_virtual, call_limit):
    """A map virtual -> physical embedding the interaction graph of `edges`, or None."""
    graph = rx.PyGraph()
    graph.add_nodes_from(range(num_virtual))
    graph.add_edges_from_no_data(edges)
    used = [v for v in range(num_virtual) if graph.degree(v)]
    sub = graph.subgraph(used)
    mapping = next(iter(rx.vf2_mapping(device_graph, sub, subgraph=True, induced=False,
                                       call_limit=call_limit)), None)
    if mapping is None:
        return None
    return {used[v]: p for p, v in mapping.items()}


def partial_match_layout(device: Device, skeleton, num_virtual: int, call_limit: int = 20_000):
    """The layout that embeds the longest prefix of the circuit's interactions into the device
    (each embedded interaction needs no SWAP), the other qubits put next to their partners."""
    device_graph = rx.PyGraph()
    device_graph.add_nodes_from(range(device.num_qubits))
    device_graph.add_edges_from_no_data(device.links)
    edges = interaction_edges(skeleton)
    lo, hi, best = 0, len(edges), {}
    while lo < hi:  # embeddable prefixes are closed under shortening: binary search
        mid = (lo + hi + 1) // 2
        found = _embed(device_graph, edges[:mid], num_virtual, call_limit)
        if found is None:
            hi = mid - 1
        else:
            lo, best = mid, found
    placed = dict(best)
    free = [p for p in range(device.num_qubits) if p not in set(placed.values())]
    weight = {}
    for run in skeleton.runs:
        a, b = run.wires
        weight.setdefault(a, {}).setdefault(b, 0)
        weight.setdefault(b, {}).setdefault(a, 0)
        weight[a][b] += 1
        weight[b][a] += 1
    for v in range(num_virtual):
        if v in placed:
            continue
        partners = [(u, c) for u, c in weight.get(v, {}).items() if u in placed]
        p = min(free, key=lambda f: sum(c * device.dists[f][placed[u]] for u, c in partners))
        free.remove(p)
        placed[v] = p
    return [placed[v] for v in range(num_virtual)]


def default_seconds(num_two_qubit: int, num_qubits: int) -> int:
    """Layout-search budget, growing with the circuit."""
    return min(60, 1 + (num_two_qubit * max(num_qubits, 1)) // 40_000)


def default_sabre_seeds(num_two_qubit: int) -> int:
    """SABRE seeds to rank: SABRE's results from one seed to the next differ by more than
    its own trials find (its trials rank by SWAP count, not by the compiled count), so
    small circuits, where a seed costs little, get many."""
    return max(3, min(16, 8_000 // max(num_two_qubit, 1)))


class VestrelLayout(TransformationPass):
    """Choose the layout (virtual qubit -> physical qubit), and with `route` also route.

    First a perfect layout (VF2Layout: no SWAP needed); otherwise `CircuitRouting.transpile`
    searches from several start layouts: SABRE's initial layouts, the dense layout, the best
    partial subgraph match and the trivial layout.

    With `route` off the pass only sets `layout` (the circuit's qubits, as Qiskit's layout
    passes do: `FullAncillaAllocation`, `EnlargeWithAncilla` and `ApplyLayout` follow). With
    `route` on (as `SabreLayout` does) it returns the routed physical circuit: `layout` with
    the ancillas, `original_qubit_indices` and `final_layout` set; it routes from the layout
    found with `VestrelRouting`'s router and, with `compare_sabre`, also tries SABRE's layouts
    from `sabre_seeds` seeds (routed by SABRE, the first also by the router) and keeps the
    cheapest.

    Args:
        device: a `Target` or `CouplingMap`.
        runs: parallel routing runs per routing call.
        max_seconds: the layout search's budget in whole seconds (default: grows with the
            circuit).
        restarts, passes: restarts per start layout, forward/backward passes per restart.
        route: return the routed circuit (see above).
        calls: router calls per routing (the cheapest is kept).
        vf2_call_limit: the perfect-layout search's call limit (VF2Layout's: a number, or the
            limits before and after the first match).
        compare_sabre: also consider SABRE's layout and routing.
        seed: seed of the SABRE passes.
        evaluation_level: as for `VestrelRouting`: how candidate routings are ranked.
        sabre_seeds: with `compare_sabre` and `route`, SABRE results from this many seeds are
            ranked with the others, and their layouts start the router's search too (None:
            `default_sabre_seeds`, fewer for larger circuits). With `max_seconds`, no further
            seed is tried once the pass has used that budget.
    """

    def __init__(self, device: Target | CouplingMap, runs: int = 8, max_seconds: int | None = None,
                 restarts: int = 2, passes: int = 4, route: bool = False, calls: int = 2,
                 vf2_call_limit: int | tuple[int, int] = (5_000_000, 10_000),
                 compare_sabre: bool = True,
                 seed: int | None = None, evaluation_level: int | None = None,
                 sabre_seeds: int | None = 1):
        super().__init__()
        if sabre_seeds is not None and sabre_seeds < 1:
            raise ValueError("sabre_seeds must be at least 1")
        self.sabre_seeds = sabre_seeds
        self.evaluate = Evaluator(device, evaluation_level)
        if runs < 1 or calls < 1 or restarts < 1 or passes < 1:
            raise ValueError("runs, calls, restarts and passes must be at least 1")
        self.device = device
        self.runs = runs
        self.max_seconds = max_seconds
        self.restarts = restarts
        self.passes = passes
        self.route = route
        self.calls = calls
        self.vf2_call_limit = vf2_call_limit
        self.compare_sabre = compare_sabre
        self.seed = seed

    def _vf2(self, dag):
        kwargs = {"target": self.device} if isinstance(self.device, Target) else \
            {"coupling_map": self.device}
        vf2 = VF2Layout(seed=-1, call_limit=self.vf2_call_limit, **kwargs)
        vf2.run(dag)
        if vf2.property_set["VF2Layout_stop_reason"] == VF2LayoutStopReason.SOLUTION_FOUND:
            # As after Qiskit's VF2Layout: the routing stage then skips VF2PostLayout.
            self.property_set["VF2Layout_stop_reason"] = VF2LayoutStopReason.SOLUTION_FOUND
            return [vf2.property_set["layout"][q] for q in dag.qubits]
        return None

    def _sabre(self, dag, skip_routing, trial=0):
        seed = self.seed if trial == 0 else (self.seed or 0) + 7919 * trial
        sabre = SabreLayout(self.device, seed=seed, max_iterations=4, swap_trials=20,
                            layout_trials=20, skip_routing=skip_routing)
        routed = sabre.run(dag)
        layout = sabre.property_set["layout"]
        return [layout[q] for q in dag.qubits], routed, sabre.property_set

    def _embed(self, dag, physical_of):
        """The physical DAG of `dag` under `physical_of`, and the embedding's property set."""
        pm = PassManager([SetLayout(Layout({q: int(p) for q, p in zip(dag.qubits, physical_of)})),
                          FullAncillaAllocation(self.device), EnlargeWithAncilla(), ApplyLayout()])
        circuit = pm.run(dag_to_circuit(dag, copy_operations=False))
        return circuit_to_dag(circuit, copy_operations=False), pm.property_set

    def run(self, dag: DAGCircuit) -> DAGCircuit:
        self._start = time.monotonic()
        device = Device(self.device)
        num_virtual = len(dag.qubits)
        if num_virtual > device.num_qubits:
            raise TranspilerError(f"the circuit has {num_virtual} qubits, the device "
                                  f"{device.num_qubits}")
        candidates = self._candidates(dag, device)
        if not self.route:
            self.property_set["layout"] = Layout(dict(zip(dag.qubits, candidates[0])))
            return dag
        routings = []  # (cheap cost, routed DAG, embedding properties, final positions)
        for layout in candidates:
            if isinstance(layout, tuple):  # SABRE's own layout and routing
                routings.append((two_qubit_cost(layout[1]), layout[1], layout[2], None))
                continue
            embedded, props = self._embed(dag, layout)
            try:
                routed = route_dag(embedded, device, self.runs, self.calls)
            except (SkeletonError, RebuildError) as err:
                LOG.info("VestrelLayout: %s", err)
                continue
            if routed is not None:
                routings.append((routed[2][0], routed[0], props, routed[1]))
        best = None
        if routings:
            # Only the routings close to the cheapest by the consolidated cost are worth the
            # full evaluation.
            cheapest = min(r[0] for r in routings)
            for k, (cheap, out, props, positions) in enumerate(routings):
                if cheap > PRUNE * cheapest:
                    continue
                cost = self.evaluate(out)
                LOG.debug("VestrelLayout: candidate %d costs %s", k, cost)
                if best is None or cost < best[0]:
                    best = (cost, out, props, positions)
        if best is None:  # nothing the router could carry: SABRE's layout, unrouted
            sabre_layout = self._sabre(dag, True)[0]
            self.property_set["layout"] = Layout(dict(zip(dag.qubits, sabre_layout)))
            return dag
        _, out, props, positions = best
        self.property_set["layout"] = props["layout"]
        self.property_set["original_qubit_indices"] = props["original_qubit_indices"]
        if positions is None:
            positions = [props["final_layout"][q] for q in out.qubits]
        record_final_layout(self.property_set, out, positions)
        return out

    def _candidates(self, dag, device):
        """Layouts to route from, the best first; a SABRE result as (layout, DAG, props)."""
        qubits = dag.qubits
        perfect = self._vf2(dag) if dag.num_qubits() else None
        if perfect is not None:
            return [perfect]
        if not device.connected:
            LOG.info("VestrelLayout: the device is not connected; using SABRE's layout")
            return [self._sabre(dag, True)[0]]
        try:
            # Codes that let the router fuse blocks with its SWAPs: its metrics then rank the
            # layouts by what consolidation reaches (only the layout of the result is used).
            skeleton = skeleton_from_dag(dag, fusing=True)
        except SkeletonError as err:
            LOG.info("VestrelLayout: %s; using SABRE's layout", err)
            return [self._sabre(dag, True)[0]]
        n, num_virtual = device.num_qubits, len(qubits)
        compare = self.compare_sabre and self.route
        sabres = [self._sabre(dag, not compare)]
        if compare:
            seeds = self.sabre_seeds if self.sabre_seeds is not None else \
                default_sabre_seeds(sum(run.two_qubit for run in skeleton.runs))
            for trial in range(1, seeds):
                if self.max_seconds is not None and \
                        time.monotonic() - self._start > self.max_seconds:
                    break
                sabres.append(self._sabre(dag, False, trial))
        sabre = sabres[0]
        starts = [s[0] for s in sabres]
        # Without the target's error rates: only the connectivity matters here, and it is faster.
        dense = DenseLayout(coupling_map=CouplingMap(device.links))
        dense.run(dag)
        starts.append([dense.property_set["layout"][q] for q in qubits])
        starts.append(partial_match_layout(device, skeleton, num_virtual))
        starts.append(list(range(num_virtual)))
        unique = []
        for s in starts:
            if s not in unique:
                unique.append(s)
        # Start layouts map virtual -> physical over all physical qubits: the router's virtual
        # qubits beyond the circuit's are the ancillas.
        layouts = [complete_permutation(s, n) for s in unique]
        if self.max_seconds is None:
            seconds = default_seconds(len(skeleton.runs), num_virtual)
        else:  # what the SABRE seeds left of the budget
            seconds = max(0, int(self.max_seconds - (time.monotonic() - self._start)))
        routed, (initial, _, _) = vn.CircuitRouting().transpile(
            skeleton.ops, self.runs, self.passes, self.restarts, len(layouts), layouts,
            device.links, device.dists, {}, METRICS, n, seconds)
        found = []
        if routed:
            found.append(inverse(initial)[:num_virtual])  # `initial` maps physical -> virtual
        if compare:
            found.append(sabre[0])
            found.extend(sabres)
        elif not found:
            found.append(sabre[0])
        return found


class VestrelLayoutPlugin(PassManagerStagePlugin):
    """Layout stage `layout_method="vestrel"`: the user's initial layout if given, else a perfect
    layout (VF2Layout), else `VestrelLayout`; then the embedding (ancillas, ApplyLayout)."""

    def pass_manager(self, pass_manager_config, optimization_level=None):
        target = pass_manager_config.target
        device = target if target is not None else pass_manager_config.coupling_map
        level = 2 if optimization_level is None else optimization_level

        def choose_layout(property_set):
            return not property_set["layout"]

        def not_mapped_yet(property_set):
            return property_set["final_layout"] is None

        layout = PassManager()
        layout.append(SetLayout(pass_manager_config.initial_layout))
        if device is not None:
            # Lay out and route at once (as SABRE's layout stage does) unless another router
            # was asked for.
            route = pass_manager_config.routing_method in (None, "default", "vestrel")
            # Qiskit's own perfect-layout limits per level.
            vf2_limit = {0: (50_000, 1_000), 1: (50_000, 1_000), 2: (5_000_000, 10_000)}.get(
                level, (30_000_000, 100_000))
            layout_pass = VestrelLayout(device, runs={0: 2, 1: 4, 2: 8, 3: 8}.get(level, 8),
                                        vf2_call_limit=vf2_limit,
                                        restarts=1 if level < 3 else 2, route=route,
                                        # The router's runs from one layout differ little:
                                        # more calls buy less than more SABRE seeds.
                                        calls={0: 1}.get(level, 2),
                                        seed=pass_manager_config.seed_transpiler,
                                        evaluation_level=level if level >= 2 else None,
                                        sabre_seeds=None if level >= 3 else 1)
            layout.append(ConditionalController(
                [BarrierBeforeFinalMeasurements(_PROTECTION_BARRIER), layout_pass],
                condition=choose_layout))
        embed = common.generate_embed_passmanager(device)
        layout.append(ConditionalController(embed.to_flow_controller(), condition=not_mapped_yet))
        return layout
