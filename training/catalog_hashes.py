"""Writes the sha256 of every trained model file into models/catalog.json, so the build
and the tests can tell that what is embedded is what was trained and measured.

    python3 training/catalog_hashes.py
"""
import hashlib
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "training"))
from vestrel_train import catalog as writer  # noqa: E402  (the one catalogue writer)


def main() -> None:
    catalog = writer.load()
    changed = 0
    for service in catalog.values():
        if not isinstance(service, dict) or "files" not in service:
            continue
        for name, entry in service["files"].items():
            if not entry.get("trained"):
                continue
            digest = hashlib.sha256((ROOT / "models" / service["directory"] / name).read_bytes()).hexdigest()
            if entry.get("sha256") != digest:
                entry["sha256"] = digest
                changed += 1
    if changed:
        writer.save(catalog)
    print(f"{changed} hash(es) written")


if __name__ == "__main__":
    main()
