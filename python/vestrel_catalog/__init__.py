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
           "linear_function_model_id", "linear_function_models", "evaluation", "figures", "made_by"]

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


# Older names of figures, kept in evaluation()'s result for callers written against them.
_ALIASES = {"linear_function": {"test_set": "held_out", "num_runs": "runs"},
            "permutation": {"test_set": "held_out", "num_runs": "runs"},
            "clifford": {"eval_instances": "instances", "eval_seed": "held_out_seed", "run10_mean_ms": "mean_ms"},
            "pauli": {"eval_instances": "instances", "eval_seed": "held_out_seed", "run10_mean_ms": "mean_ms"}}


def _entry(service: str, file: str | None, catalog: dict | None) -> dict:
    section = (catalog or load_catalog())[service]
    return section if file is None else section["files"][file]


def figures(service: str, file: str | None = None, catalog: dict | None = None) -> dict:
    """The "figures" record of a model as stored: the held-out set ("held_out", its
    "held_out_seed" and size "instances"), "runs", "success", "mean_cx", "mean_depth",
    "mean_ms" (null where the service does not measure it) and the service's other figures
    under "more". Empty for a model not measured yet. `file` is None for "routing"."""
    return dict(_entry(service, file, catalog).get("figures") or {})


def made_by(service: str, file: str | None = None, catalog: dict | None = None) -> dict:
    """The "made_by" record of a model: its recipe (a file under training/recipes/, where
    there is one) and the command that remakes it."""
    return dict(_entry(service, file, catalog).get("made_by") or {})


def evaluation(service: str, file: str, catalog: dict | None = None) -> dict:
    """The figures a model reached on its held-out evaluation set, as one flat dict: the
    fixed fields that were measured, the service's other figures, and their older names
    ("num_runs", "test_set", "eval_seed", ...)."""
    fig = figures(service, file, catalog)
    flat = {k: v for k, v in fig.items() if k != "more" and v is not None}
    flat.update(fig.get("more", {}))
    for old, new in _ALIASES.get(service, {}).items():
        if fig.get(new) is not None:
            flat[old] = fig[new]
    return flat
