"""The training toolkit's own conventions: GF(2) helpers, the symmetries used for data
augmentation, loop cutting, and the permutation teacher. Run: python3 -m pytest training/tests"""
import sys
from pathlib import Path

import numpy as np
import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
import torch  # noqa: E402  (a test requirement: a missing torch must fail, not skip)

from vestrel_train import gf2, linear_catalog  # noqa: E402
from vestrel_train.lf_search import cut_loops, path_states, solves, symmetric_copies  # noqa: E402
from vestrel_train.perm_env import PermEnv, PermPolicy  # noqa: E402
from vestrel_train.perm_topologies import MODELS  # noqa: E402
from vestrel_train.perm_train import valid_perms  # noqa: E402

SEED = 20240611


def random_solution(rng, model_id, length):
    """A matrix and a sequence that reduces it: apply the sequence backwards to the identity."""
    n = linear_catalog.qubits(model_id)
    acts = linear_catalog.actions(model_id)
    seq = rng.integers(0, len(acts), size=length)
    cur = gf2.identity_rows(n)
    for a in seq[::-1]:
        c, t = acts[a]
        cur[t] ^= cur[c]
    return cur, seq


def test_gf2_inverse_transpose_relabel():
    rng = np.random.default_rng(SEED)
    for n in (3, 6, 9):
        m = gf2.random_invertible(rng, n, 50)
        inv = gf2.inverse(m, n)
        # M^-1 M = I: row i of the product is the XOR of the rows of M picked by row i of M^-1
        prod = np.array([[np.bitwise_xor.reduce(m[b][[j for j in range(n) if inv[b, i] >> j & 1]] if inv[b, i] else
                                                [0]) for i in range(n)] for b in range(len(m))])
        assert (prod == gf2.identity_rows(n)).all(), f"seed {SEED}"
        assert (gf2.transpose(gf2.transpose(m, n), n) == m).all()
        perm = rng.permutation(n)
        back = np.argsort(perm)
        assert (gf2.relabel(gf2.relabel(m, n, perm), n, back) == m).all()


@pytest.mark.parametrize("model_id", [0, 2, 9, 12, 21, 23])
def test_symmetric_copies_are_solutions(model_id):
    rng = np.random.default_rng(SEED + model_id)
    for _ in range(5):
        start, seq = random_solution(rng, model_id, 12)
        assert solves(model_id, start, seq)
        for s, q in symmetric_copies(model_id, start, seq):
            assert len(q) == len(seq) and solves(model_id, s, q), f"seed {SEED + model_id}"



@pytest.mark.parametrize("model_id", [7, 9, 20, 27])
def test_training_labels_of_relabelled_copies_match_direct_computation(model_id):
    # to_data reuses the label sets of a base solution for its relabelled copies; they must
    # be exactly the sets computed on each copy's own sequence, state by state.
    from vestrel_train.lf_search_train import SearchTrainer, commuting_labels

    rng = np.random.default_rng(SEED + model_id)
    trainer = SearchTrainer(model_id, Path("/nonexistent"), print)
    starts, seqs = zip(*(random_solution(rng, model_id, 15) for _ in range(3)))
    x, m = trainer.to_data(np.array(starts), list(seqs))
    n = linear_catalog.qubits(model_id)
    direct = [np.concatenate([gf2.to_bits(path_states(model_id, c, q), n),
                              commuting_labels(model_id, q, trainer.outputs)], axis=1)
              for s, q0 in zip(starts, seqs) for c, q in symmetric_copies(model_id, s, q0)]
    got = sorted(map(bytes, np.concatenate([x, m], axis=1).astype(np.uint8)))
    want = sorted(map(bytes, np.concatenate(direct).astype(np.uint8)))
    assert got == want, f"seed {SEED + model_id}"

def test_cut_loops_keeps_a_solution_and_removes_repeats():
    rng = np.random.default_rng(SEED)
    model_id = 19
    start, seq = random_solution(rng, model_id, 30)
    # insert a detour: an action and its repeat (a row operation is its own inverse)
    looped = np.concatenate([seq[:10], [3, 7, 7, 3], seq[10:]])
    states, kept = cut_loops(path_states(model_id, start, looped), looped)
    assert solves(model_id, start, kept) and len(kept) <= len(seq)
    assert len({s.tobytes() for s in states}) == len(states)


@pytest.mark.parametrize("name", ["permutation_sb3_27q_kelda_v1", "permutation_sb3_33q_morvik_v1"])
def test_lookahead_teacher_never_raises_total_distance_and_solves(name):
    from vestrel_train.graphs import distances
    from vestrel_train.perm_teacher import lookahead_labels, teacher_rollouts

    n, edges, _ = MODELS[name]
    env = PermEnv(n, edges, valid_perms(name))
    dist = np.array(distances(n, edges))
    rng = np.random.default_rng(SEED)
    # Random states and nearly sorted ones (few tokens off: where happy SWAPs run out).
    states = [rng.permutation(n) for _ in range(20)]
    for _ in range(20):
        p = np.arange(n)
        for _ in range(rng.integers(1, 4)):
            a, b = edges[rng.integers(len(edges))]
            p[[a, b]] = p[[b, a]]
        if (p != np.arange(n)).any():
            states.append(p)
    lab = lookahead_labels(env, torch.tensor(np.array(states))).numpy()

    def total(p):
        return int(dist[np.arange(n), p].sum())

    for p, good in zip(states, lab):
        assert good[:-1].any() and not good[-1], f"seed {SEED}: {p}"
        change = []
        for k, (a, b) in enumerate(edges):
            q = p.copy()
            q[[a, b]] = q[[b, a]]
            change.append(total(q) - total(p))
        change = np.array(change)
        assert (change[good[:-1]] <= 0).all(), f"seed {SEED}: {p}"
        if (change == -2).any():
            assert (change[good[:-1]] == -2).all(), f"seed {SEED}: {p}"

    from vestrel_train.perm_train import PermTrainer

    perms = np.stack([rng.permutation(n) for _ in range(4)])
    gen = torch.Generator().manual_seed(SEED)
    trainer = PermTrainer(name, Path("/nonexistent"), print)
    rollouts = trainer.engine(PermPolicy(n, len(edges) + 1), SEED)  # its network is not used
    obs, labels, ok, depth, swaps = teacher_rollouts(env, rollouts, perms, gen, n * n)
    assert ok.all() and len(obs) == len(labels) == swaps.sum(), f"seed {SEED}"
