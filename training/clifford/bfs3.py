"""Exact distances over the 3-qubit symplectic group (1,451,520 tableaux) on a coupling graph.

The cost of a circuit is (CX count, one-qubit gate count), compared lexicographically. The
distance of a tableau is the cost of the cheapest circuit of the model's action gates that,
applied on the columns, reduces it to the identity. Gates can act on both sides in a
rollout, but a two-sided solution is a one-sided circuit of the same cost, so this one table
is the exact teacher for either view.

    python3 training/clifford/bfs3.py OUT.npz   # codes (sorted), cx, g1
"""
from __future__ import annotations

import os
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from clifford import tableau as tb  # noqa: E402

GROUP_ORDER_3Q = 1451520


def neighbours(codes, op, n=3):
    t = tb.decode(codes, n)
    tb.apply_on_columns(t, op)
    return tb.encode36(t)


def distances(n, gates):
    one_q = [g for g in gates if g[0] != "cx"]
    two_q = [g for g in gates if g[0] == "cx"]
    start = tb.encode36(tb.identity(n)[None])
    seen_codes = [start]
    seen_cx = [np.zeros(1, np.int32)]
    seen_g1 = [np.zeros(1, np.int32)]
    seen_sorted = start.copy()
    seeds = {0: start}  # g1 value -> codes entering this CX level with that one-qubit count
    cx = 0
    while seeds:
        # Dijkstra over one-qubit moves within this CX level, by increasing g1.
        level_codes, level_g1 = [], []
        g = min(seeds)
        pending = dict(seeds)
        while pending:
            if g not in pending:
                g += 1
                continue
            cur = np.unique(pending.pop(g))
            if cx > 0 or g > 0:
                cur = cur[~np.isin(cur, seen_sorted, assume_unique=False)]
            if len(cur):
                if not (cx == 0 and g == 0):
                    seen_codes.append(cur)
                    seen_cx.append(np.full(len(cur), cx, np.int32))
                    seen_g1.append(np.full(len(cur), g, np.int32))
                    seen_sorted = np.union1d(seen_sorted, cur)
                level_codes.append(cur)
                level_g1.append(np.full(len(cur), g, np.int32))
                nxt = np.concatenate([neighbours(cur, op, n) for op in one_q])
                nxt = np.unique(nxt)
                nxt = nxt[~np.isin(nxt, seen_sorted)]
                if len(nxt):
                    pending[g + 1] = np.concatenate([pending.get(g + 1, nxt[:0]), nxt])
            g += 1
        codes = np.concatenate(level_codes)
        g1 = np.concatenate(level_g1)
        # CX moves seed the next level, keeping the smallest g1 per code.
        cand = np.concatenate([neighbours(codes, op, n) for op in two_q])
        cand_g1 = np.tile(g1, len(two_q))
        keep = ~np.isin(cand, seen_sorted)
        cand, cand_g1 = cand[keep], cand_g1[keep]
        seeds = {}
        if len(cand):
            order = np.lexsort((cand_g1, cand))
            cand, cand_g1 = cand[order], cand_g1[order]
            first = np.ones(len(cand), bool)
            first[1:] = cand[1:] != cand[:-1]
            cand, cand_g1 = cand[first], cand_g1[first]
            for v in np.unique(cand_g1):
                seeds[int(v)] = cand[cand_g1 == v]
        cx += 1
        print(f"cx level {cx - 1}: {len(codes)} tableaux; total {len(seen_sorted)}", flush=True)
    codes = np.concatenate(seen_codes)
    cxs = np.concatenate(seen_cx)
    g1s = np.concatenate(seen_g1)
    order = np.argsort(codes)
    return codes[order], cxs[order], g1s[order]


class ExactTable:
    """Lookup of (cx, g1) distances for encoded 3-qubit tableaux."""

    def __init__(self, path):
        d = np.load(path)
        self.codes, self.cx, self.g1 = d["codes"], d["cx"], d["g1"]

    def lookup(self, codes):
        idx = np.searchsorted(self.codes, codes)
        idx = np.minimum(idx, len(self.codes) - 1)
        if not np.all(self.codes[idx] == codes):
            raise KeyError("tableau not in the table (not symplectic?)")
        return self.cx[idx], self.g1[idx]

    def optimal_actions(self, t, gates):
        """Boolean (batch, len(gates)): gate a on the columns starts an optimal circuit."""
        codes = tb.encode36(t)
        cx0, g0 = self.lookup(codes)
        out = np.zeros((len(codes), len(gates)), bool)
        for a, op in enumerate(gates):
            c2, g2 = self.lookup(neighbours(codes, op))
            if op[0] == "cx":
                out[:, a] = (c2 + 1 == cx0) & (g2 == g0)
            else:
                out[:, a] = (c2 == cx0) & (g2 + 1 == g0)
        return out


if __name__ == "__main__":
    import argparse

    from clifford.topology import BY_NAME
    ap = argparse.ArgumentParser(description="exact distances over the 3-qubit tableaux")
    ap.add_argument("out", help="the .npz table to write")
    ap.add_argument("--model", default="mc_ft_3qL_v2", help="a 3-qubit model: its action gates")
    args = ap.parse_args()
    model = BY_NAME[args.model]
    if model.n != 3:
        ap.error(f"{args.model} is not a 3-qubit model")
    t0 = time.time()
    codes, cx, g1 = distances(3, model.gates())
    assert len(codes) == GROUP_ORDER_3Q, len(codes)
    np.savez_compressed(args.out, codes=codes, cx=cx, g1=g1)
    print(f"{len(codes)} tableaux in {time.time() - t0:.1f}s; mean CX {cx.mean():.4f}; "
          f"max CX {cx.max()}")
