"""The installed type stub describes the module's real classes and signatures."""
import ast
import inspect
import pathlib

import vestrel_native as vn


def stub_path():
    installed = pathlib.Path(vn.__file__).with_name("vestrel_native.pyi")
    return installed if installed.exists() else pathlib.Path(__file__).parents[2] / "python" / "vestrel_native.pyi"


def stub_classes():
    tree = ast.parse(stub_path().read_text())
    classes = {}
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            classes[node.name] = {f.name: f for f in node.body if isinstance(f, ast.FunctionDef)}
    return classes


def parameter_names(function):
    names = [a.arg for a in function.args.posonlyargs + function.args.args]
    return names[1:] if names and names[0] in ("self", "cls") else names


def test_stub_is_installed_beside_the_extension():
    assert pathlib.Path(vn.__file__).with_name("vestrel_native.pyi").exists()


def test_stub_lists_every_class_and_method_with_the_real_parameters():
    classes = stub_classes()
    assert list(classes) == vn.__all__
    for class_name, methods in classes.items():
        cls = getattr(vn, class_name)
        real_init = [p for p in inspect.signature(cls).parameters]
        assert parameter_names(methods["__init__"]) == real_init, class_name
        public = {n for n in dir(cls) if not n.startswith("_")}
        assert set(methods) - {"__init__"} == public, class_name
        for name in public:
            real = [p for p in inspect.signature(getattr(cls, name)).parameters if p != "self"]
            assert parameter_names(methods[name]) == real, f"{class_name}.{name}"
