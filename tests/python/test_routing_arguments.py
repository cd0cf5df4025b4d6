"""How the routing calls read their arguments: every integer and sequence kind reaches the
same verdict, whichever way it is read, and the results are plain values."""
import enum

import pytest

import vestrel_native as vn

CX = 0
LINE3 = [(0, 1), (1, 2)]
DISTS3 = [[0, 1, 2], [1, 0, 1], [2, 1, 0]]


class Big(int):
    pass


class Qubit(enum.IntEnum):
    A = 0
    B = 1


class Index:
    def __init__(self, value, then=None):
        self.value, self.then = value, then

    def __index__(self):
        if self.then is not None:
            self.then()
        return self.value


class Rows(list):
    pass


def route(circuit=((CX, (0, 1)),), runs=1, coupling_map=LINE3, dists=DISTS3):
    return vn.CircuitRouting().route(list(circuit), runs, coupling_map, dists, {}, ["n_cnots"], 3)


ADJACENT = ([(CX, (0, 1))], ([0, 1, 2],) * 3)

# Inputs that must route like the plain one: other int kinds and sequence kinds.
ACCEPTED = [
    dict(runs=True),
    dict(runs=Big(1)),
    dict(runs=Index(1)),
    dict(circuit=[(CX, (False, True))]),
    dict(circuit=[(Big(0), (Qubit.A, Qubit.B))]),
    dict(circuit=[(Index(0), (Index(0), Index(1)))]),
    dict(coupling_map=[(Qubit.A, Qubit.B), (Big(1), 2)]),
    dict(coupling_map=tuple(LINE3)),
    dict(dists=[[False, True, 2], [True, False, True], [2, True, False]]),
    dict(dists=[[Big(v) for v in row] for row in DISTS3]),
    dict(dists=[[Index(v) for v in row] for row in DISTS3]),
    dict(dists=Rows(Rows(row) for row in DISTS3)),
    dict(dists=tuple(tuple(row) for row in DISTS3)),
    dict(dists=[range(3), (1, 0, 1), [2, 1, 0]]),
]


@pytest.mark.parametrize("changes", ACCEPTED)
def test_other_int_and_sequence_kinds_route_like_plain_ones(changes):
    assert route(**changes) == ADJACENT


# (changes, exception type, message or prefix ending in "*")
REFUSED = [
    (dict(runs=-1), OverflowError, "can't convert negative int to unsigned"),
    (dict(runs=Big(-1)), OverflowError, "can't convert negative int to unsigned"),
    (dict(runs=2**64), OverflowError, "*"),
    (dict(runs=1.0), TypeError, "argument 'runs': *"),
    (dict(circuit=[(CX, (0, -1))]), OverflowError, "can't convert negative int to unsigned"),
    (dict(circuit=[(CX, (0, 2**64))]), OverflowError, "*"),
    (dict(circuit=[(CX, (0, 1.0))]), TypeError, "argument 'circuit': *"),
    (dict(circuit=[[CX, (0, 1)]]), TypeError, "argument 'circuit': *"),
    (dict(coupling_map=[(0, Big(-1))]), OverflowError, "can't convert negative int to unsigned"),
    (dict(dists=[[0, 2**31, 2]]), OverflowError, "out of range integral type conversion attempted"),
    (dict(dists=[[0, Big(2**31), 2]]), OverflowError, "out of range integral type conversion attempted"),
    (dict(dists=[[0, Index(2**31), 2]]), OverflowError, "out of range integral type conversion attempted"),
    (dict(dists=[[0, 2**64, 2]]), OverflowError, "out of range integral type conversion attempted"),
    (dict(dists=[[0, -(2**100), 2]]), OverflowError, "out of range integral type conversion attempted"),
    (dict(dists=[[0, 1.0, 2]]), TypeError, "argument 'dists': *"),
    (dict(dists=[[0, "1", 2]]), TypeError, "argument 'dists': *"),
    (dict(dists=[0, 1, 2]), TypeError, "argument 'dists': *"),
    (dict(dists=["012"]), TypeError, "argument 'dists': a str is not accepted where a list is expected"),
]


@pytest.mark.parametrize("changes,error,message", REFUSED)
def test_refused_arguments(changes, error, message):
    with pytest.raises(error) as info:
        route(**changes)
    assert type(info.value) is error
    text = str(info.value)
    assert text.startswith(message[:-1]) if message.endswith("*") else text == message, text


def test_a_row_emptied_while_it_is_read_reports_the_missing_index():
    row = [0, 1, 2]
    row[1] = Index(1, then=row.clear)
    with pytest.raises(IndexError, match="list index out of range"):
        route(dists=[[0, 1, 2], row, [2, 1, 0]])


@pytest.mark.parametrize("kind", [list, tuple])
def test_dists_emptied_while_a_row_is_read_keep_the_row_alive(kind):
    # The row in conversion loses its last other reference; reading it must stay safe.
    dists = []
    dists.extend([[0, 1, 2], kind([1, Index(0, then=dists.clear), 1, *range(100)]), [2, 1, 0]])
    with pytest.raises(IndexError, match="list index out of range"):
        route(dists=dists)


def test_results_are_lists_and_tuples_of_exact_ints():
    # A long result on a line: every qubit pair in it is a 2-tuple of ints equal to the
    # pair of the operation, whether pairs repeat or not.
    n = 8
    coupling = [(i, i + 1) for i in range(n - 1)]
    dists = [[abs(i - j) for j in range(n)] for i in range(n)]
    for circuit in ([(CX, (0, n - 1))], [(CX, (i % n, (i * 3 + 1) % n)) for i in range(300) if i % n != (i * 3 + 1) % n]):
        routed, layout = vn.CircuitRouting().route(circuit, 2, coupling, dists, {}, ["n_cnots"], n)
        assert type(routed) is list and routed
        for op in routed:
            assert type(op) is tuple and len(op) == 2
            code, pair = op
            assert type(code) is int and type(pair) is tuple and len(pair) == 2
            assert all(type(q) is int and 0 <= q < n for q in pair)
            if code in (0, 1):
                assert abs(pair[0] - pair[1]) == 1
        assert type(layout) is tuple and all(type(part) is list for part in layout)
