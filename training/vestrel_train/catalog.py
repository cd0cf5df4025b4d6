"""Reading and writing models/catalog.json: per service a directory and per file its entry.

Every tool that changes the catalogue goes through `save` (one layout, written to a
temporary file and moved into place, so a reader never sees half a file) and records
figures through `figures` (one schema for every service):

    "figures": {"held_out": text, "held_out_seed": int or null, "instances": int,
                "runs": int, "success": float, "mean_cx": float, "mean_depth": float,
                "mean_ms": float, "more": {service-specific figures: peers, ratios, ...}}
    "made_by": {"recipe": "training/recipes/<file stem>.json", "command": text}

A fixed field that a service does not measure is null (the routing table has no success
rate; the linear-function measurement counts no depth). For permutations "mean_cx" counts a
SWAP as 3 CX and "mean_depth" is the SWAP depth.
"""
from __future__ import annotations

import hashlib
import json
import os
import tempfile
from pathlib import Path

from .tools import REPO

CATALOG = REPO / "models" / "catalog.json"
FIXED = ("held_out", "held_out_seed", "instances", "runs", "success", "mean_cx", "mean_depth", "mean_ms")


def load(path: Path | None = None) -> dict:
    return json.loads(Path(path or CATALOG).read_text())


def dumps(catalog: dict) -> str:
    """Indented JSON with every innermost list (a permutation, a gate) on one line."""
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


def check(catalog: dict) -> None:
    """Raises ValueError where an entry's figures or made_by record leave the schema."""
    def entries():
        for service, section in catalog.items():
            if "files" in section:
                for file, entry in section["files"].items():
                    yield f"{service}/{file}", entry
            else:
                yield service, section
    for where, entry in entries():
        if "evaluation" in entry:
            raise ValueError(f"{where}: an 'evaluation' record; figures belong in 'figures'")
        fig = entry.get("figures")
        if fig is not None:
            missing = [k for k in FIXED if k not in fig]
            extra = sorted(set(fig) - set(FIXED) - {"more"})
            if missing or extra:
                raise ValueError(f"{where}: figures lack {missing} / have unknown fields {extra}")
        made = entry.get("made_by")
        if made is not None and not (isinstance(made, dict) and "command" in made):
            raise ValueError(f"{where}: made_by must be a record with a 'command'")


def save(catalog: dict, path: Path | None = None) -> None:
    """Checks the schema and replaces the file atomically (temporary file, then rename)."""
    check(catalog)
    path = Path(path or CATALOG)
    fd, tmp = tempfile.mkstemp(prefix=".catalog.", suffix=".tmp", dir=path.parent)
    try:
        with os.fdopen(fd, "w") as f:
            f.write(dumps(catalog))
            f.flush()
            os.fsync(f.fileno())
        os.replace(tmp, path)
    except BaseException:
        if os.path.exists(tmp):
            os.unlink(tmp)
        raise


def figures(*, held_out: str, held_out_seed: int | None, instances: int | None, runs: int | None,
            success: float | None, mean_cx: float | None, mean_depth: float | None = None,
            mean_ms: float | None = None, **more) -> dict:
    """A figures record: the fixed fields, then every other figure under "more"."""
    fig = {"held_out": held_out, "held_out_seed": held_out_seed, "instances": instances, "runs": runs,
           "success": success, "mean_cx": mean_cx, "mean_depth": mean_depth, "mean_ms": mean_ms}
    if more:
        fig["more"] = more
    return fig


def made_by(file: str) -> dict:
    """The made_by record of a model file: its recipe and the command that replays it."""
    stem = file.removesuffix(".safetensors")
    return {"recipe": f"training/recipes/{stem}.json",
            "command": f"python3 training/make.py {file} --out training/runs/make/{stem}"}


def model_path(service: str, file: str, catalog: dict | None = None) -> Path:
    catalog = catalog or load()
    return REPO / "models" / catalog[service]["directory"] / file


def sha256(path: Path) -> str:
    return hashlib.sha256(Path(path).read_bytes()).hexdigest()


def coupling_map_hash(edges) -> str:
    """sha256 (hex) of the JSON text of the undirected edges as sorted [a, b] pairs with
    a < b, written without spaces: e.g. "[[0,1],[1,2]]"."""
    canon = sorted([min(a, b), max(a, b)] for a, b in edges)
    return hashlib.sha256(json.dumps(canon, separators=(",", ":")).encode()).hexdigest()


def update(service: str, file: str, fields: dict, trained_file: Path | None = None) -> None:
    """Merges `fields` into the entry; with `trained_file` (already under models/) marks it
    trained, records its sha256 and its made_by record."""
    catalog = load()
    entry = catalog[service]["files"][file]
    entry.update(fields)
    if trained_file is not None:
        entry["trained"] = True
        entry["sha256"] = sha256(trained_file)
        entry.setdefault("made_by", made_by(file))
    save(catalog)
