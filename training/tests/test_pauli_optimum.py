"""The exact fewest-CX search for 4-qubit Pauli networks (training/pauli/pauli_optimum.cc) on
networks whose optimum on the line 0-1-2-3 is known by hand (a CX changes the Steiner tree of a
Pauli's support by at most one edge, going in and coming back), and its solutions replayed by
the benchmark's independent check."""
import os
import subprocess
import sys

import numpy as np
import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "training"))
sys.path.insert(0, os.path.join(ROOT, "bench", "synthesis"))

from pauli.network import PauliNetwork, identity_tableau  # noqa: E402
from pauli.optimum import gates_of  # noqa: E402

LINE = ((0, 1), (1, 2), (2, 3))


def tableau_of(gates):
    """The tableau that the given gates reduce to the identity (they are their own inverses on
    the network, so it is the identity with the gates applied in reverse order)."""
    net = PauliNetwork(identity_tableau(4), [])
    for g in reversed(gates):
        net.apply(g)
    return net.mat[:, :8].reshape(-1).copy()


CASES = [
    # (what, tableau, labels, fewest CX)
    ("adjacent ZZ: one CX in, one out", identity_tableau(4), ["IIZZ"], 2),
    ("ZZ and XX on one pair share both CX", identity_tableau(4), ["IIZZ", "IIXX"], 2),
    ("ZZZ on three neighbours: two edges in, two out", identity_tableau(4), ["IZZZ"], 4),
    ("ZZZZ", identity_tableau(4), ["ZZZZ"], 6),
    ("a CX alone", tableau_of([("cx", (1, 2))]), [], 1),
    ("a SWAP alone", tableau_of([("cx", (0, 1)), ("cx", (1, 0)), ("cx", (0, 1))]), [], 3),
    ("a single-qubit rotation leaves at a CX, which then is undone", identity_tableau(4), ["IIIX"], 2),
]


@pytest.fixture(scope="module")
def solved(tmp_path_factory):
    from vestrel_train.tools import tool

    tmp = tmp_path_factory.mktemp("optimum")
    src, dst = tmp / "in.txt", tmp / "out.txt"
    src.write_text("".join("".join(str(int(b)) for b in tab) + " " + " ".join(labels) + "\n"
                           for _, tab, labels, _ in CASES))
    subprocess.run([tool("pauli_optimum"), "0-1,1-2,2-3", str(src), str(dst), "4", "1000000"], check=True,
                   stderr=subprocess.DEVNULL)
    return [line.split() for line in dst.read_text().splitlines()]


@pytest.mark.parametrize("case", range(len(CASES)), ids=[c[0] for c in CASES])
def test_fewest_cx_and_a_solution_that_replays(solved, case):
    import checks

    _, tab, labels, fewest = CASES[case]
    kind, cx = solved[case][0], int(solved[case][1])
    assert (kind, cx) == ("exact", fewest)
    gates = gates_of(4, tab, labels, list(map(int, solved[case][3:])))
    checks.check_pauli_network(bytes(np.asarray(tab, np.uint8)), labels, gates, LINE)
    assert sum(g[0] == "cx" for g in gates) == fewest
