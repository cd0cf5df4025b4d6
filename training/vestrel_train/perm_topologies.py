"""The coupling graphs of the four permutation models."""
from __future__ import annotations

# 8 qubits on a line.
LINE_8 = [(i, i + 1) for i in range(7)]

# 12 qubits on a ring.
RING_12 = [(i, i + 1) for i in range(11)] + [(0, 11)]

# The common 27-qubit heavy-hex map: two heavy-hex cells (12-cycles) with pendant chains.
HEAVY_HEX_27 = [
    (0, 1), (1, 2), (1, 4), (2, 3), (3, 5), (4, 7), (5, 8), (6, 7), (7, 10), (8, 9), (8, 11), (10, 12), (11, 14),
    (12, 13), (12, 15), (13, 14), (14, 16), (15, 18), (16, 19), (17, 18), (18, 21), (19, 20), (19, 22), (21, 23),
    (22, 25), (23, 24), (24, 25), (25, 26)]


def _heavy_hex_33() -> list[tuple[int, int]]:
    """Two rows of 12 qubits (0..11 and 12..23) joined by bridge qubits 24, 25, 26 at
    columns 0, 4 and 8 (two heavy-hex cells), and six outward bridge qubits 27..32 at
    columns 2, 6, 10 of each row, where the next rows of the lattice would attach."""
    edges = [(i, i + 1) for i in range(11)] + [(12 + i, 13 + i) for i in range(11)]
    for k, col in enumerate((0, 4, 8)):
        edges += [(col, 24 + k), (12 + col, 24 + k)]
    for k, col in enumerate((2, 6, 10)):
        edges += [(col, 27 + k), (12 + col, 30 + k)]
    return sorted(edges)


HEAVY_HEX_33 = _heavy_hex_33()

# name -> (file stem, qubits, edges, topology text)
MODELS = {
    "permutation_sb3_8qL_v1": (8, LINE_8, "line"),
    "permutation_sb3_12qO_v1": (12, RING_12, "ring"),
    "permutation_sb3_27q_kelda_v1": (27, HEAVY_HEX_27, "heavy-hex 27q (two cells with pendant chains)"),
    "permutation_sb3_33q_morvik_v1": (33, HEAVY_HEX_33, "heavy-hex patch 33q (two cells, six outward bridges)"),
}
