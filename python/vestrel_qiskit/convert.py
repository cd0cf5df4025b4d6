"""Conventions between Qiskit objects and the plain lists of `vestrel_native`.

Circuits and layouts: the two-qubit skeleton that the router sees, how its result becomes a
DAG again, and layout lists to and from `Layout` / `TranspileLayout`.
"""
from __future__ import annotations

from dataclasses import dataclass, field

import rustworkx as rx
from qiskit.circuit import AncillaRegister, Barrier, Gate
from qiskit.circuit.library import SwapGate
from qiskit.dagcircuit import DAGCircuit, DAGOpNode
from qiskit.transpiler import CouplingMap, Layout, Target, TranspileLayout
from qiskit.transpiler.exceptions import TranspilerError

import vestrel_native as vn

# ---- circuits and layouts ----------------------------------------------------------------

# Operation codes of the router's circuit format.
CNOT, SWAP, SYMMETRIC_CNOT, BLOCK3, BLOCK2, FENCE, GATHER = 0, 1, 2, 3, 4, 5, 6
OPAQUE_BASE = 10  # codes from here on are opaque: the router never simplifies them

# Two-qubit gates that cost one CNOT: a run holding one of them and no other two-qubit gate
# is charged 1 by the router's metrics instead of 3.
ONE_CNOT_GATES = frozenset({"cx", "cy", "cz", "ecr", "cnot"})

# CNOTs a two-qubit gate costs in a CNOT basis (others count 3).
GATE_CNOTS = {"cx": 1, "cy": 1, "cz": 1, "ecr": 1, "cnot": 1, "swap": 3,
              "cp": 2, "cu1": 2, "crz": 2, "crx": 2, "cry": 2, "csx": 2, "ch": 2, "cs": 2,
              "csdg": 2, "rzz": 2, "rxx": 2, "ryy": 2, "rzx": 2, "iswap": 2, "dcx": 2}


class SkeletonError(TranspilerError):
    """The circuit holds something the router cannot carry (the caller may fall back)."""


@dataclass
class Run:
    """A maximal block of unitary gates on one pair of wires, started by a two-qubit gate."""
    wires: tuple[int, int]
    nodes: list[DAGOpNode] = field(default_factory=list)
    two_qubit: int = 0
    cheap: bool = False  # one gate of ONE_CNOT_GATES only
    follows_same_pair: bool = False  # only non-gates since the previous run on this pair
    followed_same_pair: bool = False  # the next run on this pair follows it so
    code: int = 0  # the code the router gets for it


@dataclass
class Skeleton:
    """The router's view of a DAG, and what is needed to rebuild the DAG from its result.

    Every wire keeps its items in circuit order: ("gate", node) for a node that sits on that
    wire alone and needs no other ordering (one-qubit unitary gates, resets, delays), and
    ("run", r), ("fence", node), ("sync", s) for the items that the router orders:

    - a run (a block of gates on one pair of wires) is one two-qubit operation, `Opaque` with
      code OPAQUE_BASE + r, or `SymmetricCnot` when it costs one CNOT. Runs never sit next to
      each other on the same pair without something between them (they would be one run),
      except across a fence or a sync, which break the router's simplifications; where two
      cheap runs would meet, the second is made opaque. So the router never cancels, merges
      or absorbs a run: the only simplifications left act on its own SWAPs, and replaying the
      SWAPs reproduces the layout at every point.
    - a one-qubit operation with classical bits (a measurement) is a `Fence`: fences keep their
      mutual order, so every classical bit sees its writes in circuit order.
    - a barrier or other multi-qubit directive is a `Gather` on each of its wires: each waits
      for everything before it, so the directive can be placed at one point of the routed
      circuit.
    """
    num_wires: int
    ops: list[tuple[int, tuple[int, int]]]
    runs: list[Run]
    wire_items: list[list[tuple[str, object]]]
    syncs: list[DAGOpNode]
    sync_of_gather: list[list[int]]  # per wire: the syncs of its gathers, in order
    sync_wires: list[list[int]] = field(default_factory=list)  # per sync: its wires
    fences: list[DAGOpNode] = field(default_factory=list)  # in circuit order

    @property
    def two_qubit_ops(self) -> int:
        return len(self.runs)


def _is_plain_gate(node: DAGOpNode) -> bool:
    op = node.op
    return isinstance(op, Gate) and not node.cargs and not getattr(op, "_condition", None)


def run_cnots(run: Run) -> int:
    """CNOTs the run's block needs at most (a two-qubit block never needs more than 3)."""
    return min(3, sum(GATE_CNOTS.get(node.op.name, 3) for node in run.nodes
                      if len(node.qargs) == 2))


def fusing_code(run: Run, r: int) -> int:
    """The run's code when the router may fuse it with its SWAPs and neighbours: a lone CX is
    a `Cnot`, a one-CNOT block `SymmetricCnot`, a two-CNOT block `Block2`, any other block
    `Block3`; operations on classical bits and other non-gates stay opaque."""
    if run.follows_same_pair or not all(_is_plain_gate(node) for node in run.nodes):
        return OPAQUE_BASE + r
    if len(run.nodes) == 1 and run.nodes[0].op.name in ("cx", "cnot"):
        return CNOT
    if run.cheap:
        return SYMMETRIC_CNOT
    return BLOCK2 if run_cnots(run) == 2 else BLOCK3


def merging_code(run: Run, r: int) -> int:
    """The run's code when the router may merge its SWAPs into it: a block of one one-CNOT
    gate (and one-qubit gates) is a `Cnot`, since beside a SWAP it costs two CNOTs like a CX
    does; a two-CNOT block `Block2`, any other `Block3`. A run that meets another run of its
    pair with nothing the router sees between them (across a reset) stays opaque, and so does
    that other run: `Block2` and `Block3` swallow any neighbour on their pair, two `Cnot`s
    cancel. So the router merges a run with its own SWAPs only, never two runs."""
    if run.follows_same_pair or run.followed_same_pair or \
            not all(_is_plain_gate(node) for node in run.nodes):
        return OPAQUE_BASE + r
    if run.two_qubit == 1 and run.nodes[0].op.name in ONE_CNOT_GATES:
        return CNOT
    return BLOCK2 if run_cnots(run) == 2 else BLOCK3


def skeleton_from_dag(dag: DAGCircuit, fusing: bool = False, merging: bool = False) -> Skeleton:
    """Encode a DAG (wire i = dag.qubits[i]) for the router.

    With `merging`, runs get `merging_code`: the router then prices the SWAPs it can merge
    into the blocks, and `rebuild_dag` finds where the merged SWAPs went. With `fusing`, runs
    get the codes that let the router fuse them with its SWAPs and with each other
    (`fusing_code`), so that its metrics count what consolidation will reach; the result then
    no longer shows which SWAPs were made, so such a skeleton serves only to rank layouts,
    never to rebuild a circuit."""
    if dag.num_vars or getattr(dag, "num_stretches", 0):
        raise SkeletonError("circuits with classical variables or stretches are not routed here")
    index = {q: i for i, q in enumerate(dag.qubits)}
    n = len(dag.qubits)
    ops: list[tuple[int, tuple[int, int]]] = []
    runs: list[Run] = []
    wire_items: list[list[tuple[str, object]]] = [[] for _ in range(n)]
    syncs: list[DAGOpNode] = []
    sync_of_gather: list[list[int]] = [[] for _ in range(n)]
    sync_wires: list[list[int]] = []
    fences: list[DAGOpNode] = []
    open_run: list[int | None] = [None] * n  # run that still takes gates on this wire
    last_routed: list[tuple[str, int] | None] = [None] * n  # last router item per wire

    def close(w):
        r = open_run[w]
        if r is not None:
            for x in runs[r].wires:
                open_run[x] = None

    for node in dag.topological_op_nodes():
        if node.op.name in ("if_else", "while_loop", "for_loop", "switch_case", "box") or \
                getattr(node.op, "blocks", None):
            raise SkeletonError(f"control flow ({node.op.name}) is not routed here")
        qs = [index[q] for q in node.qargs]
        if not qs:
            if node.op.name == "global_phase":
                continue
            raise SkeletonError(f"operation on no qubit ({node.op.name}) is not routed here")
        plain = _is_plain_gate(node)
        if getattr(node.op, "_directive", False) or isinstance(node.op, Barrier):
            s = len(syncs)
            syncs.append(node)
            sync_wires.append(qs)
            for w in qs:
                close(w)
                wire_items[w].append(("sync", s))
                sync_of_gather[w].append(s)
                ops.append((GATHER, (w, w)))
                last_routed[w] = ("sync", s)
            continue
        if len(qs) == 1:
            w = qs[0]
            if plain and open_run[w] is not None:
                runs[open_run[w]].nodes.append(node)
            elif node.cargs:
                close(w)
                wire_items[w].append(("fence", node))
                ops.append((FENCE, (w, w)))
                fences.append(node)
                last_routed[w] = ("fence", len(ops))
            else:
                if not plain:
                    close(w)
                wire_items[w].append(("gate", node))
            continue
        if node.cargs:
            raise SkeletonError(f"{node.op.name} acts on several qubits and classical bits")
        if len(qs) > 2:
            raise TranspilerError(
                f"{node.op.name} acts on {len(qs)} qubits: routing needs gates of at most two qubits")
        a, b = qs
        r = open_run[a]
        if plain and r is not None and r == open_run[b]:
            run = runs[r]
            run.nodes.append(node)
            run.two_qubit += 1
            run.cheap = False
            continue
        close(a)
        close(b)
        r = len(runs)
        run = Run((a, b), [node], 1, plain and node.op.name in ONE_CNOT_GATES)
        runs.append(run)
        if plain:
            open_run[a] = open_run[b] = r
        previous = last_routed[a]
        if previous is not None and previous == last_routed[b] and previous[0] == "run":
            run.follows_same_pair = True  # e.g. across a reset: nothing may fuse them
            runs[previous[1]].followed_same_pair = True
            if runs[previous[1]].cheap and run.cheap:
                run.cheap = False  # two cheap runs in a row on one pair would cancel
        wire_items[a].append(("run", r))
        wire_items[b].append(("run", r))
        last_routed[a] = last_routed[b] = ("run", r)
        ops.append((None, (a, b), r))  # kind decided once the run is complete
    out = []
    for op in ops:
        if op[0] is None:
            _, pair, r = op
            run = runs[r]
            if fusing or merging:
                code = fusing_code(run, r) if fusing else merging_code(run, r)
                if code == CNOT:  # the gate's own orientation
                    pair = tuple(index[q] for q in run.nodes[0].qargs)
            else:
                code = SYMMETRIC_CNOT if run.cheap else OPAQUE_BASE + r
            run.code = code
            out.append((code, pair))
        else:
            out.append(op)
    return Skeleton(n, out, runs, wire_items, syncs, sync_of_gather, sync_wires, fences)


class RebuildError(TranspilerError):
    """The router's result does not fit the skeleton (the caller falls back)."""


class _Merged:
    """A `Block3` of the routed result whose merged SWAPs are not known yet: its wires sit on
    the physical qubits `at` (in the order of `wire_at`, or exchanged if the block holds an
    odd number of SWAPs); the first operation that needs them decides."""

    def __init__(self, action, at):
        self.action = action
        self.at = at


# Readings of one routed result tried before giving up (each is one pass over the result).
READING_TRIES = 64


def place_routed(skeleton: Skeleton, routed, start_wire_of_physical, final_positions=None):
    """Read the router's result as a list of actions on the skeleton's items.

    The router merges SWAPs into the runs beside them on the same pair (`merging_code`):
    every routed operation then holds at most one run, and the SWAPs merged into it either
    cancel or leave one SWAP of its pair. A `Cnot` holding a run followed at once by a `Cnot`
    the other way round is the run and a SWAP; a `Block3` may hold a SWAP or not, and the
    next operations on its qubits (at the end, `final_positions`) tell which: only one choice
    puts on those qubits wires whose next item they are. Where two such blocks leave several
    choices, the readings are searched (READING_TRIES at most). Anything that does not fit
    raises RebuildError.

    Actions: ("swap", p, q) on physical qubits, ("run", r, hidden) with hidden None or the
    physical pair of a SWAP merged into the run, ("fence", w, node), ("sync", s). A barrier
    comes out as soon as all its wires reach it (the router's gathers only wait longer).
    """
    n = skeleton.num_wires
    if len(start_wire_of_physical) < n:
        raise RebuildError("layout shorter than the circuit")
    if sorted(start_wire_of_physical[:n]) != list(range(n)):
        raise RebuildError("the start layout is not a permutation")
    last_two_qubit = [-1] * n
    for i, (code, (p0, p1)) in enumerate(routed):
        if p0 >= n or p1 >= n:
            raise RebuildError("routed qubit out of range")
        if code not in (FENCE, GATHER):
            last_two_qubit[p0] = last_two_qubit[p1] = i
    forced: list[int] = []
    for _ in range(READING_TRIES):
        reading = _Reading(skeleton, start_wire_of_physical[:n], final_positions, last_two_qubit,
                           forced)
        try:
            return reading.run(routed)
        except RebuildError:
            points = reading.points  # (choice taken, choices) at each choice point
            while points and points[-1][0] + 1 >= points[-1][1]:
                points.pop()
            if not points:
                raise
            forced = [c for c, _ in points[:-1]] + [points[-1][0] + 1]
    raise RebuildError("no reading of the routed circuit within the search limit")


class _Reading:
    """One pass of `place_routed`, taking choice forced[k] at its k-th choice point."""

    def __init__(self, skeleton, start, final_positions, last_two_qubit, forced):
        n = skeleton.num_wires
        self.skeleton, self.final, self.last_two_qubit, self.forced = \
            skeleton, final_positions, last_two_qubit, forced
        self.wire_at = list(start)
        self.cursor = [0] * n
        self.pending: dict[int, _Merged] = {}
        self.last_op = [None] * n  # index in the result of the latest operation per qubit
        self.open_cnot = {}  # index of a run-holding `Cnot` -> (its action, its pair)
        self.fence_count = 0
        self.actions = []
        self.points = []

    def next_item(self, w):
        its, c = self.skeleton.wire_items[w], self.cursor[w]
        while c < len(its) and its[c][0] == "gate":
            c += 1
        self.cursor[w] = c
        return its[c] if c < len(its) else None

    def consume(self, w):
        self.next_item(w)
        self.cursor[w] += 1
        item = self.next_item(w)
        if item is not None and item[0] == "sync":
            s = item[1]
            ws = self.skeleton.sync_wires[s]
            if all(self.next_item(x) == item for x in ws):
                self.actions.append(("sync", s))
                for x in ws:
                    self.consume(x)

    def resolve(self, i, qubits, fits):
        """Settle the merged blocks on `qubits`: the choices under which `fits(wires)` holds
        for the wires then on `qubits`."""
        pending, wire_at = self.pending, self.wire_at
        merged = []
        for p in qubits:
            m = pending.get(p)
            if m is not None and m not in merged:
                merged.append(m)
        choices = []
        for mask in range(1 << len(merged)):
            def wire(p):
                m = pending.get(p)
                if m is not None and mask >> merged.index(m) & 1:
                    a, b = m.at
                    return wire_at[b if p == a else a]
                return wire_at[p]
            if fits([wire(p) for p in qubits]):
                choices.append(mask)
        if len(choices) > 1 and self.final is not None:
            # Wires that no later two-qubit operation moves end where the final layout says.
            def final_fit(mask):
                for k, m in enumerate(merged):
                    if any(self.last_two_qubit[p] >= i for p in m.at):
                        continue
                    a, b = m.at
                    if self.final[wire_at[b] if mask >> k & 1 else wire_at[a]] != a:
                        return False
                return True
            choices = [mask for mask in choices if final_fit(mask)]
        if not choices:
            raise RebuildError("routed operation fits no reading")
        if len(choices) > 1:
            k = len(self.points)
            taken = self.forced[k] if k < len(self.forced) else 0
            self.points.append((taken, len(choices)))
            choices = [choices[taken]]
        for k, m in enumerate(merged):
            self.settle(m, choices[0] >> k & 1)

    def settle(self, m, swapped):
        for p in m.at:
            del self.pending[p]
        if swapped:
            a, b = m.at
            self.wire_at[a], self.wire_at[b] = self.wire_at[b], self.wire_at[a]
            m.action[2] = m.action[3]

    def run(self, routed):
        skeleton, wire_at, pending, last_op = self.skeleton, self.wire_at, self.pending, self.last_op
        for w in range(skeleton.num_wires):  # barriers at the start
            item = self.next_item(w)
            if item is not None and item[0] == "sync" and \
                    all(self.next_item(x) == item for x in skeleton.sync_wires[item[1]]):
                self.actions.append(item)
                for x in skeleton.sync_wires[item[1]]:
                    self.consume(x)
        for i, (code, (p0, p1)) in enumerate(routed):
            if code == GATHER:
                continue
            if code == SWAP:
                if p0 == p1:
                    raise RebuildError("SWAP of a qubit with itself")
                wire_at[p0], wire_at[p1] = wire_at[p1], wire_at[p0]
                moved = {id(m): m for m in (pending.pop(p0, None), pending.pop(p1, None)) if m}
                for m in moved.values():
                    m.at = tuple(p1 if x == p0 else p0 if x == p1 else x for x in m.at)
                    for x in m.at:
                        pending[x] = m
                self.actions.append(("swap", p0, p1))
                last_op[p0] = last_op[p1] = i
                continue
            if code == FENCE:
                if self.fence_count >= len(skeleton.fences):
                    raise RebuildError("more measurements than the circuit has")
                node = skeleton.fences[self.fence_count]
                self.fence_count += 1
                self.resolve(i, [p0], lambda ws: self.next_item(ws[0]) == ("fence", node))
                w = wire_at[p0]
                self.actions.append(("fence", w, node))
                self.consume(w)
                last_op[p0] = i
                continue
            if code not in (CNOT, SYMMETRIC_CNOT, BLOCK3, BLOCK2) and code < OPAQUE_BASE:
                raise RebuildError(f"unexpected routed code {code}")
            if p0 == p1:
                raise RebuildError("two-qubit operation on one qubit")
            j = last_op[p0]
            if code == CNOT and j is not None and j == last_op[p1] and j in self.open_cnot and \
                    self.open_cnot[j][1] == (p1, p0) and p0 not in pending and p1 not in pending:
                # The second half of a CX merged with a SWAP.
                action, pair = self.open_cnot.pop(j)
                action[2] = pair
                wire_at[p0], wire_at[p1] = wire_at[p1], wire_at[p0]
                last_op[p0] = last_op[p1] = i
                continue

            def fits(ws):
                item = self.next_item(ws[0])
                if item is None or item[0] != "run" or self.next_item(ws[1]) != item:
                    return False
                held = skeleton.runs[item[1]].code
                return held == code or (code == BLOCK3 and held == BLOCK2)
            self.resolve(i, [p0, p1], fits)
            w0, w1 = wire_at[p0], wire_at[p1]
            r = self.next_item(w0)[1]
            action = ["run", r, None, (p0, p1)]
            self.actions.append(action)
            self.consume(w0)
            self.consume(w1)
            if code == CNOT:
                self.open_cnot[i] = (action, (p0, p1))
            elif code == BLOCK3:
                m = _Merged(action, (p0, p1))
                pending[p0] = pending[p1] = m
            last_op[p0] = last_op[p1] = i
        for m in list({id(m): m for m in pending.values()}.values()):
            a, b = m.at
            if self.final is None or self.final[wire_at[a]] == a:
                self.settle(m, False)
            elif self.final[wire_at[b]] == a:
                self.settle(m, True)
            else:
                raise RebuildError("merged SWAP contradicts the final layout")
        if self.final is not None and any(self.final[w] != p for p, w in enumerate(wire_at)):
            raise RebuildError("the routed circuit ends on another layout than the router's")
        return [tuple(a[:3]) if isinstance(a, list) else a for a in self.actions]


def rebuild_dag(dag: DAGCircuit, skeleton: Skeleton, routed, start_wire_of_physical,
                links, final_positions=None) -> tuple[DAGCircuit, list[int], int]:
    """Put every node of `dag` onto the physical qubits the routed circuit gives it.

    `routed` is the router's result on physical qubits, `start_wire_of_physical[p]` the wire
    that starts on physical qubit p, `links` the set of frozensets of linked physical pairs,
    `final_positions` (optional) the router's final physical qubit of every wire. The result
    is read by `place_routed`, then replayed and checked on its own: every item of every wire
    comes out once, in its circuit order, each on the qubit its wire occupies then, every
    two-qubit operation and SWAP on linked qubits, measurements in their circuit order, and
    the wires end on `final_positions`. A SWAP merged into a run comes out beside it on the
    same pair, for the optimization stage to consolidate. Returns the DAG, the final
    physical qubit of every wire, and the SWAP count.
    """
    actions = place_routed(skeleton, routed, start_wire_of_physical, final_positions)
    n = skeleton.num_wires
    wire_at = list(start_wire_of_physical[:n])
    position = [0] * n
    for p, w in enumerate(wire_at):
        position[w] = p
    out = dag.copy_empty_like()
    qubits = out.qubits
    items = skeleton.wire_items
    cursor = [0] * n
    fences = iter(skeleton.fences)
    swaps = 0

    def emit(node):
        out.apply_operation_back(node.op, tuple(qubits[position[dag.find_bit(q).index]]
                                                for q in node.qargs), node.cargs, check=False)

    def flush(w):
        its, c = items[w], cursor[w]
        while c < len(its) and its[c][0] == "gate":
            emit(its[c][1])
            c += 1
        cursor[w] = c

    def expect(w, item):
        if cursor[w] >= len(items[w]) or items[w][cursor[w]] != item:
            raise RebuildError(f"routed order breaks the order on wire {w}")
        cursor[w] += 1

    def swap(p0, p1):
        nonlocal swaps
        if frozenset((p0, p1)) not in links:
            raise RebuildError("SWAP on unlinked qubits")
        out.apply_operation_back(SwapGate(), (qubits[p0], qubits[p1]), (), check=False)
        swaps += 1
        a, b = wire_at[p0], wire_at[p1]
        wire_at[p0], wire_at[p1] = b, a
        position[a], position[b] = p1, p0

    for w in range(n):
        flush(w)
    for action in actions:
        kind = action[0]
        if kind == "swap":
            swap(action[1], action[2])
        elif kind == "fence":
            _, w, node = action
            if next(fences, None) is not node:
                raise RebuildError("measurements out of order")
            expect(w, ("fence", node))
            emit(node)
            flush(w)
        elif kind == "sync":
            s = action[1]
            ws = skeleton.sync_wires[s]
            for w in ws:
                expect(w, ("sync", s))
            emit(skeleton.syncs[s])
            for w in ws:
                flush(w)
        else:
            _, r, hidden = action
            run = skeleton.runs[r]
            w0, w1 = run.wires
            expect(w0, ("run", r))
            expect(w1, ("run", r))
            if frozenset((position[w0], position[w1])) not in links:
                raise RebuildError("two-qubit operation on unlinked qubits")
            for node in run.nodes:
                emit(node)
            if hidden is not None:
                if set(hidden) != {position[w0], position[w1]}:
                    raise RebuildError("merged SWAP off its run's qubits")
                swap(*hidden)
            flush(w0)
            flush(w1)
    if any(cursor[w] != len(items[w]) for w in range(n)) or next(fences, None) is not None:
        raise RebuildError("the routed circuit lost operations")
    if final_positions is not None and list(final_positions[:n]) != position:
        raise RebuildError("the routed circuit ends on another layout than the router's")
    return out, position, swaps


# ---- devices --------------------------------------------------------------------------

def coupling_edges(device) -> tuple[int, list[tuple[int, int]]]:
    """(number of physical qubits, undirected links once each) of a Target or CouplingMap."""
    if isinstance(device, Target):
        n = device.num_qubits
        cmap = device.build_coupling_map()
        edges = [] if cmap is None else cmap.get_edges()
    elif isinstance(device, CouplingMap):
        n, edges = device.size(), device.get_edges()
    else:
        raise TypeError("expected a Target or a CouplingMap")
    seen, links = set(), []
    for a, b in edges:
        key = (min(a, b), max(a, b))
        if a != b and key not in seen:
            seen.add(key)
            links.append(key)
    return n, links


def distance_table(num_qubits: int, links) -> list[list[int]]:
    """Shortest-path distances; unreachable pairs get the router's largest distance."""
    graph = rx.PyGraph()
    graph.add_nodes_from(range(num_qubits))
    graph.add_edges_from_no_data(list(links))
    far = vn.CircuitRouting.get_dists_max_value()
    table = rx.distance_matrix(graph, null_value=float(far)).tolist()
    return [[int(d) if d != 0 or a == b else far for b, d in enumerate(row)]
            for a, row in enumerate(table)]


# ---- layouts --------------------------------------------------------------------------

def layout_to_list(layout: Layout, qubits) -> list[int]:
    """Physical qubit of each of `qubits`, in order (virtual -> physical)."""
    v2p = layout.get_virtual_bits()
    return [v2p[q] for q in qubits]


def list_to_layout(physical_of, qubits) -> Layout:
    """The Layout that puts qubits[i] on physical qubit physical_of[i]."""
    if len(set(physical_of)) != len(physical_of):
        raise ValueError("two qubits on one physical qubit")
    return Layout({q: int(p) for q, p in zip(qubits, physical_of)})


def complete_permutation(physical_of, num_physical: int) -> list[int]:
    """Extend a virtual -> physical list to a permutation of all physical qubits: the unused
    physical qubits go, in increasing order, to the extra (ancilla) positions."""
    used = set(physical_of)
    if len(used) != len(physical_of) or any(not 0 <= p < num_physical for p in physical_of):
        raise ValueError("not an injective layout onto the device")
    return list(physical_of) + [p for p in range(num_physical) if p not in used]


def inverse(permutation) -> list[int]:
    out = [0] * len(permutation)
    for i, p in enumerate(permutation):
        out[p] = i
    return out


def final_layout_from_positions(positions, qubits) -> Layout:
    """Routing's `final_layout`: the input wire qubits[i] ends on physical positions[i]."""
    return Layout({q: int(p) for q, p in zip(qubits, positions)})


def transpile_layout_lists(layout: TranspileLayout) -> tuple[list[int], list[int]]:
    """(initial physical qubit of each input qubit, final physical qubit of each input
    qubit) of a transpiled circuit, input qubits in the order of the original circuit."""
    return layout.initial_index_layout(filter_ancillas=True), layout.final_index_layout()


def lists_to_transpile_layout(initial, final, input_qubits, physical_qubits) -> TranspileLayout:
    """The TranspileLayout of a circuit whose input qubit i starts on physical initial[i] and
    ends on physical final[i]; `physical_qubits` are the output circuit's qubits."""
    n = len(physical_qubits)
    full = complete_permutation(initial, n)
    initial_layout = Layout({})
    ancillas = AncillaRegister(n - len(input_qubits), "ancilla") if n > len(input_qubits) else None
    all_virtual = list(input_qubits) + (list(ancillas) if ancillas is not None else [])
    for v, p in zip(all_virtual, full):
        initial_layout[v] = p
    # final_layout maps the output qubit that starts on p to where its state ends.
    ends = complete_permutation(final, n)
    finals = Layout({physical_qubits[p]: ends[i] for i, p in enumerate(full)})
    return TranspileLayout(initial_layout, {q: i for i, q in enumerate(all_virtual)},
                           final_layout=finals, _input_qubit_count=len(input_qubits),
                           _output_qubit_list=list(physical_qubits))


# --- synthesis conventions ---
#
# Clifford tableau cell codes. Cell (r, c) of an n-qubit tableau packs four bits of the
# binary symplectic matrix whose row r is the image of X_r and row n + r the image of Z_r
# (Qiskit's Clifford.symplectic_matrix):
#   bit 0: X part of image(X_r) on qubit c     bit 1: Z part of image(X_r) on qubit c
#   bit 2: X part of image(Z_r) on qubit c     bit 3: Z part of image(Z_r) on qubit c
# The identity has 9 on the diagonal. Phases are not represented.
#
# CliffordSynthesis returns gates g1..gm that, applied after the operator, give the
# identity (up to Paulis): the operator is g_m^-1 .. g_1^-1 in circuit order; its "cx" is
# (control, target). The Pauli frame is restored by comparing tableaus with phases.
#
# Linear functions: the n*n 0/1 matrix of Qiskit's LinearFunction (y = A x), row-major.
# Each result pair (c, t) adds row c into row t and the pairs reduce A to the identity,
# so A is the circuit of CX(c, t) in reversed order.
#
# Permutations: the SWAPs leave token pattern[i] on position i, which is Qiskit's
# PermutationGate(pattern); the SWAPs are the circuit in the order returned.
#
# Pauli networks: a 2n x 2n byte matrix, row q holding X components of qubit q and row n + q
# Z components; column j (j < n) is the Pauli G^dag X_j G and column n + j is G^dag Z_j G, for
# the Clifford G that acts after all rotations. Rotations are labels in Qiskit's order (the
# last letter is qubit 0) with a sign prefix "" or "-"; rotation k is exp(-i theta_k / 2 P_k)
# and the rotations act in list order, before G. The service conjugates every column by each
# gate it emits; its ("cx", (a, b)) does x[a] ^= x[b], z[b] ^= z[a], which is Qiskit's
# CX with control b and target a. An emitted (axis, (q, 0), (k, s)) is the rotation
# r<axis>(s * theta_k) on qubit q. The Clifford part has no phases either, so the circuit
# gets a Pauli correction at its end.

import numpy as np
from qiskit.circuit import QuantumCircuit
from qiskit.quantum_info import Clifford, Pauli
from qiskit.quantum_info.operators.symplectic.clifford_circuits import _prepend_operation

from . import tableau


def clifford_to_cells(clifford: Clifford) -> list[int]:
    """The n*n cell codes, row-major, of a Qiskit Clifford (phases dropped)."""
    n = clifford.num_qubits
    m = np.asarray(clifford.symplectic_matrix, dtype=np.uint8)
    xx, xz, zx, zz = m[:n, :n], m[:n, n:], m[n:, :n], m[n:, n:]
    return (xx | (xz << 1) | (zx << 2) | (zz << 3)).astype(int).ravel().tolist()


def cells_to_clifford(cells) -> Clifford:
    """The Clifford (all phases +) of n*n cell codes; ValueError when the cells are not a
    symplectic matrix."""
    cells = np.asarray(list(cells), dtype=np.int64)
    n = int(round(len(cells) ** 0.5))
    if n * n != len(cells) or ((cells < 0) | (cells > 15)).any():
        raise ValueError("cell codes must be n*n integers in 0..15")
    c = cells.reshape(n, n)
    m = np.zeros((2 * n, 2 * n), dtype=bool)
    m[:n, :n], m[:n, n:] = c & 1, (c >> 1) & 1
    m[n:, :n], m[n:, n:] = (c >> 2) & 1, (c >> 3) & 1
    return Clifford(np.hstack([m, np.zeros((2 * n, 1), dtype=bool)]))


def permute_cells(cells, mapping) -> list[int]:
    """The cells seen with model qubit i standing for qubit mapping[i]."""
    n = len(mapping)
    return [cells[mapping[r] * n + mapping[c]] for r in range(n) for c in range(n)]


_INVERSE_1Q = {"h": "h", "s": "sdg", "sx": "sxdg"}


def clifford_gates_to_circuit(gates, num_qubits: int, mapping=None) -> QuantumCircuit:
    """The circuit of the operator that CliffordSynthesis reduced with `gates` (up to Paulis);
    mapping[i] is the circuit qubit of model qubit i (identity when None)."""
    qmap = mapping if mapping is not None else range(num_qubits)
    circuit = QuantumCircuit(num_qubits)
    for name, (a, b), _ in reversed(gates):
        if name == "cx":
            circuit.cx(qmap[a], qmap[b])
        elif name in _INVERSE_1Q:
            getattr(circuit, _INVERSE_1Q[name])(qmap[a])
        else:
            raise ValueError(f"unexpected gate {name!r} from Clifford synthesis")
    return circuit


def append_pauli_correction(circuit: QuantumCircuit, target: Clifford, clifford_part=None) -> QuantumCircuit:
    """Append the Pauli that makes the Clifford of `circuit` (or `clifford_part`, its
    Clifford gates) equal to `target` with phases; the binary parts must already agree."""
    have = Clifford(circuit) if clifford_part is None else clifford_part
    rest = have.adjoint().compose(target)  # circuit then rest == target
    if not (rest.symplectic_matrix == np.eye(2 * circuit.num_qubits, dtype=bool)).all():
        raise ValueError("the circuit does not match the Clifford up to Paulis")
    for q in range(circuit.num_qubits):
        flip_x, flip_z = bool(rest.destab_phase[q]), bool(rest.stab_phase[q])
        if flip_x and flip_z:
            circuit.y(q)
        elif flip_x:
            circuit.z(q)
        elif flip_z:
            circuit.x(q)
    return circuit


def linear_to_rows(matrix) -> list[int]:
    """The row-major 0/1 list of a square binary matrix (LinearFunction.linear)."""
    return np.asarray(matrix, dtype=np.uint8).astype(int).ravel().tolist()


def permute_matrix(matrix, mapping) -> np.ndarray:
    """The matrix seen with model qubit i standing for qubit mapping[i]."""
    m = np.asarray(matrix)
    idx = np.asarray(mapping)
    return m[np.ix_(idx, idx)]


def linear_pairs_to_circuit(pairs, num_qubits: int, mapping=None) -> QuantumCircuit:
    """The CX circuit of the matrix that LinearFunctionSynthesis reduced with `pairs`."""
    qmap = mapping if mapping is not None else range(num_qubits)
    circuit = QuantumCircuit(num_qubits)
    for c, t in reversed(pairs):
        circuit.cx(qmap[c], qmap[t])
    return circuit


def permute_pattern(pattern, mapping) -> list[int]:
    """The permutation pattern seen with model qubit i standing for qubit mapping[i]."""
    inverse = {q: i for i, q in enumerate(mapping)}
    return [inverse[pattern[q]] for q in mapping]


def swaps_to_circuit(swaps, num_qubits: int, mapping=None) -> QuantumCircuit:
    """The SWAP circuit of PermutationSynthesis's result."""
    qmap = mapping if mapping is not None else range(num_qubits)
    circuit = QuantumCircuit(num_qubits)
    for a, b in swaps:
        circuit.swap(qmap[a], qmap[b])
    return circuit


def pauli_label(pauli: Pauli) -> str:
    """The rotation label of a Hermitian Pauli: "" or "-" then letters, qubit 0 last."""
    label = pauli.to_label()
    if label.startswith(("i", "-i")):
        raise ValueError(f"rotation Pauli {label} is not Hermitian")
    return label


def pauli_network_tableau(clifford: Clifford, inverse: bool = False) -> bytes:
    """The tableau bytes of the Clifford G that acts after the rotations (or, with `inverse`,
    of the G whose adjoint `clifford` is)."""
    n = clifford.num_qubits
    adjoint = clifford if inverse else clifford.adjoint()
    # Row j of the adjoint's tableau is G^dag P_j G as (x | z); the service wants it as a column.
    return bytes(np.asarray(adjoint.symplectic_matrix, dtype=np.uint8).T.ravel().tolist()) if n else b""


def pauli_network_from_circuit(circuit: QuantumCircuit):
    """(tableau bytes, labels, angles, Clifford G) of a circuit of Clifford gates and
    rz/p/u1 rotations: the circuit equals the rotations in order, then G (up to global phase)."""
    return pauli_network_from_gates(circuit.num_qubits, [
        (instruction.operation, [circuit.find_bit(q).index for q in instruction.qubits])
        for instruction in circuit.data])


def _is_rotation(op) -> bool:
    return op.name in ("rz", "p", "u1")


def pauli_network_from_gates(num_qubits: int, gates):
    """`pauli_network_from_circuit` of (operation, qubit indices) pairs in circuit order."""
    gates = list(gates)
    labels = tableau.rotation_paulis(num_qubits, gates, _is_rotation)
    if labels is None:
        return _pauli_network_through_qiskit(num_qubits, gates)
    clifford = tableau.block_clifford(num_qubits, [(op, qubits) for op, qubits in gates if not _is_rotation(op)])
    angles = [op.params[0] for op, _ in gates if _is_rotation(op)]
    return pauli_network_tableau(clifford), labels, angles, clifford


def _pauli_network_through_qiskit(n: int, gates):
    # D = (Clifford of the gates so far)^dag, kept by prepending inverses: rotation k on qubit q
    # is then D Z_q D^dag, the stabilizer row q of D, and D's own tableau is G's input form.
    d = Clifford(QuantumCircuit(n))
    labels, angles = [], []
    for op, qubits in gates:
        if _is_rotation(op):
            q = qubits[0]
            labels.append(pauli_label(Pauli((d.stab_z[q], d.stab_x[q], 2 * int(d.stab_phase[q])))))
            angles.append(op.params[0])
        else:
            _prepend_operation(d, _inverse(op), qubits)
    return pauli_network_tableau(d, inverse=True), labels, angles, d.adjoint()


_INVERSES: dict = {}


def _inverse(op):
    if op.params:
        return op.inverse()
    if op.name not in _INVERSES:
        _INVERSES[op.name] = op.inverse()
    return _INVERSES[op.name]


def relabel_pauli(label: str, mapping) -> str:
    """The label seen with model qubit i standing for qubit mapping[i]."""
    sign = "-" if label.startswith("-") else ""
    letters = label.lstrip("-")
    n = len(letters)
    per_qubit = letters[::-1]
    return sign + "".join(per_qubit[mapping[i]] for i in range(n))[::-1]


def permute_pauli_tableau(tableau: bytes, mapping) -> bytes:
    """The tableau bytes seen with model qubit i standing for qubit mapping[i]."""
    n = len(mapping)
    idx = list(mapping) + [n + q for q in mapping]
    m = np.frombuffer(bytes(tableau), dtype=np.uint8).reshape(2 * n, 2 * n)
    return m[np.ix_(idx, idx)].tobytes()


_ROTATIONS = {"rx": "rx", "ry": "ry", "rz": "rz"}


def pauli_gates_to_circuit(gates, angles, num_qubits: int, mapping=None):
    """(circuit, Clifford of its Clifford gates) of PauliSynthesis's result; angles[k] is the
    angle of rotation k."""
    qmap = mapping if mapping is not None else range(num_qubits)
    circuit = QuantumCircuit(num_qubits)
    cliffords = QuantumCircuit(num_qubits)
    for name, (a, b), (k, sign) in gates:
        if name in _ROTATIONS:
            angle = angles[k]
            getattr(circuit, name)(-angle if sign < 0 else angle, qmap[a])
            continue
        target = circuit, cliffords
        for c in target:
            if name == "cx":
                c.cx(qmap[b], qmap[a])
            elif name in ("h", "s", "sx"):
                getattr(c, name)(qmap[a])
            else:
                raise ValueError(f"unexpected gate {name!r} from Pauli-network synthesis")
    return circuit, Clifford(cliffords)
