"""Average the weights of several policy files of one model (e.g. consecutive DAgger rounds).

    python3 training/clifford/average.py OUT.safetensors A.safetensors B.safetensors ...

(also for Pauli-network files: pauli/average.py is this command.)

Consecutive rounds at a high step size oscillate; their mean is sometimes both more reliable and
shorter than any one of them (9qY2, 9qY), more often a little longer than the best single round.
The result is an ordinary weight file: measure it like any other (choose_round.py does).
"""
from __future__ import annotations


def average(paths, out):
    from safetensors.torch import load_file, save_file
    files = [load_file(p) for p in paths]
    keys = set(files[0])
    for p, f in zip(paths, files):
        if set(f) != keys or any(f[k].shape != files[0][k].shape for k in keys):
            raise SystemExit(f"{p}: not the same network as {paths[0]}")
    mean = {k: (sum(f[k].double() for f in files) / len(files)).float().contiguous()
            for k in files[0]}
    save_file(mean, out)


def main():
    import argparse
    ap = argparse.ArgumentParser(description="the element-wise mean of weight files of one network")
    ap.add_argument("out")
    ap.add_argument("files", nargs="+")
    args = ap.parse_args()
    average(args.files, args.out)


if __name__ == "__main__":
    main()
