"""training/make.py: every recipe replays as a dry run (inputs by hash, each step's arguments
by its own parser), the dry run refuses broken recipes, and a smoke remake of the smallest
model of each service reaches the catalogue's figures within noise. Run: python3 -m pytest
training/tests"""
import json
import math
import os
import subprocess
import sys
from pathlib import Path

import pytest

TRAINING = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(TRAINING))
import torch  # noqa: E402,F401  (a test requirement: a missing torch must fail, not skip)

import make  # noqa: E402
from vestrel_train import catalog  # noqa: E402

SMALLEST = ["linear_00_3q.safetensors", "permutation_sb3_8qL_v1.safetensors", "mc_ft_3qL_v2.safetensors",
            "pauli_network_4q_L_4.safetensors"]
CATALOG = catalog.load()


def test_every_model_file_has_a_recipe_that_dry_runs(tmp_path):
    files = [f for s in ("linear_function", "permutation", "clifford", "pauli") for f in CATALOG[s]["files"]]
    for file in files:
        recipe = make.load_recipe(file)
        assert recipe["service"] in CATALOG and file in CATALOG[recipe["service"]]["files"], file
        for key, source in recipe["inputs"].items():
            assert "build_data" in source or "model" in source, (file, key)
        make.dry_run(file, tmp_path / file)


def _recipe(tmp_path, monkeypatch, steps, inputs=None, name="linear_00_3q"):
    recipes = tmp_path / "recipes"
    recipes.mkdir(exist_ok=True)
    rec = {"model": name + ".safetensors", "service": "linear_function", "inputs": inputs or {}, "steps": steps,
           "result": {"step": steps[0]["id"], "file": "{dir}/x"}, "figures_from": steps[0]["id"]}
    (recipes / (name + ".json")).write_text(json.dumps(rec))
    monkeypatch.setattr(make, "RECIPES", recipes)
    monkeypatch.setattr(make, "BUILD_DATA", tmp_path / "build-data")
    return name + ".safetensors"


GOOD_STEP = {"id": "train", "kind": "train_linear", "args": ["--models", "0", "--out", "{dir}"]}


@pytest.mark.parametrize("steps, inputs, refusal", [
    ([dict(GOOD_STEP, args=["--models", "0", "--epochs", "3"])], None, "refused"),          # no such option
    ([dict(GOOD_STEP, args=["--seed", "x"])], None, "refused"),                            # not an int
    ([dict(GOOD_STEP, kind="train_everything")], None, "unknown kind"),
    ([GOOD_STEP, GOOD_STEP], None, "distinct ids"),
    ([dict(GOOD_STEP, args=["--out", "{dir:later}"])], None, "no earlier step"),
    ([dict(GOOD_STEP, args=["--init-from", "{input:donor}"])], None, "no input donor"),
    ([GOOD_STEP], {"old": {"build_data": "ab" * 32}}, "missing"),
    ([GOOD_STEP], {"old": {"path": "training/runs/x"}}, "needs 'build_data'"),
    ([GOOD_STEP], {"me": {"model": "linear_00_3q.safetensors"}}, "needs itself"),
    ([GOOD_STEP], {"p": {"model": "linear_99_3q.safetensors"}}, "no recipe"),
])
def test_dry_run_refuses_broken_recipes(tmp_path, monkeypatch, steps, inputs, refusal):
    file = _recipe(tmp_path, monkeypatch, steps, inputs)
    with pytest.raises(make.RecipeError, match=refusal):
        make.dry_run(file, tmp_path / "out")


def test_build_data_is_checked_by_its_hash(tmp_path, monkeypatch):
    data = b"weights"
    digest = __import__("hashlib").sha256(data).hexdigest()
    file = _recipe(tmp_path, monkeypatch, [GOOD_STEP], {"old": {"build_data": digest}})
    (tmp_path / "build-data").mkdir()
    blob = tmp_path / "build-data" / (digest + ".safetensors")
    blob.write_bytes(data)
    make.dry_run(file, tmp_path / "out")
    blob.write_bytes(b"other weights")
    with pytest.raises(make.RecipeError, match="does not have the sha256"):
        make.dry_run(file, tmp_path / "out")


STEP_TOOL = """import json, pathlib, sys
mode, where, value = sys.argv[1:4]
with open(pathlib.Path(where).parent.parent / "runs.txt", "a") as f:
    f.write(mode + "\\n")
if mode == "write":
    pathlib.Path(where).write_text(value)
else:
    print(json.dumps({"value": pathlib.Path(value).read_text()}))
"""


def test_a_step_after_one_that_ran_again_runs_again(tmp_path, monkeypatch):
    """Changing an earlier step's arguments must not leave a later step's stale figures."""
    (tmp_path / "tool.py").write_text(STEP_TOOL)
    monkeypatch.setitem(make.KINDS, "toy", str(tmp_path / "tool.py"))
    monkeypatch.setattr(make, "ensure_tools", lambda service: None)
    out = tmp_path / "out"

    def remake(value):
        steps = [{"id": "a", "kind": "toy", "args": ["write", "{dir}/a.txt", value]},
                 {"id": "b", "kind": "toy", "args": ["read", "{dir}/x", "{dir:a}/a.txt"]}]
        file = _recipe(tmp_path, monkeypatch, steps)
        recipe = json.loads((tmp_path / "recipes" / "linear_00_3q.json").read_text())
        recipe.update(result={"step": "a", "file": "{dir}/a.txt"}, figures_from="b")
        (tmp_path / "recipes" / "linear_00_3q.json").write_text(json.dumps(recipe))
        return make.make(file, out, log=False)

    assert remake("1") == {"value": "1"}
    (out / "b" / "left over").write_text("made from the old a")
    assert remake("1") == {"value": "1"}
    assert (out / "runs.txt").read_text().split() == ["write", "read"]  # nothing ran again
    assert remake("2") == {"value": "2"}
    assert (out / "runs.txt").read_text().split() == ["write", "read", "write", "read"]
    assert not (out / "b" / "left over").exists()
    assert (out / "linear_00_3q.safetensors").read_text() == "2"


def test_check_allows_noise_and_nothing_more(monkeypatch):
    file = "permutation_sb3_8qL_v1.safetensors"
    want = CATALOG["permutation"]["files"][file]["figures"]
    assert make.check(file, dict(want)) == []
    worse = dict(want, mean_cx=want["mean_cx"] * 1.05)
    assert any("mean_cx" in p for p in make.check(file, worse))
    one_lost = dict(want, success=1 - 1 / want["instances"])
    assert make.check(file, one_lost) == []
    two_lost = dict(want, success=1 - 2 / want["instances"])
    assert any("success" in p for p in make.check(file, two_lost))
    other_set = dict(want, held_out_seed=want["held_out_seed"] + 1)
    assert any("held_out_seed" in p for p in make.check(file, other_set))


@pytest.fixture(scope="module")
def smoke(tmp_path_factory):
    """The four smallest models remade from scratch, two at a time (2 cores), longest first."""
    import time

    out = tmp_path_factory.mktemp("make")
    env = dict(os.environ, OMP_NUM_THREADS="1", MKL_NUM_THREADS="1")
    # The C++ tools first, once (a fresh clone builds them here).
    for service in ("linear_function", "permutation", "clifford"):
        make.ensure_tools(service)
    queue = ["pauli_network_4q_L_4.safetensors", "mc_ft_3qL_v2.safetensors", "permutation_sb3_8qL_v1.safetensors",
             "linear_00_3q.safetensors"]
    results, running, start = {}, [], time.monotonic()
    while queue or running:
        while queue and len(running) < 2:
            file = queue.pop(0)
            stdout, log = open(out / (file + ".out"), "w"), open(out / (file + ".log"), "w")
            proc = subprocess.Popen([sys.executable, str(TRAINING / "make.py"), file, "--out", str(out / file),
                                     "--check"], stdout=stdout, stderr=log, text=True, env=env)
            running.append((file, proc, stdout, log))
        for item in list(running):
            file, proc, stdout, log = item
            if proc.poll() is None:
                continue
            stdout.close()
            log.close()
            running.remove(item)
            results[file] = (proc.returncode, (out / (file + ".out")).read_text().strip().splitlines(), out / file,
                             out / (file + ".log"))
        if time.monotonic() - start > 3600:
            for _, proc, _, _ in running:
                proc.kill()
            raise AssertionError("the smoke remakes took more than an hour")
        time.sleep(0.5)
    return results


@pytest.mark.parametrize("file", SMALLEST)
def test_smoke_make_reaches_the_catalogue(smoke, file):
    rc, lines, where, log = smoke[file]
    assert rc == 0, f"make {file} failed:\n{log.read_text()[-3000:]}"
    figures = json.loads(lines[-1])
    service = make.load_recipe(file)["service"]
    want = CATALOG[service]["files"][file]["figures"]
    assert set(catalog.FIXED) <= set(figures)
    assert (figures["held_out_seed"], figures["instances"], figures["runs"]) == \
        (want["held_out_seed"], want["instances"], want["runs"])
    # At most one held-out instance more unsolved; mean CX within 3 % (lower is fine).
    assert figures["success"] >= want["success"] - max(3 * math.sqrt(want["success"] * (1 - want["success"])
                                                                     / want["instances"]), 1 / want["instances"])
    assert figures["mean_cx"] <= want["mean_cx"] * 1.03
    made = where / file
    assert made.is_file() and made.stat().st_size > 0
    # The remade file has the shipped file's tensors and shapes (the service would load it).
    from safetensors.numpy import load_file
    shipped = load_file(str(catalog.model_path(service, file, CATALOG)))
    remade = load_file(str(made))
    assert {k: v.shape for k, v in remade.items()} == {k: v.shape for k, v in shipped.items()}


@pytest.mark.parametrize("args, refusal", [
    (["--models", "25", "--out", "x", "--init-all"], "--init-all needs --init-from"),
    (["--models", "25", "--rounds", "5"], "remake one model with --out"),
    (["--models", "25", "--real-scale"], "remake one model with --out"),
])
def test_train_linear_refuses_tuning_it_would_ignore(tmp_path, args, refusal):
    done = subprocess.run([sys.executable, str(make.TRAINING / "train_linear.py")] + args, cwd=tmp_path,
                          capture_output=True, text=True)
    assert done.returncode == 2 and refusal in done.stderr
