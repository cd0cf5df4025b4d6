"""The four compilations the end-to-end benchmark compares, each to the same device.

Every pipeline returns a `Compiled`: a circuit whose qubit i is physical qubit i, and for each
virtual qubit v of the input the physical qubit it starts on (`initial[v]`) and the one
holding it at the end (`final[v]`), so that one verifier serves all of them.
"""
from __future__ import annotations

import warnings
from dataclasses import dataclass

BASIS = ("cx", "rz", "sx", "x")
SEED = 2026


@dataclass
class Compiled:
    circuit: object  # QuantumCircuit on the device's qubits
    initial: list[int]
    final: list[int]


def backend(num_qubits: int, edges):
    """A generic device with the basis cx/rz/sx/x and CX in both directions on every edge."""
    from qiskit.providers.fake_provider import GenericBackendV2

    directed = [[a, b] for a, b in edges] + [[b, a] for a, b in edges]
    return GenericBackendV2(num_qubits, basis_gates=list(BASIS), coupling_map=directed, seed=SEED)


def _from_qiskit(out) -> Compiled:
    layout = out.layout
    return Compiled(out, layout.initial_index_layout(filter_ancillas=True),
                    layout.final_index_layout(filter_ancillas=True))


def level3(qc, device) -> Compiled:
    from qiskit.transpiler import generate_preset_pass_manager

    pm = generate_preset_pass_manager(optimization_level=3, backend=device, seed_transpiler=SEED)
    return _from_qiskit(pm.run(qc))


def vestrel_layout_routing(qc, device) -> Compiled:
    from qiskit.transpiler import generate_preset_pass_manager

    pm = generate_preset_pass_manager(optimization_level=3, backend=device, seed_transpiler=SEED,
                                      layout_method="vestrel", routing_method="vestrel")
    return _from_qiskit(pm.run(qc))


def vestrel_full(qc, device) -> Compiled:
    from qiskit.transpiler import generate_preset_pass_manager

    pm = generate_preset_pass_manager(optimization_level=3, backend=device, seed_transpiler=SEED,
                                      layout_method="vestrel", routing_method="vestrel",
                                      optimization_method="vestrel")
    return _from_qiskit(pm.run(qc))


def tket_pass(num_qubits: int, edges):
    """pytket's default full compilation at optimisation level 2, as its IBM backends build it:
    resynthesis, placement and routing, then two-qubit resynthesis and the rebase."""
    from pytket.architecture import Architecture
    from pytket.circuit import OpType
    from pytket.passes import (AutoRebase, CliffordSimp, DecomposeBoxes, DefaultMappingPass, FullPeepholeOptimise,
                               KAKDecomposition, NaivePlacementPass, RemoveRedundancies, SequencePass,
                               SynthesiseTket)

    arch = Architecture([(a, b) for a, b in edges])
    return SequencePass([DecomposeBoxes(), FullPeepholeOptimise(), DefaultMappingPass(arch, delay_measures=False),
                         NaivePlacementPass(arch), KAKDecomposition(allow_swaps=False), CliffordSimp(False),
                         SynthesiseTket(), AutoRebase({OpType.CX, OpType.Rz, OpType.SX, OpType.X}),
                         RemoveRedundancies()])


def _register_position(circuit, bit) -> tuple[str, int]:
    register, position = circuit.find_bit(bit).registers[0]
    return register.name, position


def pytket_default(qc, num_qubits: int, edges) -> Compiled:
    from pytket.circuit import Qubit
    from pytket.extensions.qiskit import qiskit_to_tk, tk_to_qiskit
    from pytket.predicates import CompilationUnit
    from qiskit import QuantumCircuit

    circ = qiskit_to_tk(qc)
    # pytket names qubits by register and sorts them by name: qiskit's qubit v is this one.
    logical = [Qubit(*_register_position(qc, bit)) for bit in qc.qubits]
    unit = CompilationUnit(circ)
    tket_pass(num_qubits, edges).apply(unit)
    out = unit.circuit

    def physical(node) -> int:
        if node.reg_name != "node" or len(node.index) != 1 or not 0 <= node.index[0] < num_qubits:
            raise RuntimeError(f"pytket left qubit {node} off the device")
        return node.index[0]

    # FullPeepholeOptimise leaves some SWAPs as implicit wire swaps, which the final map
    # does not follow: the qubit on wire w at the end is found on implicit[w].
    implicit = out.implicit_qubit_permutation()
    initial = [physical(unit.initial_map[q]) for q in logical]
    final = [physical(implicit[unit.final_map[q]]) for q in logical]
    with warnings.catch_warnings():  # the implicit swaps are in `final`, not lost
        warnings.simplefilter("ignore")
        converted = tk_to_qiskit(out, replace_implicit_swaps=False)
    device_circuit = QuantumCircuit(num_qubits, global_phase=converted.global_phase)
    for inst in converted.data:
        qubits = []
        for bit in inst.qubits:
            name, position = _register_position(converted, bit)
            if name != "node":
                raise RuntimeError(f"pytket left qubit {name}[{position}] off the device")
            qubits.append(position)
        device_circuit.append(inst.operation, qubits)
    return Compiled(device_circuit, initial, final)


PIPELINES = {
    "level3": ("Qiskit level 3", level3),
    "vestrel_lr": ("level 3, vestrel layout+routing", vestrel_layout_routing),
    "vestrel": ("full vestrel pipeline", vestrel_full),
    "pytket": ("pytket default (level 2)", None),  # called with the device's edges, see run.py
}
