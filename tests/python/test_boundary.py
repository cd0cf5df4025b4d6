"""The module as Python sees it: import, classes, signatures, argument errors."""
import importlib
import inspect
import subprocess
import sys
import textwrap

import pytest

import vestrel_native as vn

CLASSES = ["CircuitRouting", "CliffordSynthesis", "PermutationSynthesis", "LinearFunctionSynthesis", "PauliSynthesis"]

SIGNATURES = {
    "CircuitRouting": "()",
    "CircuitRouting.route": "(self, /, circuit, runs, coupling_map, dists, err_map, metrics_names, num_qubits)",
    "CircuitRouting.transpile": "(self, /, circuit, runs, inner_its, its, shots, layout, coupling_map, dists, "
    "err_map, metrics_names, num_qubits, max_seconds)",
    "CircuitRouting.get_dists_max_value": "()",
    "PermutationSynthesis": "(model_info, cmap, valid_perms, models_path)",
    "PermutationSynthesis.synthesize": "(self, /, model_id, data)",
    "PermutationSynthesis.run": "(self, /, model_id, num_runs, data)",
    "LinearFunctionSynthesis": "()",
    "LinearFunctionSynthesis.synthesize": "(self, /, model_id, data)",
    "LinearFunctionSynthesis.run": "(self, /, model_id, num_runs, data)",
    "CliffordSynthesis": "(model_info, act_gates, valid_perms, act_perms, models_path)",
    "CliffordSynthesis.synthesize": "(self, /, model_id, circuit)",
    "CliffordSynthesis.run": "(self, /, model_id, num_runs, circuit)",
    "PauliSynthesis": "(model_info, act_gates, valid_perms, act_perms, models_path)",
    "PauliSynthesis.synthesize": "(self, /, model_id, clifford_tableau, rotations)",
    "PauliSynthesis.run": "(self, /, model_id, num_runs, tableau, rotations)",
}


def resolve(path):
    obj = vn
    for part in path.split("."):
        obj = getattr(obj, part)
    return obj


def test_module_holds_the_five_classes_in_order():
    assert vn.__all__ == CLASSES
    assert sorted(n for n in dir(vn) if not n.startswith("__")) == sorted(CLASSES)
    assert all(isinstance(getattr(vn, n), type) for n in CLASSES)


def test_second_import_gives_the_same_module():
    assert importlib.import_module("vestrel_native") is vn
    del sys.modules["vestrel_native"]
    try:
        again = importlib.import_module("vestrel_native")
        assert again.CircuitRouting is vn.CircuitRouting
    finally:
        sys.modules["vestrel_native"] = vn


@pytest.mark.parametrize("path,expected", sorted(SIGNATURES.items()))
def test_signatures(path, expected):
    assert str(inspect.signature(resolve(path))) == expected


def test_docstrings_are_signature_only():
    assert vn.CircuitRouting.__doc__ is None or vn.CircuitRouting.__doc__.strip() == ""
    assert vn.CircuitRouting.route.__text_signature__.startswith("($self, circuit")


def test_get_dists_max_value_on_class_and_instance():
    assert vn.CircuitRouting.get_dists_max_value() == 2147483647
    assert vn.CircuitRouting().get_dists_max_value() == 2147483647


def test_subinterpreter_import_is_refused():
    interpreters = pytest.importorskip("_xxsubinterpreters")
    code = textwrap.dedent(
        """
        import _xxsubinterpreters as interpreters, sys
        import vestrel_native
        interp = interpreters.create()
        try:
            interpreters.run_string(interp, "import vestrel_native")
        except Exception as exc:
            print("FAILED", type(exc).__name__, exc)
        else:
            print("IMPORTED")
        """
    )
    del interpreters
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert "FAILED" in out.stdout, out.stdout + out.stderr
    assert "sub-interpreters" in out.stdout


ROUTE_ARGS = dict(circuit=[], runs=1, coupling_map=[], dists=[], err_map={}, metrics_names=[], num_qubits=3)


def route_with(**changes):
    args = dict(ROUTE_ARGS, **changes)
    return vn.CircuitRouting().route(**args)


# (call, exception type, exact message or prefix ending in "*")
ARGUMENT_ERRORS = [
    (lambda: vn.CircuitRouting(1), TypeError, "CircuitRouting.__new__() takes 0 positional arguments but 1 was given"),
    (lambda: vn.CircuitRouting().route(), TypeError,
     "CircuitRouting.route() missing 7 required positional arguments: 'circuit', 'runs', 'coupling_map', "
     "'dists', 'err_map', 'metrics_names', and 'num_qubits'"),
    (lambda: vn.CircuitRouting().route([], 1, [], [], {}, []), TypeError,
     "CircuitRouting.route() missing 1 required positional argument: 'num_qubits'"),
    (lambda: vn.CircuitRouting().route([], 1, [], [], {}, [], 3, 4), TypeError,
     "CircuitRouting.route() takes 7 positional arguments but 8 were given"),
    (lambda: vn.CircuitRouting().route([], 1, [], [], {}, [], 3, runs=2), TypeError,
     "CircuitRouting.route() got multiple values for argument 'runs'"),
    (lambda: route_with(bogus=1), TypeError, "CircuitRouting.route() got an unexpected keyword argument 'bogus'"),
    (lambda: vn.PermutationSynthesis([], {}, {}), TypeError,
     "PermutationSynthesis.__new__() missing 1 required positional argument: 'models_path'"),
    (lambda: vn.LinearFunctionSynthesis().run(0, 1), TypeError,
     "LinearFunctionSynthesis.run() missing 1 required positional argument: 'data'"),
    (lambda: route_with(runs="3"), TypeError, "argument 'runs': *"),
    (lambda: route_with(runs=-1), OverflowError, "can't convert negative int to unsigned"),
    (lambda: route_with(runs=2**64), OverflowError, "*"),
    (lambda: route_with(circuit=[[0, [1, 2]]]), TypeError, "argument 'circuit': *"),
    (lambda: route_with(circuit="ab"), TypeError, "argument 'circuit': *"),
    (lambda: route_with(circuit=5), TypeError, "argument 'circuit': *"),
    (lambda: route_with(circuit=[(0, (1, 2, 3))]), ValueError, "expected tuple of length 2, but got tuple of length 3"),
    (lambda: route_with(dists=[[2**31]]), OverflowError, "out of range integral type conversion attempted"),
    (lambda: route_with(dists=[[-(2**31) - 1]]), OverflowError, "out of range integral type conversion attempted"),
    (lambda: route_with(err_map=[((0, 1), 0.5)]), TypeError, "argument 'err_map': *"),
    (lambda: route_with(err_map={(0, 1): "x"}), TypeError, "argument 'err_map': *"),
    (lambda: route_with(metrics_names=[1]), TypeError, "argument 'metrics_names': *"),
    (lambda: vn.PauliSynthesis([], {}, {}, {}, "p").synthesize("m", "abc", []), TypeError, "argument 'clifford_tableau': *"),
    (lambda: vn.PauliSynthesis([], {}, {}, {}, "p").synthesize("m", [256], []), OverflowError,
     "out of range integral type conversion attempted"),
    (lambda: vn.PauliSynthesis([], {}, {}, {}, "p").synthesize("m", b"", "XX"), TypeError, "argument 'rotations': *"),
    (lambda: vn.CliffordSynthesis([{"model_name": 3}], {}, {}, {}, "p"), TypeError, "argument 'model_info': *"),
    (lambda: vn.CliffordSynthesis([], {}, {}, {}, b"p"), TypeError, "argument 'models_path': *"),
]


@pytest.mark.parametrize("call,error,message", ARGUMENT_ERRORS)
def test_argument_errors(call, error, message):
    with pytest.raises(error) as info:
        call()
    assert type(info.value) is error
    text = str(info.value)
    if message.endswith("*"):
        assert text.startswith(message[:-1]), text
    else:
        assert text == message
    if text.startswith("argument '"):
        assert type(info.value.__cause__) is TypeError
        assert text.endswith(str(info.value.__cause__))
    else:
        assert info.value.__cause__ is None


def test_sequences_other_than_lists_are_accepted():
    # Tuples and ranges convert like lists; a dict subclass converts like a dict.
    class Errors(dict):
        pass

    try:
        route_with(circuit=((0, (0, 1)),), dists=(range(3), range(3), range(3)), err_map=Errors({(0, 1): 1}),
                   metrics_names=("n_cnots",))
    except NotImplementedError:
        pass


def test_index_objects_are_accepted_as_integers():
    class Index:
        def __index__(self):
            return 2

    try:
        route_with(runs=Index(), num_qubits=Index())
    except NotImplementedError:
        pass


def test_failure_texts_keep_a_nul_and_what_follows(capfd):
    # Texts built from the caller's own reach Python (and standard error) whole.
    import vestrel_catalog as vc

    services = [
        (vn.PermutationSynthesis(**vc.permutation_args(["permutation_sb3_8qL_v1"])), ([0],)),
        (vn.CliffordSynthesis(**vc.clifford_args(["mc_ft_3qL_v2"])), ([9],)),
        (vn.PauliSynthesis(**vc.pauli_args(["pauli_network_4q_L_4"])), (b"", [])),
    ]
    for service, data in services:
        for call in (lambda: service.synthesize("a\x00b", *data), lambda: service.run("a\x00b", 1, *data)):
            with pytest.raises(RuntimeError) as info:
                call()
            assert str(info.value) == "Model a\x00b not found"

    args = vc.clifford_args(["mc_ft_3qL_v2"])
    args["act_gates"]["mc_ft_3qL_v2"][0] = ("h\x00x", [])
    capfd.readouterr()
    with pytest.raises(BaseException) as info:
        vn.CliffordSynthesis(**args)
    assert type(info.value).__name__ == "PanicException"
    assert str(info.value) == 'action gate "h\x00x" needs 1 qubit, got none'
    assert capfd.readouterr().err == 'action gate "h\x00x" needs 1 qubit, got none\n'
