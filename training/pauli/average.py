"""Average the weights of several checkpoints of one model (the last DAgger rounds): each
round's policy makes its own rare loops, and the average of neighbouring rounds makes fewer.

    python3 training/pauli/average.py OUT.safetensors A.safetensors B.safetensors [...]
"""
from __future__ import annotations

import sys


def main():
    from safetensors.torch import load_file, save_file
    if len(sys.argv) < 4:
        print(__doc__)
        return 2
    parts = [load_file(p) for p in sys.argv[2:]]
    names = set(parts[0])
    if any(set(p) != names or any(p[k].shape != parts[0][k].shape for k in names) for p in parts):
        print("the files do not have the same tensors")
        return 1
    save_file({k: (sum(p[k] for p in parts) / len(parts)).contiguous() for k in sorted(names)},
              sys.argv[1])
    return 0


if __name__ == "__main__":
    sys.exit(main())
