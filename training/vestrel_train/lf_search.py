"""Teachers for linear functions beyond exact search: the C++ beam search (lf_beam), and
the best of many rollouts of the real synthesis code with the current weights, loops cut out."""
from __future__ import annotations

import functools
import subprocess

import numpy as np

from . import gf2, linear_catalog
from .tools import tool


@functools.lru_cache(maxsize=None)
def tree_automorphisms(model_id: int) -> tuple[tuple[int, ...], ...]:
    from .graphs import automorphisms

    return tuple(map(tuple, automorphisms(linear_catalog.qubits(model_id), linear_catalog.edges(model_id))))


def slot_of(model_id: int) -> dict[tuple[int, int], int]:
    return {a: k for k, a in enumerate(linear_catalog.actions(model_id))}


def beam_solve(model_id: int, rows: np.ndarray, width: int, inv_weight: int = 1) -> list[np.ndarray]:
    """Action-slot sequences found by beam search, one per matrix."""
    n = linear_catalog.qubits(model_id)
    edges = ",".join(f"{a}-{b}" for a, b in linear_catalog.edges(model_id))
    text = "".join(" ".join(map(str, r)) + "\n" for r in rows)
    out = subprocess.run([tool("lf_beam"), str(n), edges, str(width), str(inv_weight)], input=text,
                         capture_output=True, text=True, check=True).stdout.splitlines()
    slots = slot_of(model_id)
    seqs = []
    for line in out:
        v = list(map(int, line.split()))
        seqs.append(np.array([slots[(v[k], v[k + 1])] for k in range(0, len(v), 2)], dtype=np.int64))
    assert len(seqs) == len(rows)
    return seqs


def path_states(model_id: int, start: np.ndarray, seq: np.ndarray) -> np.ndarray:
    """The states before each action of `seq` applied from `start` ([len(seq), n])."""
    acts = linear_catalog.actions(model_id)
    cur = start.copy()
    out = np.empty((len(seq), len(start)), dtype=np.int64)
    for k, a in enumerate(seq):
        out[k] = cur
        c, t = acts[a]
        cur[t] ^= cur[c]
    return out


def solves(model_id: int, start: np.ndarray, seq: np.ndarray) -> bool:
    acts = linear_catalog.actions(model_id)
    cur = start.copy()
    for a in seq:
        c, t = acts[a]
        cur[t] ^= cur[c]
    return bool((cur == gf2.identity_rows(len(start))).all())


def cut_loops(states: np.ndarray, seq: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """Removes every stretch of a path that returns to a state seen before."""
    first: dict[bytes, int] = {}
    keep_s, keep_a = [], []
    for s, a in zip(states, seq):
        k = s.tobytes()
        if k in first:
            del keep_s[first[k]:], keep_a[first[k]:]
            for kk in [kk for kk, i in first.items() if i >= first[k]]:
                del first[kk]
        first[k] = len(keep_s)
        keep_s.append(s)
        keep_a.append(a)
    if not keep_s:
        return states[:0], seq[:0]
    return np.stack(keep_s), np.array(keep_a, dtype=np.int64)


def symmetric_bases(model_id: int, start: np.ndarray, seq: np.ndarray) -> list[tuple[np.ndarray, np.ndarray]]:
    """With E_k..E_1 M = I: M^-1 is solved by the reversed sequence, M^-T by the sequence
    with control and target exchanged, M^T by both. Returns these four (matrix, sequence)."""
    n = linear_catalog.qubits(model_id)
    acts = linear_catalog.actions(model_id)
    slot = slot_of(model_id)
    swap = np.array([slot[(t, c)] for c, t in acts], dtype=np.int64)
    m = start[None, :]
    inv = gf2.inverse(m, n)
    return [(m[0], seq), (inv[0], seq[::-1].copy()), (gf2.transpose(inv, n)[0], swap[seq]),
            (gf2.transpose(m, n)[0], swap[seq[::-1]])]


@functools.lru_cache(maxsize=None)
def relabellings(model_id: int) -> tuple[tuple[tuple[int, ...], np.ndarray], ...]:
    """Per automorphism p of the tree: (p, the action slot that slot k becomes under p)."""
    acts = linear_catalog.actions(model_id)
    slot = slot_of(model_id)
    return tuple((p, np.array([slot[(p[c], p[t])] for c, t in acts], dtype=np.int64))
                 for p in tree_automorphisms(model_id))


def symmetric_copies(model_id: int, start: np.ndarray, seq: np.ndarray) -> list[tuple[np.ndarray, np.ndarray]]:
    """Solutions of equal length for related matrices: the four of `symmetric_bases`, and
    P M P^-1 with the relabelled sequence for every automorphism P of the tree."""
    n = linear_catalog.qubits(model_id)
    out = []
    for p, relabel_slot in relabellings(model_id):
        for s, q in symmetric_bases(model_id, start, seq):
            out.append((gf2.relabel(s[None, :], n, p)[0], relabel_slot[q]))
    return out


def real_best(net, model_id: int, rows: np.ndarray, runs: int, seed: int, work_dir,
              logit_scale: float = 1.0) -> list[np.ndarray | None]:
    """Per matrix, the result of the real service's run(runs) (lf_eval, the weights of
    `net` written to a file), with loops cut out; None when it failed."""
    from .lf_real import run_real
    from .policy import save_weights

    path = str(work_dir / "rollout_weights.safetensors")
    save_weights(net, path, logit_scale=logit_scale)
    counts, seqs = run_real(model_id, path, rows, runs, seed=seed, paths=True)
    slots = slot_of(model_id)
    out: list[np.ndarray | None] = []
    for start, count, seq in zip(rows, counts, seqs):
        if count < 0:
            out.append(None)
            continue
        q = np.array([slots[a] for a in seq], dtype=np.int64)
        out.append(cut_loops(path_states(model_id, start, q), q)[1])
    return out
