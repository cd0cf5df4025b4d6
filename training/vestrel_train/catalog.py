"""Reading and updating models/catalog.json: per service a directory and per file its
entry. The training tools add to an entry the model description, its coupling map or
actions, symmetries and evaluation figures, and mark it trained with the file's sha256."""
from __future__ import annotations

import hashlib
import json
from pathlib import Path

from .tools import REPO

CATALOG = REPO / "models" / "catalog.json"


def load() -> dict:
    return json.loads(CATALOG.read_text())


def save(catalog: dict) -> None:
    # One layout for the whole file, whichever tool writes it: the Clifford tools' writer.
    import sys

    sys.path.insert(0, str(REPO / "training"))
    from clifford.catalog import dumps

    tmp = CATALOG.with_suffix(".tmp")
    tmp.write_text(dumps(catalog))
    tmp.replace(CATALOG)


def model_path(service: str, file: str, catalog: dict | None = None) -> Path:
    catalog = catalog or load()
    return REPO / "models" / catalog[service]["directory"] / file


def sha256(path: Path) -> str:
    return hashlib.sha256(path.read_bytes()).hexdigest()


def coupling_map_hash(edges) -> str:
    """sha256 (hex) of the JSON text of the undirected edges as sorted [a, b] pairs with
    a < b, written without spaces: e.g. "[[0,1],[1,2]]"."""
    canon = sorted([min(a, b), max(a, b)] for a, b in edges)
    return hashlib.sha256(json.dumps(canon, separators=(",", ":")).encode()).hexdigest()


def update(service: str, file: str, fields: dict, trained_file: Path | None = None) -> None:
    """Merges `fields` into the entry; with `trained_file` (already under models/) marks it
    trained and records its sha256."""
    catalog = load()
    entry = catalog[service]["files"][file]
    entry.update(fields)
    if trained_file is not None:
        entry["trained"] = True
        entry["sha256"] = sha256(trained_file)
    save(catalog)
