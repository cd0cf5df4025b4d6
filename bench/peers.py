"""The classical peers of the four synthesis services, run on the same inputs as ours.
Each returns the peer's circuit measure (CX or SWAP counts) for one instance; all are
seeded, and all route onto the model's own coupling map, so the two sides solve the same
problem on the same device. The one copy of this code: the benchmarks, the demo and the
training evaluators (which record peer figures in the catalogue) all import it, from
bench/ on the path."""
from __future__ import annotations

import numpy as np


def _cmap(edges):
    from qiskit.transpiler import CouplingMap

    return CouplingMap([list(e) for e in edges] + [[b, a] for a, b in edges])


def linear_pmh_all_to_all(matrix: np.ndarray) -> int:
    """CX count of Patel-Markov-Hayes synthesis without a coupling map."""
    from qiskit.synthesis import synth_cnot_count_full_pmh

    return synth_cnot_count_full_pmh(matrix.astype(bool)).count_ops().get("cx", 0)


def linear_pmh_routed(matrix: np.ndarray, edges, seed: int = 0) -> int:
    """CX count of Patel-Markov-Hayes synthesis (all-to-all) routed onto the tree by the
    Qiskit transpiler (trivial initial layout, SABRE, level 3). The qubit permutation that
    routing leaves at the end is not undone, which favours the peer."""
    from qiskit import transpile
    from qiskit.synthesis import synth_cnot_count_full_pmh

    n = matrix.shape[0]
    qc = synth_cnot_count_full_pmh(matrix.astype(bool))
    out = transpile(qc, coupling_map=_cmap(edges), initial_layout=list(range(n)), routing_method="sabre",
                    optimization_level=3, basis_gates=["cx", "u"], seed_transpiler=seed)
    return out.count_ops().get("cx", 0)


def linear_tket_aas(matrix: np.ndarray, edges) -> int:
    """CX count of pytket's architecture-aware synthesis (AASRouting, recursive
    Steiner-Gauss) of the PMH circuit on the tree; its placement may relabel qubits."""
    from pytket import Circuit, OpType
    from pytket.architecture import Architecture
    from pytket.circuit import Node
    from pytket.passes import AASRouting, CNotSynthType
    from qiskit.synthesis import synth_cnot_count_full_pmh

    n = matrix.shape[0]
    qc = synth_cnot_count_full_pmh(matrix.astype(bool))
    circuit = Circuit(n)
    for inst in qc.data:
        a, b = (qc.find_bit(x).index for x in inst.qubits)
        circuit.CX(a, b)
    AASRouting(Architecture([(Node(a), Node(b)) for a, b in edges]), lookahead=1,
               cnotsynthtype=CNotSynthType.Rec).apply(circuit)
    return circuit.n_gates_of_type(OpType.CX)


def permutation_token_swapping(perm, edges, seed: int = 0, trials: int = 4) -> list[tuple[int, int]]:
    """SWAPs of Qiskit's approximate token swapping that leave token perm[i] on position i
    (the same convention as PermutationSynthesis)."""
    import rustworkx as rx
    from qiskit.transpiler.passes.routing.algorithms import ApproximateTokenSwapper

    n = len(perm)
    graph = rx.PyGraph()
    graph.add_nodes_from(range(n))
    graph.add_edges_from_no_data([tuple(e) for e in edges])
    where = [0] * n
    for position, token in enumerate(perm):
        where[token] = position
    swapper = ApproximateTokenSwapper(graph, seed=seed)
    return [tuple(s) for s in swapper.map({token: where[token] for token in range(n)}, trials=trials)]


def clifford_greedy_routed(clifford, edges, seed: int = 0) -> int:
    """CX count of Qiskit's greedy Clifford synthesis routed and optimised onto the
    coupling map by the Qiskit transpiler (level 3)."""
    from qiskit import transpile
    from qiskit.synthesis import synth_clifford_greedy

    out = transpile(synth_clifford_greedy(clifford), coupling_map=_cmap(edges), basis_gates=["cx", "rz", "sx", "x"],
                    optimization_level=3, seed_transpiler=seed)
    return out.count_ops().get("cx", 0)


def pauli_network_routed(clifford, labels, edges, seed: int = 0) -> int:
    """CX count of the Clifford part by greedy synthesis followed by the rotations by
    Qiskit's all-to-all Pauli-network synthesis (Rustiq), routed and optimised onto the
    coupling map by the Qiskit transpiler (level 3)."""
    from qiskit import QuantumCircuit, transpile
    from qiskit.synthesis import synth_clifford_greedy, synth_pauli_network_rustiq

    n = clifford.num_qubits
    qc = QuantumCircuit(n)
    qc.compose(synth_clifford_greedy(clifford), inplace=True)
    network = []
    for label in labels:
        letters = label.lstrip("+-ij1")[::-1]  # letter q belongs to qubit q
        qubits = [q for q, c in enumerate(letters) if c != "I"]
        network.append(("".join(letters[q] for q in qubits), qubits, 0.1))
    qc.compose(synth_pauli_network_rustiq(n, network), inplace=True)
    out = transpile(qc, coupling_map=_cmap(edges), basis_gates=["cx", "rz", "sx", "x"],
                    optimization_level=3, seed_transpiler=seed)
    return out.count_ops().get("cx", 0)


def linear_kms_routed(matrix: np.ndarray, edges, seed: int = 0) -> int:
    """CX count of Kutin-Moulton-Smithline synthesis (for a line of the qubits in index
    order) routed onto the tree by the Qiskit transpiler, as linear_pmh_routed."""
    from qiskit import transpile
    from qiskit.synthesis import synth_cnot_depth_line_kms

    n = matrix.shape[0]
    qc = synth_cnot_depth_line_kms(matrix.astype(bool))
    out = transpile(qc, coupling_map=_cmap(edges), initial_layout=list(range(n)), routing_method="sabre",
                    optimization_level=3, basis_gates=["cx", "u"], seed_transpiler=seed)
    return out.count_ops().get("cx", 0)


def clifford_ag_routed(clifford, edges, seed: int = 0) -> int:
    """CX count of Qiskit's Aaronson-Gottesman Clifford synthesis routed and optimised onto the
    coupling map by the Qiskit transpiler (level 3)."""
    from qiskit import transpile
    from qiskit.synthesis import synth_clifford_ag

    out = transpile(synth_clifford_ag(clifford), coupling_map=_cmap(edges), basis_gates=["cx", "rz", "sx", "x"],
                    optimization_level=3, seed_transpiler=seed)
    return out.count_ops().get("cx", 0)


def _tket_circuit(qc):
    """A Qiskit circuit of Clifford gates as a pytket circuit (same qubit numbers)."""
    from pytket import Circuit
    from qiskit import transpile

    names = {"h": "H", "s": "S", "sdg": "Sdg", "x": "X", "y": "Y", "z": "Z", "cx": "CX"}
    flat = transpile(qc, basis_gates=list(names), optimization_level=0)
    out = Circuit(qc.num_qubits)
    for inst in flat.data:
        getattr(out, names[inst.operation.name])(*(flat.find_bit(q).index for q in inst.qubits))
    return out


def tket_pauli_network(clifford, labels):
    """pytket's GreedyPauliSimp on the Clifford part (greedy synthesis, as in pauli_network_routed)
    followed by one Pauli gadget per rotation (a label's sign as the sign of its angle, in
    half-turns), then FullPeepholeOptimise, all on unplaced qubits (any qubit pair coupled)."""
    from pytket import OpType
    from pytket.circuit import PauliExpBox
    from pytket.passes import FullPeepholeOptimise, GreedyPauliSimp
    from pytket.pauli import Pauli
    from qiskit.synthesis import synth_clifford_greedy

    n = clifford.num_qubits
    circuit = _tket_circuit(synth_clifford_greedy(clifford))
    paulis = {"I": Pauli.I, "X": Pauli.X, "Y": Pauli.Y, "Z": Pauli.Z}
    for label in labels:
        letters = label.lstrip("+-ij1")[::-1]  # letter q belongs to qubit q
        angle = -0.1 if label.startswith("-") else 0.1
        circuit.add_gate(PauliExpBox([paulis[c] for c in letters], angle), list(range(n)))
    GreedyPauliSimp().apply(circuit)
    FullPeepholeOptimise(allow_swaps=False, target_2qb_gate=OpType.CX).apply(circuit)
    return circuit


def tket_on_device(circuit, edges) -> int:
    """Optimises a placed and routed pytket circuit without leaving the coupling map and returns
    its CX count, after checking that every two-qubit gate is a CX on a coupled pair. SWAP gates
    become CX first: the optimisations move a SWAP gate through its neighbours, and so put CX
    on uncoupled pairs; PeepholeOptimise2Q then resynthesises two-qubit blocks on their own pair
    (FullPeepholeOptimise here would also squash three-qubit blocks into uncoupled CX)."""
    from pytket import OpType
    from pytket.architecture import Architecture
    from pytket.circuit import Node
    from pytket.passes import DecomposeSwapsToCXs, PeepholeOptimise2Q

    arch = Architecture([(Node(a), Node(b)) for a, b in edges])  # must outlive the pass
    DecomposeSwapsToCXs(arch, False).apply(circuit)
    PeepholeOptimise2Q(allow_swaps=False).apply(circuit)
    coupled = {frozenset(e) for e in edges}
    for command in circuit.get_commands():
        if len(command.qubits) == 2:
            pair = frozenset(q.index[0] for q in command.qubits)
            assert command.op.type == OpType.CX and pair in coupled, f"{command} is not a CX on the coupling map"
    return circuit.n_gates_of_type(OpType.CX)


def pauli_network_tket_greedy(clifford, labels, edges) -> int:
    """CX count of tket_pauli_network, placed and routed onto the coupling map by pytket
    (DefaultMappingPass) and optimised there (tket_on_device). Its placement and the qubit
    permutation that routing leaves at the end are not undone, which favours the peer."""
    from pytket.architecture import Architecture
    from pytket.circuit import Node
    from pytket.passes import DefaultMappingPass

    circuit = tket_pauli_network(clifford, labels)
    DefaultMappingPass(Architecture([(Node(a), Node(b)) for a, b in edges])).apply(circuit)
    return tket_on_device(circuit, edges)
