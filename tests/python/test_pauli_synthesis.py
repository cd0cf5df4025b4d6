"""PauliSynthesis seen from Python, on an embedded model.

As for Cliffords, the success paths use action lists in which every network output is the
same gate, so the result does not depend on the (possibly stand-in) weights.
"""
import pytest

import vestrel_native as vn

MODEL = "pauli_network_4q_L_4"  # 4 qubits, horizon 6: 112 inputs, 19 outputs
PATH = "/models/pauli-ai-models"
OUTPUTS = 19


def identity(n=4):
    return bytes(1 if r == c else 0 for r in range(2 * n) for c in range(2 * n))


def service(gates, steps=10, horizon=6):
    info = [{"model_name": MODEL, "qubits": "4", "horizon": str(horizon), "default_n_steps": str(steps)}]
    return vn.PauliSynthesis(
        info, {MODEL: gates}, {MODEL: [[0, 1, 2, 3]]}, {MODEL: [list(range(OUTPUTS))]}, PATH
    )


def every_output(name, qubits):
    return [(name, qubits)] * OUTPUTS


@pytest.mark.parametrize("label,sign", [("-IIZZ", -1), ("IIZZ", 1), ("iIIZZ", 1), ("-iIIZZ", 1)])
def test_emitted_rotation_and_its_sign(label, sign):
    s = service(every_output("cx", [1, 0]))
    # CX(1, 0) turns ZZ on qubits 0, 1 into Z on qubit 1; a second CX restores the identity.
    expected = [("cx", (1, 0), (0, 0)), ("rz", (1, 0), (0, sign)), ("cx", (1, 0), (0, 0))]
    assert s.synthesize(MODEL, identity(), [label]) == expected
    assert s.run(MODEL, 2, identity(), [label]) == expected


def test_tableau_forms_and_empty_network():
    s = service(every_output("h", [0]))
    for tableau in (identity(), bytearray(identity()), list(identity())):
        assert s.synthesize(MODEL, tableau, []) == []
        assert s.synthesize(MODEL, tableau, ()) == []


def test_reported_failures_are_runtime_errors():
    s = service(every_output("h", [0]), steps=0)
    with pytest.raises(RuntimeError, match=r"^Model nope not found$"):
        s.synthesize("nope", b"\x00", ["bad label"])
    with pytest.raises(RuntimeError, match=r"^Solution not found in pauli network synthesis$"):
        s.synthesize(MODEL, identity(), ["XXXX"])
    with pytest.raises(RuntimeError, match=r"^No solution found in 3 pauli network synthesis runs for model " + MODEL):
        s.run(MODEL, 3, identity(), ["XXXX"])
    with pytest.raises(RuntimeError, match=r"^No solution found in 0 pauli network synthesis runs for model "):
        s.run(MODEL, 0, b"", ["not even parsed"])


def test_identity_rotation_is_refused_by_index():
    s = service(every_output("cx", [1, 0]))
    text = r'^Rotation 1 \("-IIII"\) is the identity on every qubit and cannot be synthesized$'
    with pytest.raises(RuntimeError, match=text):
        s.synthesize(MODEL, identity(), ["XXXX", "-IIII"])
    with pytest.raises(RuntimeError, match=text):
        s.run(MODEL, 5, identity(), ["XXXX", "-IIII"])


@pytest.mark.parametrize(
    "tableau,rotations,text",
    [
        (identity(), ["XX Y"], r"Pauli string label is not valid\."),
        (identity()[:-1], [], "Clifford tableau of 63 bytes"),
        (identity(), ["XXX"], r"Number of qubits differ for Clifford \(4 qubits\) and Paulis \(3 qubits\)"),
        (identity(5), ["XXXXX"], "valid permutation of length 4 for a network of 5 qubits"),
    ],
    ids=["label", "tableau length", "qubit counts", "tableau larger than the model"],
)
def test_internal_errors_are_panics(tableau, rotations, text):
    s = service(every_output("h", [0]))
    with pytest.raises(BaseException, match=text) as info:
        s.synthesize(MODEL, tableau, rotations)
    assert type(info.value).__name__ == "PanicException"
    assert not isinstance(info.value, Exception)
