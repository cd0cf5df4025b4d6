"""Qiskit transpiler plugins and passes around `vestrel_native`.

Stage plugins (found by Qiskit by name): layout and routing `vestrel`, optimization `vestrel`,
and the high-level-synthesis plugins `clifford.vestrel`, `linear_function.vestrel`,
`permutation.vestrel` and `PauliEvolution.vestrel`. The passes are importable as classes;
submodules load on first use, so a missing optional part never breaks `import vestrel_qiskit`.
"""
from __future__ import annotations

import importlib

_EXPORTS = {
    "VestrelLayout": "layout",
    "VestrelLayoutPlugin": "layout",
    "VestrelRouting": "routing",
    "VestrelRoutingPlugin": "routing",
    "transpile_batch": "batch",
    "VestrelResynthesis": "optimization",
    "VestrelOptimizationPlugin": "optimization",
    "CliffordSynthesisPlugin": "synthesis",
    "LinearFunctionSynthesisPlugin": "synthesis",
    "PermutationSynthesisPlugin": "synthesis",
    "PauliEvolutionSynthesisPlugin": "synthesis",
}

__all__ = sorted(_EXPORTS)


def __getattr__(name):
    module = _EXPORTS.get(name)
    if module is None:
        raise AttributeError(f"module 'vestrel_qiskit' has no attribute {name!r}")
    value = getattr(importlib.import_module(f".{module}", __name__), name)
    globals()[name] = value
    return value


def __dir__():
    return sorted(set(globals()) | set(_EXPORTS))
