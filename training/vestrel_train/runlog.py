"""Progress lines to stdout and to a log file; json checkpoints of small records."""
from __future__ import annotations

import json
import sys
import time
from pathlib import Path


class RunLog:
    def __init__(self, path: Path):
        path.parent.mkdir(parents=True, exist_ok=True)
        self.file = open(path, "a", buffering=1)
        self.start = time.time()

    def __call__(self, text: str) -> None:
        line = f"[{time.strftime('%H:%M:%S')} +{time.time() - self.start:7.0f}s] {text}"
        print(line, flush=True)
        self.file.write(line + "\n")


def read_json(path: Path, default=None):
    return json.loads(path.read_text()) if path.exists() else default


def write_json(path: Path, value) -> None:
    path.parent.mkdir(parents=True, exist_ok=True)
    tmp = path.with_suffix(".tmp")
    tmp.write_text(json.dumps(value, indent=1, sort_keys=True) + "\n")
    tmp.replace(path)


if __name__ == "__main__":
    sys.exit(0)
