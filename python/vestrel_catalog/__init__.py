"""The model catalogue of vestrel_native: which trained models the module embeds, and the
constructor arguments each synthesis service needs to use them.

    import vestrel_native as vn
    import vestrel_catalog as vc

    perm = vn.PermutationSynthesis(**vc.permutation_args())
    swaps = perm.run("permutation_sb3_8qL_v1", 16, [3, 1, 2, 0, 4, 5, 6, 7])

    linear = vn.LinearFunctionSynthesis()
    model_id = vc.linear_function_model_id([(0, 2), (1, 2)])

The data is the catalogue file (catalog.json) shipped beside this module; in a source tree
it is models/catalog.json. Pure Python, standard library only.
"""
from __future__ import annotations

import hashlib
import json
from pathlib import Path

__all__ = ["load_catalog", "coupling_map_hash", "permutation_args", "clifford_args", "pauli_args",
           "linear_function_model_id", "linear_function_models", "evaluation"]

MODELS_PATHS = {"permutation": "/models/permutation-ai-models", "clifford": "/models/clifford-ai-models",
                "pauli": "/models/pauli-ai-models"}


def _default_path() -> Path:
    here = Path(__file__).resolve().parent
    for candidate in (here / "catalog.json", here.parents[1] / "models" / "catalog.json"):
        if candidate.is_file():
            return candidate
    raise FileNotFoundError("catalog.json not found beside vestrel_catalog or in the source tree's models/")


def load_catalog(path: str | Path | None = None) -> dict:
    """The whole catalogue: per service its directory and, per model file, its entry."""
    return json.loads(Path(path or _default_path()).read_text())


def coupling_map_hash(edges) -> str:
    """The "coupling_map_hash" of a model: sha256 (hex) of the JSON text, without spaces,
    of its undirected edges as [a, b] pairs with a < b in sorted order, e.g. "[[0,1],[1,2]]".
    It does not depend on edge order or direction."""
    canon = sorted([min(a, b), max(a, b)] for a, b in edges)
    return hashlib.sha256(json.dumps(canon, separators=(",", ":")).encode()).hexdigest()


def _described(catalog: dict, service: str, names, required) -> dict[str, dict]:
    """Entries (by model name) of the trained files that carry a description."""
    out = {}
    for file, entry in catalog[service]["files"].items():
        if not entry.get("trained") or not all(k in entry for k in required):
            continue
        name = entry["model_info"]["model_name"]
        if names is None or name in names:
            out[name] = entry
    if names is not None:
        missing = set(names) - set(out)
        if missing:
            raise KeyError(f"no trained {service} model named {sorted(missing)}")
    return out


def permutation_args(names=None, catalog: dict | None = None) -> dict:
    """Keyword arguments of PermutationSynthesis(model_info, cmap, valid_perms, models_path)
    for the trained permutation models (all of them, or those named)."""
    entries = _described(catalog or load_catalog(), "permutation", names, ("model_info", "coupling_map",
                                                                            "valid_perms"))
    return {"model_info": [dict(e["model_info"]) for e in entries.values()],
            "cmap": {k: [tuple(x) for x in e["coupling_map"]] for k, e in entries.items()},
            "valid_perms": {k: [list(p) for p in e["valid_perms"]] for k, e in entries.items()},
            "models_path": MODELS_PATHS["permutation"]}


def _gate_args(service: str, names, catalog) -> dict:
    entries = _described(catalog or load_catalog(), service, names, ("model_info", "act_gates", "valid_perms",
                                                                      "act_perms"))
    return {"model_info": [dict(e["model_info"]) for e in entries.values()],
            "act_gates": {k: [(g[0], list(g[1])) for g in e["act_gates"]] for k, e in entries.items()},
            "valid_perms": {k: [list(p) for p in e["valid_perms"]] for k, e in entries.items()},
            "act_perms": {k: [list(p) for p in e["act_perms"]] for k, e in entries.items()},
            "models_path": MODELS_PATHS[service]}


def clifford_args(names=None, catalog: dict | None = None) -> dict:
    """Keyword arguments of CliffordSynthesis for the trained Clifford models."""
    return _gate_args("clifford", names, catalog)


def pauli_args(names=None, catalog: dict | None = None) -> dict:
    """Keyword arguments of PauliSynthesis for the trained Pauli-network models."""
    return _gate_args("pauli", names, catalog)


def linear_function_models(catalog: dict | None = None) -> dict[int, dict]:
    """model_id -> entry of every linear-function model that carries its coupling map."""
    catalog = catalog or load_catalog()
    return {e["model_id"]: e for e in catalog["linear_function"]["files"].values() if "model_id" in e}


def linear_function_model_id(coupling_map, catalog: dict | None = None) -> int:
    """The model_id (for LinearFunctionSynthesis) whose tree has exactly these edges, in
    either direction; KeyError when no catalogue tree has them."""
    key = coupling_map_hash(coupling_map)
    for model_id, entry in sorted(linear_function_models(catalog).items()):
        if entry.get("coupling_map_hash") == key:
            return model_id
    raise KeyError(f"no linear-function model for coupling map {sorted(map(tuple, coupling_map))}")


def evaluation(service: str, file: str, catalog: dict | None = None) -> dict:
    """The figures a model reached on its held-out evaluation set (recorded as "evaluation"
    or, for the Clifford and Pauli-network models, "figures")."""
    entry = (catalog or load_catalog())[service]["files"][file]
    return entry.get("evaluation") or entry.get("figures") or {}
