"""CircuitRouting through the module: results, failures, and a seeded property check."""
import os
import random
import time
from collections import deque

import pytest

import vestrel_native as vn

CX, SWAP, FENCE, GATHER = 0, 1, 5, 6


def distances(n, coupling):
    adj = [[] for _ in range(n)]
    for a, b in coupling:
        adj[a].append(b)
        adj[b].append(a)
    far = vn.CircuitRouting.get_dists_max_value()
    table = []
    for s in range(n):
        d = [far] * n
        d[s] = 0
        queue = deque([s])
        while queue:
            u = queue.popleft()
            for v in adj[u]:
                if d[v] == far:
                    d[v] = d[u] + 1
                    queue.append(v)
        table.append(d)
    return table


def line(n):
    coupling = [(i, i + 1) for i in range(n - 1)]
    return coupling, distances(n, coupling)


def route(circuit, n, coupling, dists, runs=4, names=("n_cnots",)):
    return vn.CircuitRouting().route(circuit, runs, coupling, dists, {}, list(names), n)


def transpile(circuit, n, coupling, dists, layout, runs=2, inner_its=2, its=1, shots=1, max_seconds=100):
    return vn.CircuitRouting().transpile(circuit, runs, inner_its, its, shots, layout, coupling, dists, {},
                                         ["n_cnots"], n, max_seconds)


def identity(n):
    return list(range(n))


def test_zero_runs_give_an_empty_circuit_and_identity_layouts():
    coupling, dists = line(4)
    assert route([(CX, (0, 3))], 4, coupling, dists, runs=0) == ([], (identity(4),) * 3)


def test_adjacent_circuit_needs_no_swap_and_is_simplified():
    coupling, dists = line(3)
    circuit = [(CX, (0, 1)), (CX, (0, 1)), (CX, (1, 2)), (12, (2, 1)), (FENCE, (0, 0))]
    routed, layout = route(circuit, 3, coupling, dists)
    assert sorted(routed) == sorted([(CX, (1, 2)), (12, (2, 1)), (FENCE, (0, 0))])
    assert layout == (identity(3),) * 3


def test_distant_cnot_gets_swaps_and_consistent_layouts():
    coupling, dists = line(4)
    routed, (initial, p2v, v2p) = route([(CX, (0, 3))], 4, coupling, dists)
    assert sum(code == SWAP for code, _ in routed) >= 2
    assert initial == identity(4)
    assert [v2p[v] for v in p2v] == identity(4)


def test_unreachable_operation_gives_up_at_once():
    coupling = [(0, 1), (2, 3)]
    assert route([(CX, (0, 2))], 4, coupling, distances(4, coupling), runs=8) == ([], (identity(4),) * 3)


def test_many_runs():
    coupling, dists = line(5)
    routed, _ = route([(CX, (0, 4)), (CX, (1, 3))], 5, coupling, dists, runs=10000)
    assert routed


def panic_text(call):
    with pytest.raises(BaseException) as info:
        call()
    assert type(info.value).__name__ == "PanicException"
    assert not isinstance(info.value, Exception)
    return str(info.value)


def test_route_internal_failures_raise_panic_exception():
    coupling, dists = line(3)
    assert panic_text(lambda: route([(CX, (0, 1))], 3, coupling, dists, names=("n_cnots", "depth"))).startswith(
        "Thread panicked")
    assert panic_text(lambda: route([(CX, (0, 7))], 3, coupling, dists)).startswith("Thread panicked")
    assert "code 8" in panic_text(lambda: route([(8, (0, 1))], 3, coupling, dists))


def test_transpile_failures_are_panic_errors():
    coupling, dists = line(4)
    cases = [
        dict(circuit=[(CX, (0, 3))], layout=[identity(4)], shots=2),  # routes shot 0, then fails
        dict(circuit=[(9, (0, 1))], layout=[identity(4)]),
        dict(circuit=[(CX, (0, 3))], layout=[[0, 1]]),
    ]
    for case in cases:
        with pytest.raises(RuntimeError, match="^Panic error$"):
            transpile(n=4, coupling=coupling, dists=dists, **case)


def test_transpile_with_nothing_to_do_returns_the_start_value():
    # At once, however large the other counts and the budget (runs=0 with large counts
    # used to spin until max_seconds), and without a look at a layout or coupling map that
    # nothing would use (these used to fail with "Panic error").
    coupling, dists = line(4)
    huge = 2**62
    for changes in (dict(runs=0), dict(inner_its=0), dict(its=0), dict(shots=0)):
        counts = dict(runs=huge, inner_its=huge, its=huge, shots=huge, max_seconds=huge)
        counts.update(changes)
        for layout, links in (([identity(4)], coupling), ([], coupling + [(0, 9)])):
            result = transpile([(CX, (0, 3))], 4, links, dists, layout, **counts)
            assert result == ([], (identity(4),) * 3), (changes, layout, links)


@pytest.mark.parametrize("code", [FENCE, GATHER])
def test_one_qubit_operations_ignore_their_second_qubit(code):
    # Their q1 is carried but ignored: here qubit 3 is busy with the CNOT in every
    # look-ahead generation (this used to raise PanicException "Thread panicked:
    # look-ahead: more operations on one qubit than generations").
    coupling, dists = line(4)
    circuit = [(CX, (3, 1))] + [(code, (0, 3))] * 8
    for routed, (initial, _, v2p) in (
        route(circuit, 4, coupling, dists),
        transpile(circuit, 4, coupling, dists, [identity(4)], runs=4),
    ):
        # Replay the SWAPs from the initial layout: every operation is the input's.
        p2v = list(initial)
        ones = 0
        for kind, (a, b) in routed:
            if kind == SWAP:
                p2v[a], p2v[b] = p2v[b], p2v[a]
            elif kind == code:
                assert p2v[a] == 0
                ones += 1
            else:
                assert kind == CX and (p2v[a], p2v[b]) == (3, 1) and abs(a - b) == 1
        assert ones == 8
        assert [p2v.index(v) for v in range(4)] == v2p


def test_transpile_stops_when_the_budget_is_spent():
    coupling, dists = line(6)
    rng = random.Random(3)
    circuit = [(CX, tuple(rng.sample(range(6), 2))) for _ in range(40)]
    start = time.monotonic()
    routed, _ = transpile(circuit, 6, coupling, dists, [identity(6)], its=2**40, inner_its=2**40, max_seconds=0)
    assert routed
    assert time.monotonic() - start < 60  # without the budget: 2^80 passes


# ---- property: random CNOT/SWAP circuits on random connected graphs ------------------

def random_device(rng, n):
    order = rng.sample(range(n), n)
    coupling = [(order[i], order[rng.randrange(i)]) for i in range(1, n)]
    coupling += [tuple(rng.sample(range(n), 2)) for _ in range(rng.randrange(n))]
    return coupling, distances(n, coupling)


def linear_map(circuit, rows):
    """Wire contents as bit masks over the input variables, after a CNOT/SWAP circuit."""
    rows = list(rows)
    for code, (a, b) in circuit:
        if code == CX:
            rows[b] ^= rows[a]
        elif code == SWAP:
            rows[a], rows[b] = rows[b], rows[a]
    return rows


def check_routed(circuit, n, coupling, routed, initial, v2p):
    links = {frozenset(e) for e in coupling}
    assert all(frozenset(q) in links for _, q in routed)
    expected = linear_map(circuit, [1 << v for v in range(n)])
    got = linear_map(routed, [1 << initial[w] for w in range(n)])
    assert [got[v2p[v]] for v in range(n)] == expected


@pytest.mark.parametrize("seed", range(40))
def test_routing_keeps_the_linear_map(seed):
    rng = random.Random(seed)
    n = rng.randrange(2, 9)
    coupling, dists = random_device(rng, n)
    circuit = [(rng.randrange(2), tuple(rng.sample(range(n), 2))) for _ in range(rng.randrange(40))]

    routed, (initial, _, v2p) = route(circuit, n, coupling, dists, runs=3)
    assert initial == identity(n)
    check_routed(circuit, n, coupling, routed, initial, v2p)

    # transpile: initial_permutation[w] is the virtual qubit that starts on wire w.
    layout = [rng.sample(range(n), n)]
    routed, (initial, _, v2p) = transpile(circuit, n, coupling, dists, layout, inner_its=rng.choice([1, 2, 3, 4]))
    if routed:  # empty only when every run absorbed or cancelled everything
        check_routed(circuit, n, coupling, routed, initial, v2p)


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")
def test_a_forked_child_routes_with_threads_of_its_own():
    # Long enough calls route on helper threads, which a forked child does not inherit:
    # the child must start its own instead of waiting for its parent's.
    coupling, dists = line(8)
    rng = random.Random(3)
    circuit = [(CX, tuple(rng.sample(range(8), 2))) for _ in range(3000)]
    assert route(circuit, 8, coupling, dists, runs=24)[0]
    pid = os.fork()
    if pid == 0:
        ok = False
        try:
            ok = bool(route(circuit, 8, coupling, dists, runs=24)[0])
        finally:
            os._exit(0 if ok else 1)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            assert os.waitstatus_to_exitcode(status) == 0
            return
        time.sleep(0.05)
    os.kill(pid, 9)
    os.waitpid(pid, 0)
    pytest.fail("the forked child did not finish routing")
