"""The model catalogue (models/catalog.json) against the files under models/ and the test
weights the build makes for entries that are not trained yet."""
import hashlib
import json
import pathlib
import subprocess
import sys

import numpy as np
import pytest
from safetensors.numpy import load_file

ROOT = pathlib.Path(__file__).resolve().parents[2]
CATALOG = json.loads((ROOT / "models" / "catalog.json").read_text())
SERVICES = {"permutation": 4, "pauli": 7, "clifford": 27, "linear_function": 29}


def entries():
    for service in SERVICES:
        directory = CATALOG[service]["directory"]
        for name, entry in CATALOG[service]["files"].items():
            yield service, directory, name, entry


def test_catalogue_lists_every_model_file_once():
    for service, count in SERVICES.items():
        files = CATALOG[service]["files"]
        assert len(files) == count, service
        assert all(name.endswith(".safetensors") for name in files)
    # The build reads the linear-function files in sorted name order as model_id order.
    names = list(CATALOG["linear_function"]["files"])
    assert names == sorted(names)
    assert [int(n.split("_")[1]) for n in names] == list(range(29))


def test_trained_flags_match_the_files_under_models():
    for service, directory, name, entry in entries():
        path = ROOT / "models" / directory / name
        if entry.get("trained"):
            assert path.is_file(), f"{name} is marked trained but models/{directory}/{name} is missing"
            digest = hashlib.sha256(path.read_bytes()).hexdigest()
            assert entry.get("sha256") == digest, f"{name}: sha256 in the catalogue is not that of the file"
        else:
            assert not path.exists(), f"{name} is under models/ but not marked trained"
            assert "sha256" not in entry, f"{name} is not trained but carries a sha256"
    known = {(d, n) for _, d, n, _ in entries()}
    for service in SERVICES:
        directory = CATALOG[service]["directory"]
        for path in (ROOT / "models" / directory).glob("*"):
            assert (directory, path.name) in known, f"models/{directory}/{path.name} is not in the catalogue"


def expected_shapes(service, entry):
    n, (width_in, h1, h2, out) = entry["qubits"], entry["widths"]
    if service == "clifford":
        assert width_in == 16 * n * n
        assert out == 2 * n + 2 * (n - 1) + 1  # h, s per qubit; cx both ways per tree edge; no-move
        return {"0.weight": (16, 4, 1, 1), "0.bias": (16,), "3.weight": (h1, width_in), "3.bias": (h1,),
                "5.weight": (h2, h1), "5.bias": (h2,), "7.weight": (out, h2), "7.bias": (out,)}
    if service == "pauli":
        assert width_in == 2 * n * (2 * n + 6)
        assert out == 3 * n + 2 * (n - 1) + 1
    elif service == "linear_function":
        assert width_in == n * n and out == 2 * n - 1
    else:
        assert width_in == n * n
    assert (h1, h2) == (512, 256)
    return {"0.weight": (h1, width_in), "0.bias": (h1,), "2.weight": (h2, h1), "2.bias": (h2,),
            "4.weight": (out, h2), "4.bias": (out,)}


@pytest.fixture(scope="module")
def test_weights(tmp_path_factory):
    """Test weights for one entry of each service, made twice to check they are seeded."""
    picks = {}
    for service, directory, name, _ in entries():
        picks.setdefault(service, f"{directory}/{name}")
    out = [tmp_path_factory.mktemp(f"weights{i}") for i in range(2)]
    for d in out:
        subprocess.run([sys.executable, str(ROOT / "training" / "make_test_weights.py"),
                        "--catalog", str(ROOT / "models" / "catalog.json"), "--out", str(d), *picks.values()],
                       check=True, capture_output=True)
    return out, picks


def test_test_weights_have_the_catalogue_shapes_and_are_seeded(test_weights):
    (first, second), picks = test_weights
    by_key = {f"{d}/{n}": (s, e) for s, d, n, e in entries()}
    for key in picks.values():
        service, entry = by_key[key]
        data = (first / key).read_bytes()
        assert data == (second / key).read_bytes(), key
        tensors = load_file(str(first / key))  # the reference reader accepts our hand-written files
        assert {k: v.shape for k, v in tensors.items()} == expected_shapes(service, entry), key
        for name, values in tensors.items():
            assert values.dtype == np.float32
            fan_in = np.prod(tensors[name.replace(".bias", ".weight")].shape[1:])
            assert np.all(np.abs(values) <= 1 / np.sqrt(fan_in) + 1e-7), (key, name)
            assert np.std(values) > 0, (key, name)


def test_every_entry_has_the_services_widths():
    for service, _, name, entry in entries():
        expected_shapes(service, entry)
