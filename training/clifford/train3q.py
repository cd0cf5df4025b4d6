"""Behaviour cloning of the 3-qubit line model on the exact teacher.

Every non-identity tableau of the group is a sample; its target is the set of actions that
start an optimal circuit (by CX count, then one-qubit gate count). The group is closed under
the symmetries and under inversion, so every view the rollout can show is in the data.

    python3 training/clifford/train3q.py --table training/runs/bfs3.npz \
        --out training/runs/mc_ft_3qL_v2 [--epochs 6] [--seed 1]
Checkpoints go to OUT/ckpt.pt after every epoch; a rerun resumes from there.
"""
from __future__ import annotations

import argparse
import os
import sys
import time

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from checkpoint import save_checkpoint  # noqa: E402
from clifford import tableau as tb  # noqa: E402
from clifford.bfs3 import ExactTable  # noqa: E402
from clifford.net import clifford_input, clifford_net, save  # noqa: E402
from clifford.topology import BY_NAME  # noqa: E402


def set_loss(logits, mask):
    """-log of the probability mass on the target set."""
    neg = torch.finfo(logits.dtype).min
    return (torch.logsumexp(logits, 1) - torch.logsumexp(logits.masked_fill(~mask, neg), 1)).mean()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--table", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--model", default="mc_ft_3qL_v2")
    ap.add_argument("--epochs", type=int, default=6)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--batch", type=int, default=512)
    args = ap.parse_args()
    torch.set_num_threads(1)
    torch.manual_seed(args.seed)
    os.makedirs(args.out, exist_ok=True)
    model = BY_NAME[args.model]
    gates = model.gates()
    table = ExactTable(args.table)
    data_path = os.path.join(args.out, "data.npz")
    if os.path.exists(data_path):
        d = np.load(data_path)
        cells, masks = d["cells"], d["masks"]
    else:
        codes = table.codes[table.cx + table.g1 > 0]
        cells = tb.decode(codes, 3)
        masks = np.concatenate([table.optimal_actions(cells[i:i + 200000], gates)
                                for i in range(0, len(cells), 200000)])
        masks = np.concatenate([masks, np.zeros((len(masks), 1), bool)], axis=1)
        np.savez(data_path, cells=cells, masks=masks)
    assert masks.any(axis=1).all()
    print(f"{len(cells)} samples; mean optimal actions {masks.sum(1).mean():.2f}", flush=True)

    net = clifford_net(3, model.hidden, model.outputs())
    opt = torch.optim.Adam(net.parameters(), lr=1e-3)
    ckpt = os.path.join(args.out, "ckpt.pt")
    epoch0 = 0
    if os.path.exists(ckpt):
        st = torch.load(ckpt)
        net.load_state_dict(st["net"])
        opt.load_state_dict(st["opt"])
        epoch0 = st["epoch"]
    X = torch.from_numpy(cells)
    M = torch.from_numpy(masks)
    gen = torch.Generator().manual_seed(args.seed)
    for epoch in range(epoch0, args.epochs):
        lr = 1e-3 * (0.5 ** max(0, epoch - 2))
        for g in opt.param_groups:
            g["lr"] = lr
        perm = torch.randperm(len(X), generator=gen)
        t0, tot, hit, cnt = time.time(), 0.0, 0, 0
        for i in range(0, len(X), args.batch):
            idx = perm[i:i + args.batch]
            logits = net(clifford_input(X[idx]))
            loss = set_loss(logits, M[idx])
            opt.zero_grad()
            loss.backward()
            opt.step()
            tot += loss.item() * len(idx)
            hit += M[idx].gather(1, logits.argmax(1, keepdim=True)).sum().item()
            cnt += len(idx)
        print(f"epoch {epoch} lr {lr:g} loss {tot / cnt:.4f} acc {hit / cnt:.4f} "
              f"{time.time() - t0:.0f}s", flush=True)
        save_checkpoint({"net": net.state_dict(), "opt": opt.state_dict(), "epoch": epoch + 1},
                        ckpt)
        save(net, os.path.join(args.out, model.name + ".safetensors"))
    # Full-table accuracy of the final net (argmax among the optimal actions).
    with torch.no_grad():
        wrong = 0
        for i in range(0, len(X), 65536):
            a = net(clifford_input(X[i:i + 65536])).argmax(1, keepdim=True)
            wrong += (~M[i:i + 65536].gather(1, a)).sum().item()
    print(f"states with a non-optimal choice: {wrong} of {len(X)}", flush=True)


if __name__ == "__main__":
    main()
