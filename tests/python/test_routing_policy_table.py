"""Properties of the shipped routing policy table (models/routing/policy.f32) that keep the
router from stalling or cycling, checked by evaluating the network over every sign pattern
of a slot's 8 look-ahead generations (numpy only; the module is not needed).

- Slots are interchangeable (the router shuffles candidates into them), so each slot's
  output must depend only on its own signs, by one function shared by all slots.
- An empty slot sees all-zero signs; if it could outscore every real candidate, a step
  would swap nothing and the next step would see the same state: a stall. So no pattern
  may score below the all-zero one.
- A SWAP that brings the front layer closer (generation 0 positive) must score at least as
  high as any that does not; otherwise the policy can trade front distance for look-ahead
  gains back and forth, and runs give up.
"""
import itertools
from pathlib import Path

import numpy as np
import pytest

TABLE = Path(__file__).resolve().parents[2] / "models" / "routing" / "policy.f32"
INPUTS, HIDDEN, OUTPUTS, GENS = 128, 256, 16, 8
SEED = 7211


@pytest.fixture(scope="module")
def net():
    table = np.fromfile(TABLE, dtype="<f4")
    assert table.size == INPUTS * HIDDEN + HIDDEN + HIDDEN * OUTPUTS + OUTPUTS
    assert np.isfinite(table).all()
    w1 = table[:INPUTS * HIDDEN].reshape(INPUTS, HIDDEN)
    b1 = table[INPUTS * HIDDEN:INPUTS * HIDDEN + HIDDEN]
    rest = table[INPUTS * HIDDEN + HIDDEN:]
    return w1, b1, rest[:HIDDEN * OUTPUTS].reshape(HIDDEN, OUTPUTS), rest[HIDDEN * OUTPUTS:]


def forward(net, signs):
    w1, b1, w2, b2 = net
    return np.maximum(signs.astype(np.float32) @ w1 + b1, 0) @ w2 + b2


@pytest.fixture(scope="module")
def slot_function(net):
    """Scores of all 3^8 patterns (generation 0 varying slowest) placed in each slot in
    turn, the other slots empty: an array slots x patterns."""
    patterns = np.array(list(itertools.product((-1, 0, 1), repeat=GENS)), dtype=np.float32)
    scores = []
    for c in range(OUTPUTS):
        signs = np.zeros((len(patterns), INPUTS), dtype=np.float32)
        signs[:, c * GENS:(c + 1) * GENS] = patterns
        scores.append(forward(net, signs)[:, c])
    return patterns, np.array(scores)


def test_every_slot_scores_its_own_signs_alike(net, slot_function):
    patterns, scores = slot_function
    np.testing.assert_allclose(scores, np.broadcast_to(scores[0], scores.shape), atol=1e-5)
    rng = np.random.default_rng(SEED)
    signs = rng.integers(-1, 2, size=(500, INPUTS)).astype(np.float32)
    out = forward(net, signs)
    index = (signs.reshape(500, OUTPUTS, GENS) + 1) @ (3 ** np.arange(GENS - 1, -1, -1))
    expected = scores[0][index.astype(int)]
    np.testing.assert_allclose(out, expected, atol=1e-4, err_msg=f"seed {SEED}")


def test_no_pattern_scores_below_an_empty_slot(slot_function):
    patterns, scores = slot_function
    empty = scores[0][np.flatnonzero((patterns == 0).all(axis=1))[0]]
    worst = scores[0].argmin()
    assert scores[0][worst] >= empty - 1e-6, f"pattern {patterns[worst]} scores below an empty slot"


def test_front_gain_dominates_look_ahead(slot_function):
    patterns, scores = slot_function
    front = patterns[:, 0] > 0
    weakest_front = scores[0][front].min()
    strongest_other = scores[0][~front].max()
    assert weakest_front >= strongest_other - 1e-5, (
        f"{patterns[front][scores[0][front].argmin()]} scores {weakest_front}, below "
        f"{patterns[~front][scores[0][~front].argmax()]} at {strongest_other}")
