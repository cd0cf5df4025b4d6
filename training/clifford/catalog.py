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


def dumps(catalog):
    """Indented JSON with every innermost list (a perm, a gate) on one line."""
    def flat(v):
        return not isinstance(v, (dict, list)) or (
            isinstance(v, list) and all(not isinstance(x, (dict, list)) or
                                        (isinstance(x, list) and all(
                                            not isinstance(y, (dict, list)) for y in x))
                                        for x in v) and
            not any(isinstance(x, list) and len(x) > 2 and isinstance(x[0], int) for x in v))

    def one_line_dict(v):
        return isinstance(v, dict) and all(
            not isinstance(x, (dict, list)) or
            (isinstance(x, list) and all(not isinstance(y, (dict, list)) for y in x))
            for x in v.values()) and len(json.dumps(v)) < 110

    def dump(v, ind):
        pad = "  " * ind
        if flat(v) or one_line_dict(v):
            return json.dumps(v, separators=(", ", ": "))
        if isinstance(v, dict):
            items = [f"{pad}  {json.dumps(k)}: {dump(x, ind + 1)}" for k, x in v.items()]
            return "{\n" + ",\n".join(items) + "\n" + pad + "}"
        items = [f"{pad}  {dump(x, ind + 1)}" for x in v]
        return "[\n" + ",\n".join(items) + "\n" + pad + "]"

    return dump(catalog, 0) + "\n"


def load():
    if os.path.exists(CATALOG):
        with open(CATALOG) as f:
            return json.load(f)
    return {}


def save(catalog):
    with open(CATALOG, "w") as f:
        f.write(dumps(catalog))


def set_figures(name, service, figures, trained):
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
    save(catalog)


if __name__ == "__main__":
    cat = load()
    before = dumps(cat) if cat else ""
    after = dumps(build(cat))
    if "--check" in sys.argv:
        sys.exit(0 if before == after else 1)
    save(cat)
    print("wrote", CATALOG)
