"""CliffordSynthesis seen from Python, on an embedded model.

The embedded weights may be stand-ins, so the success paths use action lists that make the
network's choice irrelevant (every output is the same gate); the rollout logic itself is
tested in C++ against hand-built networks.
"""
import pytest

import vestrel_native as vn

MODEL = "mc_ft_3qL_v2"  # 3 qubits, 11 outputs
PATH = "/models/clifford-ai-models"
OUTPUTS = 11
IDENTITY_3 = [9, 0, 0, 0, 9, 0, 0, 0, 9]
H0_3 = [6, 0, 0, 0, 9, 0, 0, 0, 9]  # H on qubit 0: one gate from the identity


def service(gates, steps=10, perms=None):
    info = [{"model_name": MODEL, "qubits": "3", "default_n_steps": str(steps)}]
    return vn.CliffordSynthesis(
        info,
        {MODEL: gates},
        {MODEL: perms or [list(range(9))]},
        {MODEL: [list(range(OUTPUTS))] * len(perms or [0])},
        PATH,
    )


def every_output(name, qubits):
    # One more op than "no move" needs: every output of the network is this gate.
    return [(name, qubits)] * OUTPUTS


def panic_type():
    try:
        service(every_output("sx", [0])).synthesize(MODEL, H0_3)
    except BaseException as e:  # noqa: BLE001 - the internal-error exception is a BaseException
        return type(e)
    raise AssertionError("no internal error")


def test_identity_gives_an_empty_circuit():
    assert service(every_output("h", [0])).synthesize(MODEL, IDENTITY_3) == []


@pytest.mark.parametrize("method", ["synthesize", "run"])
def test_gate_tuples(method):
    s = service(every_output("h", [0]))
    args = (MODEL, H0_3) if method == "synthesize" else (MODEL, 3, H0_3)
    result = getattr(s, method)(*args)
    assert result == [("h", (0, 0), (0, 0))]
    name, qubits, parameter = result[0]
    assert type(name) is str and type(qubits) is tuple and type(parameter) is tuple


def test_cx_tuple_and_symmetry():
    # Swapping qubits 0 and 2 of a 3-qubit line: cell (r, c) -> (2 - r, 2 - c).
    mirror = [8 - k for k in range(9)]
    s = service(every_output("cx", [0, 1]), perms=[list(range(9)), mirror])
    cx01 = [9, 1, 0, 8, 9, 0, 0, 0, 9]
    assert s.synthesize(MODEL, cx01) == [("cx", (0, 1), (0, 0))]


def test_reported_failures_are_runtime_errors():
    s = service(every_output("h", [0]), steps=0)
    with pytest.raises(RuntimeError, match=r"^Model nope not found$"):
        s.synthesize("nope", [1, 2, 3])
    with pytest.raises(RuntimeError, match=r"^Model nope not found$"):
        s.run("nope", 2, IDENTITY_3)
    far = [6, 0, 0, 0, 6, 0, 0, 0, 9]  # two gates away; the step limit allows one step
    with pytest.raises(RuntimeError, match=r"^Solution not found in clifford synthesis$"):
        s.synthesize(MODEL, far)
    with pytest.raises(RuntimeError, match=r"^No solution found in 4 clifford synthesis runs\.$"):
        s.run(MODEL, 4, far)
    with pytest.raises(RuntimeError, match=r"^No solution found in 0 clifford synthesis runs\.$"):
        s.run(MODEL, 0, IDENTITY_3)


def test_empty_service_knows_no_model():
    with pytest.raises(RuntimeError, match=r"^Model m not found$"):
        vn.CliffordSynthesis([], {}, {}, {}, PATH).synthesize("m", IDENTITY_3)


@pytest.mark.parametrize(
    "gates,cells,text",
    [
        (every_output("sx", [0]), H0_3, "Unsupported operation for Cliffords."),
        (every_output("h", [5]), H0_3, "qubit 5"),
        (every_output("h", [0]), [6, 0, 0, 0, 9, 0, 0, 0, 99], "99"),
    ],
)
def test_internal_errors_are_panics(gates, cells, text):
    panic = panic_type()
    assert panic.__name__ == "PanicException" and not issubclass(panic, Exception)
    with pytest.raises(panic, match=text):
        service(gates).synthesize(MODEL, cells)


def test_bad_description_is_reported_on_stdout(capfd):
    s = vn.CliffordSynthesis([{"qubits": "3"}, {"model_name": "x"}], {}, {}, {}, PATH)
    out = capfd.readouterr().out
    assert out == "Error getting model_name\nError loading model infor for x: Mising num qubits\n"
    with pytest.raises(RuntimeError, match="Model x not found"):
        s.synthesize("x", IDENTITY_3)
