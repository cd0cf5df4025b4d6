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


def _dump(value, indent: int = 0, column: int = 0, width: int = 120) -> str:
    """JSON with every value on one line when it fits in `width` columns (it starts at
    `column`), else expanded one level deeper than `indent`."""
    inline = json.dumps(value, separators=(", ", ": "))
    if column + len(inline) <= width or not isinstance(value, (dict, list)) or not value:
        return inline
    pad = " " * (indent + 2)
    if isinstance(value, dict):
        items = [f"{pad}{json.dumps(k)}: " + _dump(v, indent + 2, indent + 4 + len(json.dumps(k)), width)
                 for k, v in value.items()]
        return "{\n" + ",\n".join(items) + "\n" + " " * indent + "}"
    items = [pad + _dump(v, indent + 2, indent + 2, width) for v in value]
    return "[\n" + ",\n".join(items) + "\n" + " " * indent + "]"


def save(catalog: dict) -> None:
    tmp = CATALOG.with_suffix(".tmp")
    tmp.write_text(_dump(catalog) + "\n")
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
