"""LinearFunctionSynthesis seen from Python: results that undo the matrix on the model's
tree, the ValueErrors of malformed input, and run(0)."""
import random

import pytest

import vestrel_native as vn

# Model 0: 3 qubits, tree 0-2, 1-2.
MODEL0_ACTIONS = {(0, 2), (1, 2), (2, 0), (2, 1)}


@pytest.fixture(scope="module")
def synth():
    return vn.LinearFunctionSynthesis()


def identity(n):
    return [1.0 if i == j else 0.0 for i in range(n) for j in range(n)]


def rank2(rows):
    rows, rank = list(rows), 0
    for bit in range(len(rows)):
        pivot = next((r for r in range(rank, len(rows)) if rows[r] >> bit & 1), None)
        if pivot is None:
            continue
        rows[rank], rows[pivot] = rows[pivot], rows[rank]
        for r in range(len(rows)):
            if r != rank and rows[r] >> bit & 1:
                rows[r] ^= rows[rank]
        rank += 1
    return rank


def random_invertible(rng, n):
    while True:
        m = [rng.randrange(2) for _ in range(n * n)]
        if rank2([sum(m[i * n + j] << j for j in range(n)) for i in range(n)]) == n:
            return m


def apply(m, n, ops):
    m = [int(v) for v in m]
    for c, t in ops:
        for k in range(n):
            m[t * n + k] ^= m[c * n + k]
    return m


def test_identity_needs_no_moves(synth):
    assert synth.synthesize(0, identity(3)) == []
    assert synth.synthesize(28, identity(9)) == []
    assert synth.run(28, 4, identity(9)) == []


def test_results_undo_the_matrix_on_the_tree(synth):
    rng = random.Random(5)
    for _ in range(10):
        m = random_invertible(rng, 3)
        for ops in (synth.synthesize(0, m), synth.run(0, 3, m)):
            assert isinstance(ops, list)
            assert all(type(op) is tuple and len(op) == 2 for op in ops)
            assert set(ops) <= MODEL0_ACTIONS
            assert apply(m, 3, ops) == [int(v) for v in identity(3)]


def test_zero_runs_return_an_empty_list(synth):
    assert synth.run(0, 0, [1, 0, 0, 1, 1, 0, 0, 0, 1]) == []


@pytest.mark.parametrize("model_id,data,message", [
    (29, identity(3), "model_id must be in 0..28, got 29"),
    (1, identity(3), "data must hold the 4x4 matrix of model 1 (16 entries), but it has 9 entries"),
    (0, identity(3) + [0], "data must hold the 3x3 matrix of model 0 (9 entries), but it has 10 entries"),
    (0, [1, 0, 0, 0, 0.5, 0, 0, 0, 1], "data must hold only 0 and 1, but entry 4 is 0.5"),
    (0, [1, 0, 0, 0, 1, 0, 0, 0, float("nan")], "data must hold only 0 and 1, but entry 8 is nan"),
    (0, [1, 1, 0, 1, 1, 0, 0, 0, 1], "data is not an invertible matrix over GF(2)"),
])
def test_malformed_input_is_a_value_error(synth, model_id, data, message):
    for call in (lambda: synth.synthesize(model_id, data), lambda: synth.run(model_id, 0, data)):
        with pytest.raises(ValueError) as info:
            call()
        assert type(info.value) is ValueError
        assert str(info.value) == message
