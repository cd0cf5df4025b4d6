"""Average the weights of several checkpoints of one model (the last DAgger rounds): each
round's policy makes its own rare loops, and the average of neighbouring rounds makes fewer.

    python3 training/pauli/average.py OUT.safetensors A.safetensors B.safetensors [...]
"""
from __future__ import annotations

import sys


def main():
    import argparse

    from safetensors.torch import load_file, save_file
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("out")
    ap.add_argument("inputs", nargs="+", help="two or more weight files of one model")
    args = ap.parse_args()
    if len(args.inputs) < 2:
        ap.error("averaging needs two or more files")
    parts = [load_file(p) for p in args.inputs]
    names = set(parts[0])
    if any(set(p) != names or any(p[k].shape != parts[0][k].shape for k in names) for p in parts):
        print("the files do not have the same tensors")
        return 1
    save_file({k: (sum(p[k] for p in parts) / len(parts)).contiguous() for k in sorted(names)}, args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
