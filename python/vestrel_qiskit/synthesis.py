"""High-level-synthesis plugins backed by the trained models of vestrel_native.

Registered as "clifford.vestrel", "linear_function.vestrel", "permutation.vestrel" and
"PauliEvolution.vestrel" in the "qiskit.synthesis" group. On a physical circuit (a coupling
map and the operation's qubits given) the result uses only device edges among those qubits;
before layout the model giving the fewest CX is chosen. Each plugin returns None, so that
Qiskit falls back to its own synthesis, when no catalogued model fits the operation, the
service fails, or (before layout only) Qiskit's own synthesis needs no more CX.

Options (plugin arguments of HLSConfig, or constructor arguments): ``runs`` rollouts per
model (default 10) and ``embeddings`` tried per model (default 2).
"""
from __future__ import annotations

import numpy as np
from qiskit.circuit import QuantumCircuit
from qiskit.circuit.library import LinearFunction, PauliEvolutionGate, PermutationGate
from qiskit.quantum_info import Clifford
from qiskit.synthesis import synth_clifford_full, synth_cnot_count_full_pmh, synth_permutation_acg
from qiskit.transpiler.passes.synthesis.plugin import HighLevelSynthesisPlugin

from . import convert, models

__all__ = ["CliffordSynthesisPlugin", "LinearFunctionSynthesisPlugin", "PermutationSynthesisPlugin",
           "PauliEvolutionSynthesisPlugin"]


class _Plugin(HighLevelSynthesisPlugin):
    def __init__(self, runs: int = 10, embeddings: int = 2):
        self._options = models.Options(runs=runs, embeddings=embeddings)

    def _setup(self, coupling_map, target, qubits, options):
        opts = models.Options(runs=int(options.get("runs", self._options.runs)),
                              embeddings=int(options.get("embeddings", self._options.embeddings)))
        if qubits is None:
            return None, opts
        device = models.coupling_edges_of(coupling_map, target)
        if device is None:
            return None, opts
        return models.block_edges(list(qubits), device), opts


def _unless_qiskit_wins(ours, edges, qiskit_default):
    """Before layout (no edges) the trained models, made for sparse trees, can lose to
    Qiskit's all-to-all synthesis: then return None so that Qiskit's own is used."""
    if ours is None or edges is not None:
        return ours
    theirs = qiskit_default()
    if theirs is not None and models.two_qubit_cost(theirs) <= models.two_qubit_cost(ours):
        return None
    return ours


def _gf2_invertible(matrix: np.ndarray) -> bool:
    m = np.array(matrix, dtype=np.uint8) & 1
    n = len(m)
    for col in range(n):
        pivot = next((r for r in range(col, n) if m[r, col]), None)
        if pivot is None:
            return False
        m[[col, pivot]] = m[[pivot, col]]
        for r in range(n):
            if r != col and m[r, col]:
                m[r] ^= m[col]
    return True


class CliffordSynthesisPlugin(_Plugin):
    """Clifford operators through the Clifford models (3 to 9 qubits)."""

    def run(self, high_level_object, coupling_map=None, target=None, qubits=None, **options):
        try:
            clifford = high_level_object if isinstance(high_level_object, Clifford) else Clifford(high_level_object)
        except Exception:  # not a Clifford operation: let Qiskit try its own plugins
            return None
        edges, opts = self._setup(coupling_map, target, qubits, options)
        ours = models.synthesize_clifford(clifford, edges, opts)
        return _unless_qiskit_wins(ours, edges, lambda: synth_clifford_full(clifford))


class LinearFunctionSynthesisPlugin(_Plugin):
    """Invertible linear functions through the 29 linear-function trees (3 to 9 qubits) or
    the Clifford models, whichever needs fewer CX."""

    def run(self, high_level_object, coupling_map=None, target=None, qubits=None, **options):
        if not isinstance(high_level_object, LinearFunction):
            return None
        matrix = np.asarray(high_level_object.linear, dtype=np.uint8)
        if not _gf2_invertible(matrix):
            return None
        edges, opts = self._setup(coupling_map, target, qubits, options)
        # The Clifford models also serve linear functions (with one-qubit gates besides CX)
        # and often need fewer CX on 7 to 9 qubits.
        clifford = Clifford(high_level_object)
        ours = models.best_of([models.synthesize_linear(matrix, edges, opts),
                               models.synthesize_clifford(clifford, edges, opts)])
        return _unless_qiskit_wins(ours, edges, lambda: synth_cnot_count_full_pmh(matrix.astype(bool)))


class PermutationSynthesisPlugin(_Plugin):
    """Permutations through the permutation models, the linear-function or the Clifford
    models; the fewest CX (a SWAP counting three) wins."""

    def run(self, high_level_object, coupling_map=None, target=None, qubits=None, **options):
        if not isinstance(high_level_object, PermutationGate):
            return None
        pattern = [int(p) for p in high_level_object.pattern]
        n = len(pattern)
        if pattern == list(range(n)):
            return QuantumCircuit(n)
        edges, opts = self._setup(coupling_map, target, qubits, options)
        matrix = np.zeros((n, n), dtype=np.uint8)
        for position, qubit in enumerate(pattern):
            matrix[position, qubit] = 1
        found = [models.synthesize_permutation(pattern, edges, opts), models.synthesize_linear(matrix, edges, opts),
                 models.synthesize_clifford(Clifford(high_level_object), edges, opts)]
        return _unless_qiskit_wins(models.best_of(found), edges, lambda: synth_permutation_acg(pattern))


class PauliEvolutionSynthesisPlugin(_Plugin):
    """Pauli evolutions (4 to 6 qubits) through the Pauli-network models: the rotations of the
    gate's product formula, in its order."""

    def run(self, high_level_object, coupling_map=None, target=None, qubits=None, **options):
        if not isinstance(high_level_object, PauliEvolutionGate):
            return None
        n = high_level_object.num_qubits
        try:
            terms = high_level_object.synthesis.expand(high_level_object)
        except Exception:  # projectors, or a formula that cannot list its rotations
            return None
        labels, angles = [], []
        for letters, indices, angle in terms:
            dense = ["I"] * n
            for letter, q in zip(letters, indices):
                if letter not in "IXYZ":
                    return None
                dense[n - 1 - q] = letter
            if all(c == "I" for c in dense):
                continue  # a global phase only
            if isinstance(angle, complex):
                if abs(angle.imag) > 1e-12:
                    return None
                angle = angle.real
            labels.append("".join(dense))
            angles.append(angle)
        clifford = Clifford(QuantumCircuit(n))
        edges, opts = self._setup(coupling_map, target, qubits, options)
        tableau = convert.pauli_network_tableau(clifford)
        ours = models.synthesize_rotations(tableau, labels, angles, clifford, edges, opts)
        return _unless_qiskit_wins(ours, edges, lambda: high_level_object.synthesis.synthesize(high_level_object))
