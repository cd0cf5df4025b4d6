#!/usr/bin/env python3
"""Remakes one model file from its recipe (training/recipes/<file stem>.json).

    python3 training/make.py <model file name> --out DIR [--check] [--dry-run] [--threads N]

A recipe is data: an ordered list of steps, each a toolkit command (its "kind") with its
arguments, seeds and the sha256 of every input file. An input is either build data (a file
under training/build-data/ named by its sha256) or a parent model, which make remakes first
by its own recipe (into DIR/parents/<stem>). Each step works in DIR/<step id> and resumes
there after a stop; a finished step is not run again. The last line printed is a JSON
object of the figures measured on the model's held-out set, with the catalogue's field
names. --check then compares them with the catalogue (exit 1 when they fall short by more
than the recipe's noise allowance). --dry-run runs nothing: it checks every input by hash
and parses every step's arguments with the step's own parser, for the recipe and its
parents. Nothing under models/ changes.
"""
from __future__ import annotations

import argparse
import hashlib
import json
import math
import os
import shutil
import subprocess
import sys
from pathlib import Path

TRAINING = Path(__file__).resolve().parent
REPO = TRAINING.parent
RECIPES = TRAINING / "recipes"
BUILD_DATA = TRAINING / "build-data"
sys.path.insert(0, str(TRAINING))

# kind -> the command (relative to training/) that a step of that kind runs.
KINDS = {
    "train_linear": "train_linear.py",
    "train_permutation": "train_permutation.py",
    "bfs3": "clifford/bfs3.py",
    "train3q": "clifford/train3q.py",
    "clifford_train": "clifford/train.py",
    "clifford_plain": "clifford/train_plain.py",
    "clifford_evaluate": "clifford/evaluate.py",
    "clifford_choose_round": "clifford/choose_round.py",
    "clifford_extrapolate": "clifford/extrapolate.py",
    "clifford_soup": "clifford/soup.py",
    "clifford_average": "clifford/average.py",
    "random_directions": "clifford/random_directions.py",
    "subspace": "clifford/subspace.py",
    "pauli_train": "pauli/train.py",
    "pauli_evaluate": "pauli/evaluate.py",
}
# The C++ tools a service's steps need (built once into build/tools).
TOOLS = {"linear_function": ["lf_bfs", "lf_beam", "lf_eval", "vestrel_train_native"],
         "permutation": ["perm_eval", "vestrel_train_native"],
         "clifford": ["clifford_eval", "clifford_teacher", "vestrel_train_native"],
         "pauli": ["clifford_eval", "vestrel_train_native"]}
DEFAULT_NOISE = {"success": None, "mean_cx": 0.03, "mean_depth": 0.05}


class RecipeError(Exception):
    pass


def sha256(path: Path) -> str:
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def load_recipe(file: str) -> dict:
    path = RECIPES / (file.removesuffix(".safetensors") + ".json")
    if not path.is_file():
        raise RecipeError(f"no recipe for {file} ({path})")
    recipe = json.loads(path.read_text())
    if recipe.get("model") != file:
        raise RecipeError(f"{path.name} is the recipe of {recipe.get('model')}, not {file}")
    ids = [s.get("id") for s in recipe.get("steps", [])]
    if not ids or len(set(ids)) != len(ids) or None in ids:
        raise RecipeError(f"{path.name}: steps need distinct ids")
    for s in recipe["steps"]:
        if s.get("kind") not in KINDS:
            raise RecipeError(f"{path.name}: step {s['id']}: unknown kind {s.get('kind')!r}")
    if recipe.get("figures_from") not in ids or recipe.get("result", {}).get("step") not in ids:
        raise RecipeError(f"{path.name}: 'result' and 'figures_from' must name steps")
    return recipe


def build_data(digest: str) -> Path:
    """The build-data file with this sha256 (its name is the hash, any suffix)."""
    found = sorted(BUILD_DATA.glob(digest + "*")) if BUILD_DATA.is_dir() else []
    if not found:
        raise RecipeError(f"build data {digest[:16]}... is missing from {BUILD_DATA}")
    if sha256(found[0]) != digest:
        raise RecipeError(f"build data {found[0].name} does not have the sha256 it is named by")
    return found[0]


def resolve_inputs(recipe: dict, out: Path, remake: bool) -> dict[str, Path]:
    """Path of every input: build data checked by hash; a parent remade (or, with
    remake=False, its place under out/parents, checked by its own recipe)."""
    paths = {}
    for key, source in recipe.get("inputs", {}).items():
        if "build_data" in source:
            paths[key] = build_data(source["build_data"])
        elif "model" in source:
            stem = source["model"].removesuffix(".safetensors")
            where = out / "parents" / stem
            if remake:
                make(source["model"], where, log=True)
            paths[key] = where / source["model"]
        else:
            raise RecipeError(f"input {key}: needs 'build_data' (a sha256) or 'model' (a parent file name)")
    return paths


def expand(arg: str, out: Path, step_dirs: dict[str, Path], inputs: dict[str, Path]) -> str:
    """{dir} / {dir:ID}: a step's work directory; {input:KEY}: an input's path."""
    import re

    def sub(m):
        kind, _, name = m.group(1).partition(":")
        if kind == "dir":
            if name and name not in step_dirs:
                raise RecipeError(f"{{dir:{name}}}: no earlier step {name}")
            return str(step_dirs[name or "."])
        if kind == "input":
            if name not in inputs:
                raise RecipeError(f"{{input:{name}}}: no input {name}")
            return str(inputs[name])
        raise RecipeError(f"unknown placeholder {m.group(0)}")
    return re.sub(r"\{([a-z]+(?::[^}]*)?)\}", sub, arg)


def step_commands(recipe: dict, out: Path, inputs: dict[str, Path]):
    """(step, work dir, argv) per step, placeholders filled in."""
    step_dirs: dict[str, Path] = {}
    for step in recipe["steps"]:
        work = out / step["id"]
        step_dirs["."] = work
        argv = [expand(a, out, step_dirs, inputs) for a in step.get("args", [])]
        step_dirs[step["id"]] = work
        yield step, work, argv


class _Parsed(Exception):
    pass


def parse_only(kind: str, argv: list[str]) -> None:
    """Parses argv with the step command's own argument parser, running nothing after it."""
    import argparse as ap
    import runpy

    script = TRAINING / KINDS[kind]
    original = ap.ArgumentParser.parse_args

    def stop(self, args=None, namespace=None):
        original(self, args, namespace)
        raise _Parsed

    saved = sys.argv, sys.path[:]
    sys.argv = [str(script)] + argv
    sys.path.insert(0, str(script.parent))
    ap.ArgumentParser.parse_args = stop
    try:
        runpy.run_path(str(script), run_name="__main__")
    except _Parsed:
        return
    except SystemExit as e:
        raise RecipeError(f"{kind}: its parser refused {argv} (exit {e.code})") from None
    finally:
        ap.ArgumentParser.parse_args = original
        sys.argv, sys.path[:] = saved
    raise RecipeError(f"{kind}: {KINDS[kind]} returned without parsing arguments")


def dry_run(file: str, out: Path, seen: set | None = None) -> list[str]:
    """Checks the recipe, its inputs and its parents; returns what was checked."""
    seen = set() if seen is None else seen
    if file in seen:
        raise RecipeError(f"{file}: a recipe that needs itself")
    seen.add(file)
    recipe = load_recipe(file)
    done = []
    for key, source in recipe.get("inputs", {}).items():
        if "model" in source:
            done += dry_run(source["model"], out / "parents" / source["model"].removesuffix(".safetensors"), seen)
    inputs = resolve_inputs(recipe, out, remake=False)
    for step, _, argv in step_commands(recipe, out, inputs):
        parse_only(step["kind"], argv)
    done.append(f"{file}: {len(recipe['steps'])} steps parsed, {len(inputs)} inputs checked")
    seen.discard(file)
    return done


def ensure_tools(service: str) -> None:
    from vestrel_train.tools import BUILD, tool

    for name in TOOLS[service]:
        if name == "clifford_eval":
            # Built with the tools, under their own folder; tool() builds the target.
            if not (BUILD / "training" / "clifford" / name).exists():
                tool(name)
        elif name == "clifford_teacher":
            continue  # clifford/teacher.py compiles it itself on first use
        elif name == "vestrel_train_native":
            from vestrel_train.engine import native

            native()  # the training extension, built for this interpreter
        else:
            tool(name)


def run_step(step: dict, work: Path, argv: list[str], threads: int, log: bool, inputs: dict[str, str],
             stale: bool = False) -> tuple[str, bool]:
    """Runs a step (resuming in its work directory); returns its last stdout line and whether
    it ran. A finished step with the same arguments and input files is not run again, unless
    `stale` (an earlier step ran again): then its work directory is emptied first, since
    what it resumed or kept there was made from other inputs."""
    stamp = work / "step.json"
    key = {"kind": step["kind"], "args": argv}
    if inputs:
        key["inputs"] = inputs
    if stamp.exists() and not stale:
        done = json.loads(stamp.read_text())
        if done.get("key") == key:
            return done["last_line"], False
    if stale and work.exists():
        shutil.rmtree(work)
    work.mkdir(parents=True, exist_ok=True)
    env = dict(os.environ, OMP_NUM_THREADS=str(threads), MKL_NUM_THREADS=str(threads), PYTHONUNBUFFERED="1")
    cmd = [sys.executable, str(TRAINING / KINDS[step["kind"]])] + argv
    if log:
        print(f"== {step['id']}: {' '.join(cmd[1:])}", file=sys.stderr, flush=True)
    last = ""
    with open(work / "step.log", "a") as logfile:
        proc = subprocess.Popen(cmd, cwd=REPO, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        for line in proc.stdout:
            logfile.write(line)
            if log:
                sys.stderr.write("   " + line)
            if line.strip():
                last = line.strip()
        rc = proc.wait()
    if rc != 0:
        raise RecipeError(f"step {step['id']} ({step['kind']}) failed with exit code {rc}; log: {work / 'step.log'}")
    stamp.write_text(json.dumps({"key": key, "last_line": last}))
    return last, True


def recipe_hash(file: str, seen: frozenset = frozenset()) -> str:
    """sha256 of the recipe and of its parents' recipes: a finished remake is kept only while
    none of them changed."""
    if file in seen:
        raise RecipeError(f"{file}: a recipe that needs itself")
    recipe = load_recipe(file)
    parents = [recipe_hash(s["model"], seen | {file}) for s in recipe.get("inputs", {}).values() if "model" in s]
    return hashlib.sha256(json.dumps([recipe, parents], sort_keys=True).encode()).hexdigest()


def make(file: str, out: Path, threads: int = 1, log: bool = True) -> dict:
    """Remakes `file` into out/<file>; returns the figures measured on its held-out set."""
    recipe = load_recipe(file)
    out.mkdir(parents=True, exist_ok=True)
    result = out / file
    done = out / "figures.json"
    recipe_key = recipe_hash(file)
    if result.exists() and done.exists():
        made = json.loads(done.read_text())
        if made.get("recipe_sha256") == recipe_key:
            return made["figures"]
    ensure_tools(recipe["service"])
    inputs = resolve_inputs(recipe, out, remake=True)
    for key, source in recipe.get("inputs", {}).items():
        if "build_data" in source and sha256(inputs[key]) != source["build_data"]:
            raise RecipeError(f"input {key} changed under make")
    # A parent remade since a step ran changes that step's input: the stamps hold the hashes.
    input_hashes = {key: sha256(path) for key, path in inputs.items()}
    figures, made, ran = None, None, False
    for step, work, argv in step_commands(recipe, out, inputs):
        last, did = run_step(step, work, argv, threads, log, input_hashes, stale=ran)
        ran = ran or did
        if step["id"] == recipe["figures_from"]:
            try:
                figures = json.loads(last)
            except json.JSONDecodeError:
                raise RecipeError(f"step {step['id']} did not end with a JSON figures line: {last!r}") from None
        if step["id"] == recipe["result"]["step"]:
            made = expand(recipe["result"]["file"], out, {".": work, step["id"]: work}, inputs)
    shutil.copyfile(made, result)
    done.write_text(json.dumps({"recipe_sha256": recipe_key, "figures": figures}))
    return figures


def check(file: str, figures: dict) -> list[str]:
    """Where the figures fall short of the catalogue's by more than the noise allows: success
    by more than three binomial standard errors (at least one instance), means by more than
    the recipe's relative allowance (lower is better for every one of them)."""
    from vestrel_train import catalog

    recipe = load_recipe(file)
    want = catalog.load()[recipe["service"]]["files"][file].get("figures") or {}
    noise = dict(DEFAULT_NOISE, **recipe.get("noise", {}))
    problems = []
    if not want:
        return [f"{file}: the catalogue has no figures for it"]
    for field in ("held_out_seed", "instances", "runs"):
        if figures.get(field) != want.get(field):
            problems.append(f"{field}: measured on {figures.get(field)}, the catalogue on {want.get(field)}")
    p, n = want["success"], want["instances"] or 1
    allowed = max(3 * math.sqrt(p * (1 - p) / n), 1 / n)
    if figures.get("success") is None or figures["success"] < p - allowed - 1e-9:
        problems.append(f"success {figures.get('success')} < catalogue {p} - {allowed:.4f}")
    for field in ("mean_cx", "mean_depth"):
        if want.get(field) is None or noise.get(field) is None:
            continue
        limit = want[field] * (1 + noise[field])
        if figures.get(field) is None or figures[field] > limit:
            problems.append(f"{field} {figures.get(field)} > catalogue {want[field]} x {1 + noise[field]:.2f}")
    return problems


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("model", help="model file name, e.g. linear_00_3q.safetensors")
    ap.add_argument("--out", type=Path, required=True, help="work directory (resumable)")
    ap.add_argument("--check", action="store_true", help="compare the figures with the catalogue")
    ap.add_argument("--dry-run", action="store_true", help="check inputs and arguments; run nothing")
    ap.add_argument("--threads", type=int, default=1, help="threads per step (torch, BLAS)")
    args = ap.parse_args()
    file = args.model if args.model.endswith(".safetensors") else args.model + ".safetensors"
    try:
        if args.dry_run:
            for line in dry_run(file, args.out.resolve()):
                print(line)
            print(json.dumps({"model": file, "dry_run": "ok"}))
            return 0
        figures = make(file, args.out.resolve(), args.threads)
        problems = check(file, figures) if args.check else []
        for p in problems:
            print(f"check: {p}", file=sys.stderr)
        print(json.dumps(figures))
        return 1 if problems else 0
    except RecipeError as e:
        print(f"make: {e}", file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
