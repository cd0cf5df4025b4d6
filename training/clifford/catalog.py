"""Writes the "clifford" and "pauli" sections of models/catalog.json from topology.py.

Each file entry keeps the keys other tools own ("qubits", "widths", "trained", "figures")
and gets the constructor arguments a caller needs: "model_info", "coupling_map",
"act_gates", "valid_perms", "act_perms".

    python3 training/clifford/catalog.py            # rewrite the two sections
    python3 training/clifford/catalog.py --check    # exit 1 when the file is stale
"""
from __future__ import annotations

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from clifford.topology import CLIFFORD_MODELS, PAULI_MODELS, PAULI_HORIZON  # noqa: E402
from vestrel_train import catalog as shared  # noqa: E402  (the one reader and writer)

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CATALOG = os.path.join(ROOT, "models", "catalog.json")
DIRECTORIES = {"clifford": "clifford-ai-models", "pauli": "pauli-ai-models"}


def entry(model, old):
    n = model.n
    if model.pauli:
        widths = [2 * n * (2 * n + PAULI_HORIZON), 512, 256, model.outputs()]
    else:
        widths = [16 * n * n, model.hidden[0], model.hidden[1], model.outputs()]
    info = {
        "model_name": model.name,
        "qubits": str(n),
        "topology": model.topology,
        "default_n_steps": str(model.default_n_steps),
    }
    if model.pauli:
        info["horizon"] = str(PAULI_HORIZON)
    e = {
        "qubits": n,
        "widths": widths,
        "trained": bool(old.get("trained", False)),
        "model_info": info,
        "coupling_map": [list(e) for e in model.edges],
        "act_gates": [[name, qs] for name, qs in model.gates()],
        "valid_perms": model.valid_perms(),
        "act_perms": model.act_perms(),
    }
    for key, value in old.items():  # figures, sha256 and whatever other tools keep here
        e.setdefault(key, value)
    return e


def build(catalog):
    for service, models in (("pauli", PAULI_MODELS), ("clifford", CLIFFORD_MODELS)):
        section = catalog.setdefault(service, {"directory": DIRECTORIES[service], "files": {}})
        section["directory"] = DIRECTORIES[service]
        old_files = section.get("files", {})
        section["files"] = {
            m.name + ".safetensors": entry(m, old_files.get(m.name + ".safetensors", {}))
            for m in models
        }
    return catalog


def load():
    return shared.load() if os.path.exists(CATALOG) else {}


def save(catalog):
    shared.save(catalog)


def held_out_text(service, n, count, seed):
    """The description of the held-out set of a Clifford or Pauli-network model."""
    if service == "clifford":
        return f"{count} uniformly random {n}-qubit Cliffords (clifford/tableau.py, seed {seed}), never used in training"
    return (f"{count} random {n}-qubit Pauli networks: a uniformly random Clifford and 4 to 24 random rotations "
            f"(pauli/train.py instances, seed {seed}), never used in training")


def record(service, n, fig):
    """The catalogue's figures record of an evaluator's figures (evaluate.py's "eval_*" names)."""
    fixed = ("eval_instances", "eval_seed", "runs", "success", "mean_cx", "mean_depth", "run10_mean_ms")
    more = {k: v for k, v in fig.items() if k not in fixed}
    return shared.figures(held_out=held_out_text(service, n, fig["eval_instances"], fig["eval_seed"]),
                          held_out_seed=fig["eval_seed"], instances=fig["eval_instances"], runs=fig["runs"],
                          success=fig["success"], mean_cx=fig["mean_cx"], mean_depth=fig["mean_depth"],
                          mean_ms=fig.get("run10_mean_ms"), **more)


def set_figures(name, service, figures, trained):
    """Records a figures record (see record) and, for a trained file, its sha256 and made_by."""
    catalog = load()
    build(catalog)
    e = catalog[service]["files"][name + ".safetensors"]
    e["figures"] = figures
    e["trained"] = trained
    shipped = os.path.join(ROOT, "models", catalog[service]["directory"], name + ".safetensors")
    if trained and os.path.exists(shipped):
        import hashlib
        with open(shipped, "rb") as f:
            e["sha256"] = hashlib.sha256(f.read()).hexdigest()
        e["made_by"] = shared.made_by(name + ".safetensors")
    save(catalog)


if __name__ == "__main__":
    cat = load()
    before = shared.dumps(cat) if cat else ""
    after = shared.dumps(build(cat))
    if "--check" in sys.argv:
        sys.exit(0 if before == after else 1)
    save(cat)
    print("wrote", CATALOG)
