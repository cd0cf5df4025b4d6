"""Action values that the policy itself can reach: each action on the columns of a view,
followed by the best of a few of the policy's own rollouts from the result.

The lookahead labels rate an action by the teacher's solution after it, so a policy trained on
them is bounded by what the teacher does from the next state. Where the policy already finishes
a state in fewer CX than the teacher, the lesser of the two is the better estimate, and the
labels it gives (one step of policy improvement) can take the policy below both.
"""
from __future__ import annotations

import numpy as np

from .rollout import apply_batch, metrics_key, rollout
from .teacher import value_key

NONE = 1 << 20  # value of an action after which no rollout finished


def rollout_values(policy, views, runs, max_steps, rng, which=None):
    """(N, A, 2) int array: (CX, gates) of each action on the columns of each view followed by
    the least (CX, gates) of `runs` rollouts of the policy from the result (NONE where none of
    them reached the identity, or where the boolean (N, A) mask `which` is unset: the rollouts
    are the whole cost, so only the actions that could be best are worth them)."""
    gates = policy.gates
    N, A = len(views), len(gates)
    if which is None:
        which = np.ones((N, A), bool)
    vi, ai = np.nonzero(which)
    nxt = views[vi]  # a copy (fancy indexing)
    apply_batch(policy, nxt, ai, np.zeros(len(ai), bool))
    best = np.full((len(vi), 2), NONE, dtype=np.int64)
    for _ in range(runs):
        ok, circuits, _ = rollout(policy, nxt, rng, max_steps)
        for i in np.flatnonzero(ok):
            _, cx, _, count = metrics_key(circuits[i], policy.n)
            if (cx, count) < tuple(best[i]):
                best[i] = (cx, count)
    step = np.array([[name == "cx", 1] for name, _ in gates], dtype=np.int64)
    out = np.full((N, A, 2), NONE, dtype=np.int64)
    reached = best[:, 0] < NONE
    out[vi[reached], ai[reached]] = best[reached] + step[ai[reached]]
    return out


def near_best(teacher_values, slack=1):
    """(N, A) mask of the actions within `slack` CX of the best under the teacher."""
    cx = teacher_values[..., 0]
    return cx <= cx.min(axis=1, keepdims=True) + slack


def improved_values(teacher_values, policy_values):
    """Per action, the lesser (by CX, then gates) of the two estimates."""
    better = value_key(policy_values) < value_key(teacher_values)
    return np.where(better[..., None], policy_values, teacher_values)
