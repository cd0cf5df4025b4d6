"""Type stubs for vestrel_native, the native engine of the transpiler."""
from collections.abc import Mapping, Sequence
from typing import SupportsIndex, final

# One operation of a circuit: (code, (q0, q1)). Codes: 0 CX, 1 SWAP, 2 symmetric
# one-CX gate, 3 general two-qubit block, 4 two-CX gate, 5 fence, 6 gather,
# 10 and above an opaque gate passed through with its code.
_Operation = tuple[SupportsIndex, tuple[SupportsIndex, SupportsIndex]]
_Layout = tuple[list[int], list[int], list[int]]
_Gate = tuple[str, tuple[int, int], tuple[int, int]]
_ModelInfo = Sequence[Mapping[str, str]]
_Perms = Mapping[str, Sequence[Sequence[SupportsIndex]]]
_ActGates = Mapping[str, Sequence[tuple[str, Sequence[SupportsIndex]]]]

@final
class CircuitRouting:
    def __new__(cls) -> CircuitRouting: ...
    def route(
        self,
        circuit: Sequence[_Operation],
        runs: SupportsIndex,
        coupling_map: Sequence[tuple[SupportsIndex, SupportsIndex]],
        dists: Sequence[Sequence[int]],
        err_map: Mapping[tuple[SupportsIndex, SupportsIndex], float],
        metrics_names: Sequence[str],
        num_qubits: SupportsIndex,
    ) -> tuple[list[tuple[int, tuple[int, int]]], _Layout]: ...
    def transpile(
        self,
        circuit: Sequence[_Operation],
        runs: SupportsIndex,
        inner_its: SupportsIndex,
        its: SupportsIndex,
        shots: SupportsIndex,
        layout: Sequence[Sequence[SupportsIndex]],
        coupling_map: Sequence[tuple[SupportsIndex, SupportsIndex]],
        dists: Sequence[Sequence[int]],
        err_map: Mapping[tuple[SupportsIndex, SupportsIndex], float],
        metrics_names: Sequence[str],
        num_qubits: SupportsIndex,
        max_seconds: SupportsIndex,
    ) -> tuple[list[tuple[int, tuple[int, int]]], _Layout]: ...
    @staticmethod
    def get_dists_max_value() -> int: ...

@final
class CliffordSynthesis:
    def __new__(
        cls,
        model_info: _ModelInfo,
        act_gates: _ActGates,
        valid_perms: _Perms,
        act_perms: _Perms,
        models_path: str,
    ) -> CliffordSynthesis: ...
    def synthesize(self, model_id: str, circuit: Sequence[SupportsIndex]) -> list[_Gate]: ...
    def run(self, model_id: str, num_runs: SupportsIndex, circuit: Sequence[SupportsIndex]) -> list[_Gate]: ...

@final
class PermutationSynthesis:
    def __new__(
        cls,
        model_info: _ModelInfo,
        cmap: Mapping[str, Sequence[tuple[SupportsIndex, SupportsIndex]]],
        valid_perms: _Perms,
        models_path: str,
    ) -> PermutationSynthesis: ...
    def synthesize(self, model_id: str, data: Sequence[SupportsIndex]) -> list[tuple[int, int]]: ...
    def run(self, model_id: str, num_runs: SupportsIndex, data: Sequence[SupportsIndex]) -> list[tuple[int, int]]: ...

@final
class LinearFunctionSynthesis:
    def __new__(cls) -> LinearFunctionSynthesis: ...
    def synthesize(self, model_id: SupportsIndex, data: Sequence[float]) -> list[tuple[int, int]]: ...
    def run(self, model_id: SupportsIndex, num_runs: SupportsIndex, data: Sequence[float]) -> list[tuple[int, int]]: ...

@final
class PauliSynthesis:
    def __new__(
        cls,
        model_info: _ModelInfo,
        act_gates: _ActGates,
        valid_perms: _Perms,
        act_perms: _Perms,
        models_path: str,
    ) -> PauliSynthesis: ...
    def synthesize(
        self, model_id: str, clifford_tableau: bytes | bytearray | Sequence[SupportsIndex], rotations: Sequence[str]
    ) -> list[_Gate]: ...
    def run(
        self,
        model_id: str,
        num_runs: SupportsIndex,
        tableau: bytes | bytearray | Sequence[SupportsIndex],
        rotations: Sequence[str],
    ) -> list[_Gate]: ...

__all__ = ["CircuitRouting", "CliffordSynthesis", "PermutationSynthesis", "LinearFunctionSynthesis", "PauliSynthesis"]
