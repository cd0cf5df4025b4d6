"""Random directions around a weight file, for subspace.py.

    python3 training/clifford/random_directions.py --base FILE --out DIR [--count 16] \
        [--scale 0.03] [--norms-from OTHER] [--seed 7]

Writes DIR/r0.safetensors ... : each is base - noise, the noise Gaussian in every tensor and
scaled to --scale times that tensor's norm (with --norms-from, --scale times the norm of that
tensor's change base - OTHER, to compare with a DAgger round's direction), so subspace.py's direction base - F is the noise
itself and a coefficient of 1 moves each tensor by --scale of its size. The directions that
DAgger rounds give all point where the teacher's labels lead, and on 9qH4 they traded CX for
work almost one for one; unbiased directions have a part that shortens the circuits without
lengthening the calls.
"""
from __future__ import annotations

import argparse
import os

import torch


def random_others(base, count, scale, seed, norms_from=None):
    """`count` dicts of tensors, base - noise, the noise of norm scale * |tensor| per tensor
    (scale * |tensor - norms_from's| with norms_from)."""
    size = {k: float((w.double() if norms_from is None else w.double() - norms_from[k].double()).norm())
            for k, w in base.items()}
    gen = torch.Generator().manual_seed(seed)
    out = []
    for _ in range(count):
        f = {}
        for k, w in base.items():
            z = torch.randn(w.shape, generator=gen, dtype=torch.float64)
            d = size[k] * scale
            f[k] = (w.double() - z * d / max(float(z.norm()), 1e-30)).float().contiguous()
        out.append(f)
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--base", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--count", type=int, default=16)
    ap.add_argument("--scale", type=float, default=0.03)
    ap.add_argument("--norms-from", default=None)
    ap.add_argument("--seed", type=int, default=7)
    args = ap.parse_args()
    from safetensors.torch import load_file, save_file
    os.makedirs(args.out, exist_ok=True)
    base = load_file(args.base)
    ref = None if args.norms_from is None else load_file(args.norms_from)
    if ref is not None and any(k not in ref or ref[k].shape != w.shape for k, w in base.items()):
        raise SystemExit(f"{args.norms_from} is not the same network as {args.base}")
    for i, f in enumerate(random_others(base, args.count, args.scale, args.seed, ref)):
        save_file(f, os.path.join(args.out, f"r{i}.safetensors"))


if __name__ == "__main__":
    main()
