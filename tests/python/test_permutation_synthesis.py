"""PermutationSynthesis seen from Python: construction lines, reported failures, the
ValueError for data that is not a permutation, and the shape of results."""
import random

import pytest

import vestrel_native as vn

PATH = "/models/permutation-ai-models"
LINE8 = "permutation_sb3_8qL_v1"
LINE8_EDGES = [(i, i + 1) for i in range(7)]


def line8_service():
    info = [{"model_name": LINE8, "qubits": "8", "topology": "line", "coupling_map_hash": "h",
             "default_n_steps": "64"}]
    return vn.PermutationSynthesis(info, {LINE8: LINE8_EDGES}, {LINE8: [list(range(8)), list(range(7, -1, -1))]},
                                   PATH)


@pytest.fixture(scope="module")
def line8():
    return line8_service()


def test_descriptions_that_cannot_be_used_are_printed_on_fd1(capfd):
    info = [
        {"qubits": "8"},
        {"model_name": "orphan", "qubits": "8", "coupling_map_hash": "h", "default_n_steps": "1"},
        {"model_name": "nofile", "qubits": "8", "coupling_map_hash": "h", "default_n_steps": "1"},
        {"model_name": LINE8, "qubits": "8 ", "coupling_map_hash": "h", "default_n_steps": "1"},
    ]
    cmap = {"nofile": LINE8_EDGES, LINE8: LINE8_EDGES}
    valid = {"nofile": [list(range(8))], LINE8: [list(range(8))]}
    service = vn.PermutationSynthesis(info, cmap, valid, PATH)
    assert capfd.readouterr().out.splitlines() == [
        "Error getting model_name",
        "Error loading model infor for orphan: Mising coupling map",
        "Error loading model infor for nofile: Model not found: " + PATH + "/nofile.safetensors",
        "Error loading model infor for " + LINE8 + ": invalid digit found in string",
    ]
    with pytest.raises(RuntimeError, match="^Model " + LINE8 + " not found$"):
        service.synthesize(LINE8, list(range(8)))


def test_unknown_model_is_a_runtime_error_before_any_data_check():
    service = vn.PermutationSynthesis([], {}, {}, PATH)
    for call in (lambda: service.synthesize("m", [0, 0]), lambda: service.run("m", 3, [5])):
        with pytest.raises(RuntimeError) as info:
            call()
        assert str(info.value) == "Model m not found"


@pytest.mark.parametrize("data,message", [
    ([0, 1, 2], "data must be a permutation of 0..7 (8 entries), but it has 3 entries"),
    (list(range(9)), "data must be a permutation of 0..7 (8 entries), but it has 9 entries"),
    ([0, 1, 2, 3, 4, 5, 6, 8], "data must be a permutation of 0..7, but entry 7 is 8"),
    ([0, 1, 2, 3, 4, 5, 6, 6], "data must be a permutation of 0..7, but 6 appears more than once"),
])
def test_data_that_is_not_a_permutation_is_a_value_error(line8, data, message):
    for call in (lambda: line8.synthesize(LINE8, data), lambda: line8.run(LINE8, 2, data)):
        with pytest.raises(ValueError) as info:
            call()
        assert type(info.value) is ValueError
        assert str(info.value) == message


def test_identity_and_zero_runs(line8):
    identity = list(range(8))
    assert line8.synthesize(LINE8, identity) == []
    assert line8.run(LINE8, 3, tuple(identity)) == []
    with pytest.raises(RuntimeError) as info:
        line8.run(LINE8, 0, identity)
    assert str(info.value) == "No solution found in 0 permutation synthesis runs."


def test_results_are_swaps_on_edges_that_realise_the_permutation(line8):
    # Whatever the embedded weights, a result must be a list of (int, int) SWAPs on the
    # line which, applied in order to the identity arrangement, give the permutation.
    rng = random.Random(31)
    edges = {frozenset(e) for e in LINE8_EDGES}
    for _ in range(10):
        data = list(range(8))
        k = rng.randrange(7)
        data[k], data[k + 1] = data[k + 1], data[k]
        try:
            swaps = line8.run(LINE8, 5, data)
        except RuntimeError as error:
            assert str(error) == "No solution found in 5 permutation synthesis runs."
            continue
        assert isinstance(swaps, list)
        arrangement = list(range(8))
        for swap in swaps:
            assert type(swap) is tuple and len(swap) == 2 and all(type(q) is int for q in swap)
            assert frozenset(swap) in edges
            a, b = swap
            arrangement[a], arrangement[b] = arrangement[b], arrangement[a]
        assert arrangement == data
