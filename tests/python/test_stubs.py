"""The installed type stub describes the module's real classes and signatures."""
import ast
import inspect
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

import vestrel_native as vn

KINDS = {"posonlyargs": inspect.Parameter.POSITIONAL_ONLY, "args": inspect.Parameter.POSITIONAL_OR_KEYWORD,
         "kwonlyargs": inspect.Parameter.KEYWORD_ONLY}


def stub_path():
    installed = pathlib.Path(vn.__file__).with_name("vestrel_native.pyi")
    return installed if installed.exists() else pathlib.Path(__file__).parents[2] / "python" / "vestrel_native.pyi"


def stub_dir(tmp_path):
    """A folder holding only a copy of the stub: mypy refuses a MYPYPATH that is site-packages,
    which is where the installed stub lives."""
    folder = tmp_path / "stubs"
    folder.mkdir()
    shutil.copy(stub_path(), folder / "vestrel_native.pyi")
    return folder


def stub_tree():
    return ast.parse(stub_path().read_text(), filename=str(stub_path()))


def stub_classes():
    return {node.name: {f.name: f for f in node.body if isinstance(f, ast.FunctionDef)}
            for node in stub_tree().body if isinstance(node, ast.ClassDef)}


def is_static(function: ast.FunctionDef) -> bool:
    return any(isinstance(d, ast.Name) and d.id == "staticmethod" for d in function.decorator_list)


def stub_parameters(function: ast.FunctionDef):
    """(name, kind, default) of each parameter a caller passes (self / cls dropped)."""
    args = function.args
    assert args.vararg is None and args.kwarg is None, f"{function.name}: *args / **kwargs"
    positional = [(a, KINDS["posonlyargs"]) for a in args.posonlyargs] + [(a, KINDS["args"]) for a in args.args]
    defaults = [inspect.Parameter.empty] * (len(positional) - len(args.defaults)) + [
        ast.literal_eval(d) for d in args.defaults]
    out = [(a.arg, kind, d) for (a, kind), d in zip(positional, defaults)]
    out += [(a.arg, KINDS["kwonlyargs"], inspect.Parameter.empty if d is None else ast.literal_eval(d))
            for a, d in zip(args.kwonlyargs, args.kw_defaults)]
    return out if is_static(function) else out[1:]


def real_parameters(callable_, bound: bool):
    params = list(inspect.signature(callable_).parameters.values())
    if bound:  # method descriptors list self (positional-only) first
        assert params[0].name == "self"
        params = params[1:]
    return [(p.name, p.kind, p.default) for p in params]


def constructor(methods):
    return methods.get("__new__") or methods["__init__"]


def test_stub_is_installed_beside_the_extension():
    assert pathlib.Path(vn.__file__).with_name("vestrel_native.pyi").exists()


def test_stub_declares_exactly_the_module_classes():
    tree = stub_tree()
    assert list(stub_classes()) == vn.__all__
    exported = [n for n in tree.body if isinstance(n, ast.Assign) and n.targets[0].id == "__all__"]
    assert exported and ast.literal_eval(exported[0].value) == vn.__all__


@pytest.mark.parametrize("class_name", vn.__all__)
def test_every_method_has_the_real_parameters_kinds_and_defaults(class_name):
    methods = stub_classes()[class_name]
    cls = getattr(vn, class_name)
    assert stub_parameters(constructor(methods)) == real_parameters(cls, bound=False), f"{class_name}()"
    public = {n for n in dir(cls) if not n.startswith("_")}
    assert set(methods) - {"__init__", "__new__"} == public, class_name
    for name in public:
        static = isinstance(inspect.getattr_static(cls, name), staticmethod)
        assert is_static(methods[name]) == static, f"{class_name}.{name}: staticmethod in one only"
        assert stub_parameters(methods[name]) == real_parameters(getattr(cls, name), bound=not static), \
            f"{class_name}.{name}"


@pytest.mark.parametrize("class_name", vn.__all__)
def test_every_parameter_and_return_is_annotated(class_name):
    for name, function in stub_classes()[class_name].items():
        assert function.returns is not None, f"{class_name}.{name} has no return type"
        args = function.args.posonlyargs + function.args.args + function.args.kwonlyargs
        for a in args[0 if is_static(function) else 1:]:
            assert a.annotation is not None, f"{class_name}.{name}({a.arg}) has no type"


def test_mypy_stubtest_agrees_with_the_module(tmp_path):
    pytest.importorskip("mypy.stubtest")
    module_dir = str(pathlib.Path(vn.__file__).parent)
    env = dict(os.environ, MYPYPATH=str(stub_dir(tmp_path)),
               PYTHONPATH=os.pathsep.join([module_dir] + [p for p in sys.path if p]))
    out = subprocess.run([sys.executable, "-m", "mypy.stubtest", "vestrel_native"], capture_output=True, text=True,
                         env=env, cwd=tmp_path)
    assert out.returncode == 0, out.stdout + out.stderr


# ---- return types: real results conform to the stub's annotations ------------------------

def stub_namespace():
    namespace: dict = {}
    exec(compile("from __future__ import annotations\n" + stub_path().read_text(), "stub", "exec"), namespace)
    return namespace


def conforms(value, annotation) -> bool:
    """Whether a value fits a type built from list, tuple, union, int, str, SupportsIndex."""
    import types
    import typing

    origin, args = typing.get_origin(annotation), typing.get_args(annotation)
    if annotation is typing.SupportsIndex:
        return hasattr(value, "__index__")
    if origin is None:
        return type(value) is annotation  # exact: a bool is not an int result
    if origin in (typing.Union, types.UnionType):
        return any(conforms(value, a) for a in args)
    if not isinstance(value, origin):
        return False
    if origin is list:
        return all(conforms(v, args[0]) for v in value)
    if origin is tuple:
        if len(args) == 2 and args[1] is Ellipsis:
            return all(conforms(v, args[0]) for v in value)
        return len(value) == len(args) and all(conforms(v, a) for v, a in zip(value, args))
    raise AssertionError(f"conforms() does not know {annotation}")


def example_calls():
    """(class name, method, call) for every method, on small inputs the shipped models solve."""
    import vestrel_catalog as vc

    line = [(0, 1), (1, 2), (2, 3)]
    dists = [[abs(a - b) for b in range(4)] for a in range(4)]
    circuit = [(0, (0, 3)), (10, (1, 2))]
    router = vn.CircuitRouting()
    perm = vn.PermutationSynthesis(**vc.permutation_args(["permutation_sb3_8qL_v1"]))
    clifford = vn.CliffordSynthesis(**vc.clifford_args(["mc_ft_3qL_v2"]))
    pauli = vn.PauliSynthesis(**vc.pauli_args(["pauli_network_4q_L_4"]))
    linear = vn.LinearFunctionSynthesis()
    identity4 = bytes(1 if r == c else 0 for r in range(8) for c in range(8))
    return [
        ("CircuitRouting", "__new__", lambda: vn.CircuitRouting()),
        ("CircuitRouting", "route", lambda: router.route(circuit, 2, line, dists, {}, ["n_cnots"], 4)),
        ("CircuitRouting", "transpile",
         lambda: router.transpile(circuit, 2, 1, 1, 1, [[0, 1, 2, 3]], line, dists, {}, ["n_cnots"], 4, 1)),
        ("CircuitRouting", "get_dists_max_value", vn.CircuitRouting.get_dists_max_value),
        ("PermutationSynthesis", "__new__", lambda: perm),
        ("PermutationSynthesis", "synthesize", lambda: perm.synthesize("permutation_sb3_8qL_v1", [1, 0, 2, 3, 4, 5, 6, 7])),
        ("PermutationSynthesis", "run", lambda: perm.run("permutation_sb3_8qL_v1", 2, [1, 0, 2, 3, 4, 5, 6, 7])),
        ("LinearFunctionSynthesis", "__new__", lambda: linear),
        ("LinearFunctionSynthesis", "synthesize", lambda: linear.synthesize(0, [1, 0, 0, 0, 1, 0, 1, 0, 1])),
        ("LinearFunctionSynthesis", "run", lambda: linear.run(0, 2, [1, 0, 0, 0, 1, 0, 1, 0, 1])),
        ("CliffordSynthesis", "__new__", lambda: clifford),
        ("CliffordSynthesis", "synthesize", lambda: clifford.synthesize("mc_ft_3qL_v2", [9, 1, 0, 8, 9, 0, 0, 0, 9])),
        ("CliffordSynthesis", "run", lambda: clifford.run("mc_ft_3qL_v2", 4, [9, 1, 0, 8, 9, 0, 0, 0, 9])),
        ("PauliSynthesis", "__new__", lambda: pauli),
        ("PauliSynthesis", "synthesize", lambda: pauli.synthesize("pauli_network_4q_L_4", identity4, ["-IIZZ"])),
        ("PauliSynthesis", "run", lambda: pauli.run("pauli_network_4q_L_4", 4, identity4, ["-IIZZ", "XIIX"])),
    ]


def test_results_have_the_stub_return_types():
    import typing

    namespace = stub_namespace()
    calls = example_calls()
    covered = {(c, m) for c, m, _ in calls}
    for class_name in vn.__all__:
        for name in stub_classes()[class_name]:
            assert (class_name, name) in covered, f"no example call for {class_name}.{name}"
    for class_name, name, call in calls:
        hints = typing.get_type_hints(getattr(namespace[class_name], name), globalns=namespace)
        expected = namespace[class_name] if name == "__new__" else hints["return"]
        result = call()
        if name == "__new__":
            assert type(result).__name__ == class_name
            continue
        assert conforms(result, expected), f"{class_name}.{name} returned {result!r}, stub says {expected}"


def test_stub_only_package_for_mypy_is_installed_with_the_same_text():
    stubs = pathlib.Path(vn.__file__).with_name("vestrel_native-stubs") / "__init__.pyi"
    assert stubs.read_text() == stub_path().read_text()


USAGE = """\
import vestrel_native as vn

limit: int = vn.CircuitRouting.get_dists_max_value()
gates = vn.LinearFunctionSynthesis().run(0, 4, [1.0, 0.0, 0.0, 1.0])
control: int = gates[0][0]
wrong_count = vn.LinearFunctionSynthesis().run(0, "4", [1.0])  # error: arg-type
name: str = vn.CircuitRouting.get_dists_max_value()  # error: assignment
vn.PermutationSynthesis([], {}, {})  # error: call-arg
vn.CliffordSynthesis.synthesize  # fine: the attribute exists
vn.PauliSynthesis.solve  # error: attr-defined
"""


def test_a_type_checker_reads_the_stub(tmp_path):
    """mypy, given the stub, accepts correct calls and reports misuse on exactly the marked lines."""
    pytest.importorskip("mypy")
    (tmp_path / "usage.py").write_text(USAGE)
    env = dict(os.environ, MYPYPATH=str(stub_dir(tmp_path)))
    out = subprocess.run([sys.executable, "-m", "mypy", "--no-incremental", "--hide-error-context",
                          "--no-error-summary", "usage.py"], capture_output=True, text=True, env=env, cwd=tmp_path)
    reported = {(int(line.split(":")[1]), line.rsplit("[", 1)[-1].rstrip("]"))
                for line in out.stdout.splitlines() if ": error:" in line}
    expected = {(number, line.split("# error: ")[1]) for number, line in enumerate(USAGE.splitlines(), 1)
                if "# error: " in line}
    assert reported == expected, out.stdout + out.stderr
