"""Choosing a catalogued model for a block of qubits, running it, and mapping the result back.

A model is trained on a fixed coupling tree of n qubits. It serves a block of n physical
qubits when its tree embeds into the device graph induced on those qubits (a subgraph match,
not necessarily induced). Model qubit i then stands for block qubit mapping[i]; the input is
relabelled through the mapping and the output gates are mapped back. Without a coupling map
every model of the block's size fits and the one giving the fewest CX wins.
"""
from __future__ import annotations

import itertools
import threading
from dataclasses import dataclass
from functools import lru_cache

import rustworkx as rx
import vestrel_catalog as vc
import vestrel_native as vn
from qiskit.circuit import QuantumCircuit
from qiskit.quantum_info import Clifford

from . import convert

#: kinds of models, by service
CLIFFORD, LINEAR, PERMUTATION, PAULI = "clifford", "linear_function", "permutation", "pauli"


@dataclass(frozen=True)
class Model:
    kind: str
    name: str | int  # model name, or the catalogue index of a linear-function model
    num_qubits: int
    edges: tuple[tuple[int, int], ...]


@lru_cache(maxsize=None)
def catalogued_models() -> dict[str, tuple[Model, ...]]:
    """Every trained model with its coupling tree, by kind."""
    catalog = vc.load_catalog()
    out: dict[str, list[Model]] = {CLIFFORD: [], LINEAR: [], PERMUTATION: [], PAULI: []}
    for kind in (CLIFFORD, PERMUTATION, PAULI):
        for entry in catalog[kind]["files"].values():
            if entry.get("trained") and "model_info" in entry and "coupling_map" in entry:
                info = entry["model_info"]
                out[kind].append(Model(kind, info["model_name"], int(info["qubits"]),
                                       tuple(tuple(e) for e in entry["coupling_map"])))
    for model_id, entry in sorted(vc.linear_function_models(catalog).items()):
        if entry.get("trained", True):
            edges = tuple(tuple(e) for e in entry["coupling_map"])
            out[LINEAR].append(Model(LINEAR, model_id, 1 + len(edges), edges))
    return {k: tuple(v) for k, v in out.items()}


@lru_cache(maxsize=None)
def model_widths(kind: str) -> frozenset[int]:
    """The numbers of qubits for which a model of `kind` exists."""
    return frozenset(model.num_qubits for model in catalogued_models()[kind])


_services: dict[str, object] = {}
_services_lock = threading.Lock()


def service(kind: str):
    """The service object of a kind, built once per process with every trained model."""
    with _services_lock:
        if kind not in _services:
            _services[kind] = {
                CLIFFORD: lambda: vn.CliffordSynthesis(**vc.clifford_args()),
                PAULI: lambda: vn.PauliSynthesis(**vc.pauli_args()),
                PERMUTATION: lambda: vn.PermutationSynthesis(**vc.permutation_args()),
                LINEAR: vn.LinearFunctionSynthesis,
            }[kind]()
        return _services[kind]


def _graph(num_nodes: int, edges) -> rx.PyGraph:
    graph = rx.PyGraph()
    graph.add_nodes_from(range(num_nodes))
    graph.add_edges_from_no_data([(a, b) for a, b in edges if a != b])
    return graph


def embeddings(model: Model, edges, limit: int) -> list[tuple[int, ...]]:
    """Up to `limit` mappings (model qubit -> block qubit) that put every model edge on an
    edge of the block's graph (`edges` on block qubits 0..n-1, either direction). With
    `edges` None (no coupling map) only the identity."""
    if edges is None:
        return [tuple(range(model.num_qubits))]
    return list(_embeddings(model, frozenset((min(a, b), max(a, b)) for a, b in edges if a != b), limit))


@lru_cache(maxsize=1 << 16)
def _embeddings(model: Model, edges: frozenset, limit: int) -> tuple[tuple[int, ...], ...]:
    # Blocks of a device repeat their shapes: the subgraph matches are found once per shape.
    n = model.num_qubits
    block = _graph(n, edges)
    found = []
    matches = rx.vf2_mapping(block, _graph(n, model.edges), subgraph=True, induced=False, id_order=True)
    for match in itertools.islice(matches, limit):
        mapping = [0] * n
        for block_qubit, model_qubit in match.items():
            mapping[model_qubit] = block_qubit
        found.append(tuple(mapping))
    return tuple(found)


def block_edges(qubits, coupling_edges) -> set[tuple[int, int]] | None:
    """The device edges among `qubits`, on block indices; None without a coupling map."""
    if coupling_edges is None:
        return None
    index = {q: i for i, q in enumerate(qubits)}
    return {(index[a], index[b]) for a, b in coupling_edges if a in index and b in index}


def coupling_edges_of(coupling_map=None, target=None):
    """The device edges (as given, directed) of a CouplingMap or a Target; None when
    neither constrains connectivity."""
    if coupling_map is not None:
        return [tuple(e) for e in coupling_map.get_edges()]
    if target is not None:
        built = target.build_coupling_map()
        if built is not None:
            return [tuple(e) for e in built.get_edges()]
    return None


def two_qubit_cost(circuit: QuantumCircuit) -> tuple[int, int]:
    """(two-qubit count, two-qubit depth), a SWAP counting as three CX."""
    depth = [0] * circuit.num_qubits
    count = 0
    for instruction in circuit.data:
        if len(instruction.qubits) < 2 or instruction.operation.name == "barrier":
            continue
        weight = 3 if instruction.operation.name == "swap" else 1
        qs = [circuit.find_bit(q).index for q in instruction.qubits]
        level = max(depth[q] for q in qs) + weight
        for q in qs:
            depth[q] = level
        count += weight
    return count, max(depth, default=0)


def _candidates(kind: str, edges, embeddings_per_model: int, num_qubits: int, names=None):
    for model in catalogued_models()[kind]:
        if model.num_qubits != num_qubits or (names is not None and model.name not in names):
            continue
        for mapping in embeddings(model, edges, embeddings_per_model):
            yield model, mapping


def fits(kind: str, edges, num_qubits: int) -> bool:
    """Whether some model of `kind` serves a block of `num_qubits` with these edges."""
    return any(True for _ in _candidates(kind, edges, 1, num_qubits))


@dataclass
class Options:
    """How hard to try: rollouts per call, embeddings per model.

    With a bound (a block's current cost) and `probe_runs`, every model is first tried on one
    embedding with `probe_runs` rollouts; the full search follows only where that probe came
    within `slack` (a fraction of the bound's two-qubit count, at least one gate) of the bound
    or below its two-qubit depth,
    on the `focus` models whose probes came out best. Most blocks of a routed circuit cannot be
    improved, and a probe tells them apart cheaply. `probe_embeddings` embeddings per model are
    probed. `models` restricts the search to models of those names."""
    runs: int = 10
    embeddings: int = 2
    probe_runs: int = 0
    slack: float = 0.1
    focus: int = 2
    probe_embeddings: int = 1
    models: frozenset | None = None


def gates_cost(pairs, num_qubits: int, size: int) -> tuple[int, int, int]:
    """(two-qubit count, two-qubit depth, size) of a result given as its two-qubit pairs
    (a, b, weight) in circuit order."""
    depth = [0] * num_qubits
    count = 0
    for a, b, weight in pairs:
        level = max(depth[a], depth[b]) + weight
        depth[a] = depth[b] = level
        count += weight
    return count, max(depth, default=0), size


def _pick(candidates, bound):
    """Build the cheapest candidate (key, builder); None when none is below `bound`
    (compared on two-qubit count, then depth)."""
    best = min(candidates, key=lambda c: c[0], default=None)
    if best is None or (bound is not None and best[0][:2] >= tuple(bound)[:2]):
        return None
    return best[1]()


def _search(candidates_for, options: Options, bound):
    """The cheapest candidate below `bound` (see `Options`); `candidates_for(options)` lists
    (key, builder, model name) triples."""
    if bound is None or not options.probe_runs or options.probe_runs >= options.runs:
        return _pick(candidates_for(options), bound)
    probe = candidates_for(Options(runs=options.probe_runs, embeddings=options.probe_embeddings, models=options.models))
    if not probe:
        return None
    probe.sort(key=lambda c: c[0])
    best_depth = min(key[1] for key, _, _ in probe)
    if probe[0][0][0] > bound[0] + max(1, int(options.slack * bound[0])) and best_depth >= bound[1]:
        return None
    focus = frozenset(name for _, _, name in probe[:max(1, options.focus)])
    return _pick(probe + candidates_for(Options(runs=options.runs, embeddings=options.embeddings, models=focus)),
                 bound)


def best_of(results):
    """The circuit of fewest two-qubit gates, then two-qubit depth, then size."""
    found = [c for c in results if c is not None]
    return min(found, key=lambda c: two_qubit_cost(c) + (c.size(),), default=None)


def _synthesize(kind, n, edges, options, bound, arguments, cost, circuit):
    """The best circuit over the fitting models of `kind` and their embeddings on `edges`, or
    None. Per embedding `mapping`: the service runs on `arguments(mapping)`, its result is
    ranked by `cost(result)` and only the winner is built, by `circuit(result, mapping)`; a
    model the service fails on (RuntimeError) is left out."""
    svc = service(kind)

    def candidates_for(opts):
        candidates = []
        for model, mapping in _candidates(kind, edges, opts.embeddings, n, opts.models):
            try:
                result = svc.run(model.name, opts.runs, *arguments(mapping))
            except RuntimeError:
                continue
            candidates.append((cost(result), lambda r=result, m=mapping: circuit(r, m), model.name))
        return candidates
    return _search(candidates_for, options, bound)


def _cx_tuples_cost(gates, n):
    """The cost of a Clifford or Pauli-network result (its "cx" tuples count)."""
    return gates_cost([(a, b, 1) for name, (a, b), _ in gates if name == "cx"], n, len(gates))


def synthesize_clifford(clifford: Clifford, edges=None, options: Options = Options(), bound=None):
    """A circuit for `clifford` whose CX gates lie on `edges` (block indices), or None
    (also when nothing beats `bound`, a (two-qubit count, two-qubit depth) pair)."""
    n = clifford.num_qubits
    cells = convert.clifford_to_cells(clifford)
    return _synthesize(CLIFFORD, n, edges, options, bound,
                       lambda m: (convert.permute_cells(cells, m),),
                       lambda gates: _cx_tuples_cost(gates, n),
                       lambda gates, m: convert.append_pauli_correction(
                           convert.clifford_gates_to_circuit(gates, n, m), clifford))


def synthesize_linear(matrix, edges=None, options: Options = Options(), bound=None):
    """A CX circuit for the invertible binary `matrix` on `edges`, or None."""
    n = len(matrix)
    return _synthesize(LINEAR, n, edges, options, bound,
                       lambda m: (convert.linear_to_rows(convert.permute_matrix(matrix, m)),),
                       lambda pairs: gates_cost([(c, t, 1) for c, t in pairs], n, len(pairs)),
                       lambda pairs, m: convert.linear_pairs_to_circuit(pairs, n, m))


def synthesize_permutation(pattern, edges=None, options: Options = Options(), bound=None):
    """A SWAP circuit for the permutation `pattern` (Qiskit's PermutationGate) on `edges`,
    or None."""
    n = len(pattern)
    return _synthesize(PERMUTATION, n, edges, options, bound,
                       lambda m: (convert.permute_pattern(pattern, m),),
                       lambda swaps: gates_cost([(a, b, 3) for a, b in swaps], n, len(swaps)),
                       lambda swaps, m: convert.swaps_to_circuit(swaps, n, m))


def synthesize_pauli_network(circuit: QuantumCircuit, edges=None, options: Options = Options(), bound=None):
    """A circuit equal (up to global phase) to `circuit`, made of Clifford gates and rz/p/u1
    rotations, re-synthesized as a Pauli network on `edges`, or None."""
    tableau, labels, angles, clifford = convert.pauli_network_from_circuit(circuit)
    return synthesize_rotations(tableau, labels, angles, clifford, edges, options, bound)


def synthesize_rotations(tableau, labels, angles, clifford, edges=None, options: Options = Options(), bound=None):
    """The rotations (labels, angles) in order, then `clifford` (with `tableau` its bytes),
    as a circuit on `edges`, or None."""
    n = clifford.num_qubits

    def circuit(gates, m):
        out, part = convert.pauli_gates_to_circuit(gates, angles, n, m)
        return convert.append_pauli_correction(out, clifford, part)

    return _synthesize(PAULI, n, edges, options, bound,
                       lambda m: (convert.permute_pauli_tableau(tableau, m),
                                  [convert.relabel_pauli(label, m) for label in labels]),
                       lambda gates: _cx_tuples_cost(gates, n),
                       circuit)
