"""DAgger bookkeeping of the Clifford trainer: which of a rollout's gates closed a cycle."""
import os
import sys

import numpy as np
import pytest

import torch  # noqa: E402,F401  (a test requirement: a missing torch must fail, not skip)

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "training"))

from clifford import tableau as tb  # noqa: E402
from clifford.net import clifford_net  # noqa: E402
from clifford.rollout import Policy, observe  # noqa: E402
from clifford.topology import BY_NAME  # noqa: E402
from clifford.train_plain import closing_steps  # noqa: E402


@pytest.mark.parametrize("name", ["vec_4qL_v1", "vec_ft_6qY_v1"])
def test_every_move_of_a_cycle_is_flagged_once(name):
    """Two rollouts: a b a b a b with commuting a and b (a four-cycle, closed by the fourth
    gate; the first walk of its moves did not yet revisit anything, the second flags them, a
    third would add nothing), and a gate undone at once followed by a no-move that stays put.
    States are seen in random frames, as in a rollout; the frame must not hide a revisit."""
    model = BY_NAME[name]
    policy = Policy(model, clifford_net(model.n, model.hidden, model.outputs()))
    gates = model.gates()
    a, b = gates.index(("h", [0])), gates.index(("h", [model.n - 1]))
    nops = len(gates)
    s0 = tb.random_cliffords(model.n, 1, seed=4)[0]

    def walk(start, seq):
        states, cur = [start], start.copy()
        for g in seq:
            nxt = cur[None].copy()
            tb.apply_on_columns(nxt, gates[g])
            cur = nxt[0]
            states.append(cur)
        return states

    cycle = walk(s0, [a, b, a, b, a, b, a, b])    # s0 s1 s2 s3 s0 s1 s2 s3 s0
    back = walk(s0, [a, a]) + [s0]                # s0 s1 s0, then no move: s0 again
    states = np.stack(cycle + back)
    inst = np.array([0] * len(cycle) + [1] * len(back))
    acts = np.array([a, b, a, b, a, b, a, b, 0] + [a, a, nops, 0])
    rng = np.random.default_rng(1)
    views = observe(policy, states, rng.integers(0, len(policy.perms), len(states)),
                    rng.integers(0, 2, len(states)).astype(bool))
    assert closing_steps(policy, inst, views, acts).tolist() == [3, 4, 5, 6, 10]


def test_policy_values_rate_each_action_by_its_own_successor():
    """One CX from the identity, the action that undoes it leaves nothing to roll out: its value
    is its own cost (1 CX, 1 gate) whatever the network, and every other action costs more.
    Actions outside the mask get no rollouts, and the lesser estimate wins per action."""
    from clifford.policy_values import NONE, improved_values, rollout_values

    model = BY_NAME["vec_4qL_v1"]
    policy = Policy(model, clifford_net(model.n, model.hidden, model.outputs()))
    gates = model.gates()
    undo = gates.index(("cx", [2, 1]))
    views = tb.identity(model.n)[None].repeat(2, axis=0)
    tb.apply_on_columns(views, gates[undo])
    which = np.ones((2, len(gates)), bool)
    which[1, undo] = False
    vals = rollout_values(policy, views, 2, 12, np.random.default_rng(0), which)
    assert vals[0, undo].tolist() == [1, 1]
    others = [(int(c), int(g)) for a, (c, g) in enumerate(vals[0]) if a != undo]
    assert min(others) > (1, 1)
    assert vals[1, undo].tolist() == [NONE, NONE]
    teacher_vals = np.full_like(vals, 5)
    best = improved_values(teacher_vals, vals)
    assert best[0, undo].tolist() == [1, 1] and best[1, undo].tolist() == [5, 5]


# Measured several at a time, the soup must still join, refuse and log as one at a time does
# (a mean missing from a table is one that only a try made ahead of its turn meets: 99 CX).
soup_jobs = pytest.mark.parametrize("jobs", [1, 2, 5])


@soup_jobs
def test_greedy_soup_keeps_a_file_only_when_the_mean_gets_shorter(jobs):
    """Files join best first; a mean that gets longer or leaves an instance unsolved is
    dropped, and a file that is unsolved alone is never tried."""
    from clifford.soup import greedy_soup
    alone = {"a": 10.0, "b": 9.0, "c": 9.5, "d": None, "e": 11.0}
    means = {frozenset("bc"): 8.5, frozenset("bca"): 8.7, frozenset("bce"): None}
    measure = lambda p: alone[p] if p in alone else means.get(frozenset(p.split("+")), 99.0)  # noqa: E731
    members, best, log = greedy_soup(list("abcde"), measure, lambda ps: "+".join(ps), jobs)
    assert (members, best) == (["b", "c"], 8.5)
    assert [r["file"] for r in log[:5]] == ["b", "c", "a", "e", "d"]
    # a and e were refused beside the final members already: no mean is measured twice.
    assert [r["try"] for r in log[5:]] == [["b", "c"], ["b", "c", "a"], ["b", "c", "e"]]
    assert greedy_soup(["d"], measure, None, jobs) == ([], None, [{"file": "d", "mean_cx": None}])


@soup_jobs
def test_greedy_soup_tries_a_refused_file_again_beside_later_members(jobs):
    from clifford.soup import greedy_soup
    alone = {"a": 9.0, "b": 10.0, "c": 11.0}
    means = {frozenset("ab"): None, frozenset("ac"): 8.8, frozenset("acb"): 8.0}
    measure = lambda p: alone[p] if p in alone else means.get(frozenset(p.split("+")), 99.0)  # noqa: E731
    members, best, log = greedy_soup(list("abc"), measure, lambda ps: "+".join(ps), jobs)
    assert (members, best) == (["a", "c", "b"], 8.0)
    assert [r["try"] for r in log[3:]] == [["a", "b"], ["a", "c"], ["a", "c", "b"]]

    # b refused beside a, then d joins after it: b is tried again beside both, and c, refused
    # before d joined, too; the loop stops once no refused file has new members to meet.
    alone = {"a": 9.0, "b": 10.0, "c": 11.0, "d": 12.0}
    means = {frozenset("ab"): None, frozenset("ac"): 9.5, frozenset("ad"): 8.5,
             frozenset("adb"): 8.6, frozenset("adc"): 8.0, frozenset("adcb"): 8.1}
    measure = lambda p: alone[p] if p in alone else means.get(frozenset(p.split("+")), 99.0)  # noqa: E731
    members, best, log = greedy_soup(list("abcd"), measure, lambda ps: "+".join(ps), jobs)
    assert (members, best) == (["a", "d", "c"], 8.0)
    assert [r["try"] for r in log[4:]] == [["a", "b"], ["a", "c"], ["a", "d"], ["a", "d", "b"],
                                           ["a", "d", "c"], ["a", "d", "c", "b"]]

    # The first file that helps joins, not the one that would help most beside fewer members:
    # c is tried beside a and b.
    alone = {"a": 9.0, "b": 10.0, "c": 11.0}
    means = {frozenset("ab"): 8.9, frozenset("ac"): 8.0, frozenset("abc"): 8.95}
    measure = lambda p: alone[p] if p in alone else means[frozenset(p.split("+"))]  # noqa: E731
    members, best, log = greedy_soup(list("abc"), measure, lambda ps: "+".join(ps), jobs)
    assert (members, best) == (["a", "b"], 8.9)
    assert [r["try"] for r in log[3:]] == [["a", "b"], ["a", "b", "c"]]


@soup_jobs
def test_greedy_soup_from_a_weighted_base(jobs):
    """A base counted as k members starts the mean even where a file alone is shorter, and a
    file joins beside it with weight 1 / (k + 1); an unsolved base gives no soup."""
    from clifford.soup import greedy_soup
    alone = {"s": 9.0, "a": 8.0, "b": 10.0, "u": None}
    means = {("a", "s", "s", "s"): 8.9, ("b", "s", "s", "s"): 9.5,
             ("a", "b", "s", "s", "s"): 8.5}
    measure = lambda p: alone[p] if p in alone else means.get(tuple(sorted(p.split("+"))), 99.0)  # noqa: E731
    members, best, log = greedy_soup(["a", "b"], measure, lambda ps: "+".join(ps), jobs,
                                     base="s", base_weight=3)
    assert (members, best) == (["s", "s", "s", "a", "b"], 8.5)
    assert [r["try"] for r in log[3:]] == [["s", "s", "s", "a"], ["s", "s", "s", "a", "b"]]
    assert greedy_soup(["a"], measure, None, jobs, base="u", base_weight=2)[:2] == ([], None)


def test_extrapolate_steps_away_from_the_other_file():
    """base + t (base - away), tensor by tensor; t = 0 is the base; another network is refused."""
    import torch

    from clifford.extrapolate import extrapolate
    base = {"w": torch.tensor([1.0, 2.0]), "b": torch.tensor([0.5])}
    away = {"w": torch.tensor([3.0, 2.0]), "b": torch.tensor([0.0])}
    out = extrapolate(base, away, 0.5)
    assert out["w"].tolist() == [0.0, 2.0] and out["b"].tolist() == [0.75]
    assert out["w"].dtype == torch.float32
    assert extrapolate(base, away, 0.0)["w"].tolist() == [1.0, 2.0]
    with pytest.raises(ValueError):
        extrapolate(base, {"w": torch.zeros(3), "b": torch.zeros(1)}, 0.5)
    with pytest.raises(ValueError):
        extrapolate(base, {"w": torch.zeros(2)}, 0.5)
    # The penalty round adds u (back - away): here 0.5 ([1, 2] - away) on top of the step.
    back = {"w": torch.tensor([4.0, 4.0]), "b": torch.tensor([1.0])}
    both = extrapolate(base, away, 0.5, back, 0.5)
    assert both["w"].tolist() == [0.5, 3.0] and both["b"].tolist() == [1.25]
    assert extrapolate(base, away, 0.5, back, 0.0)["w"].tolist() == out["w"].tolist()
    with pytest.raises(ValueError):
        extrapolate(base, away, 0.5, {"w": torch.zeros(2)}, 0.5)


def test_subspace_combines_directions_of_either_sign():
    """base + sum c_i (base - other_i): the step away from a round and back towards another,
    the same try as extrapolate's with the penalty round; zero coefficients give the base."""
    import torch

    from clifford.extrapolate import extrapolate
    from clifford.subspace import combine
    base = {"w": torch.tensor([1.0, 2.0]), "b": torch.tensor([0.5])}
    away = {"w": torch.tensor([3.0, 2.0]), "b": torch.tensor([0.0])}
    back = {"w": torch.tensor([4.0, 4.0]), "b": torch.tensor([1.0])}
    # t (base - away) + u (back - away) = (t + u) (base - away) - u (base - back)
    got = combine(base, [away, back], [0.5 + 0.25, -0.25])
    want = extrapolate(base, away, 0.5, back, 0.25)
    assert all(torch.allclose(got[k], want[k]) for k in base)
    assert got["w"].dtype == torch.float32
    assert combine(base, [away, back], [0.0, 0.0])["w"].tolist() == [1.0, 2.0]
    with pytest.raises(ValueError):
        combine(base, [{"w": torch.zeros(3), "b": torch.zeros(1)}], [0.1])


def test_random_directions_move_each_tensor_by_its_scale():
    """A coefficient of 1 on a random direction moves every tensor by --scale of its own norm
    (or of its change towards --norms-from), and the same seed gives the same directions."""
    import torch

    from clifford.random_directions import random_others
    from clifford.subspace import combine
    base = {"w": torch.arange(1.0, 13.0).reshape(3, 4), "b": torch.tensor([0.5, -0.5])}
    near = {"w": base["w"] + 0.1, "b": base["b"] - 2.0}
    for ref, size in [(None, lambda k: base[k].norm()), (near, lambda k: (base[k] - near[k]).norm())]:
        others = random_others(base, 3, 0.05, seed=1, norms_from=ref)
        for f in others:
            moved = combine(base, [f], [1.0])
            for k in base:
                assert float((moved[k] - base[k]).norm()) == pytest.approx(0.05 * float(size(k)), rel=1e-4)
        assert torch.equal(others[0]["w"], random_others(base, 1, 0.05, seed=1, norms_from=ref)[0]["w"])
        assert not torch.equal(others[0]["w"], others[1]["w"])


def test_warmup_shrinks_the_first_steps_and_a_kept_optimizer_goes_on():
    """A fresh Adam's first step moves every weight by about the full step whatever its
    gradient; over the warm-up it moves by a fraction of it, and an optimizer handed back in
    continues its own step count."""
    import torch

    from clifford.train import adam_steps, train_epochs

    model = BY_NAME["mc_ft_3qL_v2"]
    torch.manual_seed(0)
    cells = tb.random_cliffords(model.n, 64, seed=3)
    masks = np.zeros((64, model.outputs()), bool)
    masks[:, 0] = True

    def first_step(warmup):
        torch.manual_seed(0)
        policy = Policy(model, clifford_net(model.n, model.hidden, model.outputs()))
        w0 = [p.detach().clone() for p in policy.net.parameters()]
        opt = torch.optim.Adam(policy.net.parameters(), lr=1e-3)
        train_epochs(policy, cells, masks, 1, 1e-3, np.random.default_rng(0), batch=64,
                     opt=opt, warmup=warmup)
        move = max((p.detach() - w).abs().max().item() for p, w in zip(policy.net.parameters(), w0))
        return move, policy, opt

    full, _, _ = first_step(0)
    ramped, policy, opt = first_step(100)
    assert full == pytest.approx(1e-3, rel=0.05) and ramped == pytest.approx(1e-5, rel=0.05)
    train_epochs(policy, cells, masks, 2, 1e-3, np.random.default_rng(1), batch=32, opt=opt,
                 warmup=100)
    assert adam_steps(opt) == 1 + 4


def test_own_remaining_cx_is_the_rest_of_each_rollout():
    """Steps of several rollouts come interleaved; each step's count must be the CX of its own
    rollout from there on: at an instance's first step the CX of its whole circuit, falling by
    one after each CX, and no count at all for a rollout that did not finish."""
    from clifford.net import load
    from clifford.rollout import rollout
    from clifford.train_plain import own_remaining_cx

    model = BY_NAME["vec_4qL_v1"]
    net = clifford_net(model.n, model.hidden, model.outputs())
    load(net, os.path.join(ROOT, "models", "clifford-ai-models", "vec_4qL_v1.safetensors"))
    policy = Policy(model, net)
    cells = tb.random_cliffords(model.n, 6, seed=3)
    done, circuits, (inst, _, acts) = rollout(policy, cells, np.random.default_rng(2),
                                              record=True)
    assert done.all()
    done[4] = False  # as if instance 4 had run out of steps
    rem = own_remaining_cx(policy, inst, acts, done)
    is_cx = np.array([g[0] == "cx" for g in policy.gates] + [False])
    step_cx = is_cx[np.minimum(acts, len(policy.gates))].astype(int)
    for i in range(len(cells)):
        js = np.flatnonzero(inst == i)
        if i == 4:
            assert (rem[js] > 1000).all()
            continue
        assert rem[js[0]] == sum(name == "cx" for name, _ in circuits[i])
        assert (np.diff(rem[js]) == -step_cx[js][:-1]).all()
