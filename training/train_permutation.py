#!/usr/bin/env python3
"""Trains, measures and ships the four permutation models.

    python3 training/train_permutation.py [--models all|<name>,...] [--seed 0]

Per model: behaviour cloning on greedy token swapping, then self-improvement rounds
(best of sampled rollouts by depth, then SWAP count); the real C++ synthesis measures
run(num_runs=16) on a fixed held-out set of uniformly random permutations beside
Qiskit's approximate token swapping on the same graph. The file replaces
models/permutation-ai-models/<name>.safetensors only when it is better (success, then
mean depth, then mean SWAP count); models/catalog.json then gets its description, coupling
map, valid permutations and figures. Work lives in training/runs/perm/<name>/; a stopped
run resumes there.
"""
from __future__ import annotations

import argparse
import json
import shutil
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import numpy as np  # noqa: E402
import torch  # noqa: E402

from vestrel_train import catalog  # noqa: E402
from vestrel_train.perm_real import ats, description, run_real  # noqa: E402
from vestrel_train.perm_topologies import MODELS  # noqa: E402
from vestrel_train.perm_train import PermTrainer, eval_sets, valid_perms  # noqa: E402
from vestrel_train.policy import save_weights  # noqa: E402
from vestrel_train.runlog import RunLog, read_json, write_json  # noqa: E402
from vestrel_train.tools import RUNS  # noqa: E402

EVAL_RUNS = 16
EVAL_SEED = 12345

# name -> (teacher permutations, BC steps, rounds, permutations per round, steps per round, step limit,
#          which sampled rollouts to learn from: see PermTrainer). The line learns the
#          leftmost-descent rule on all its permutations and needs no further rounds.
CONFIG = {
    "permutation_sb3_8qL_v1": (0, 12000, 0, 0, 0, 64, "depth"),
    "permutation_sb3_12qO_v1": (3000, 4000, 10, 1000, 1500, 144, "depth"),
    "permutation_sb3_27q_kelda_v1": (1500, 6000, 8, 500, 2000, 729, "sum"),
    "permutation_sb3_33q_morvik_v1": (400, 2500, 5, 200, 600, 1089, "sum"),
}

# With the lookahead teacher (any model, --teacher lookahead): teacher permutations, BC steps,
# DAgger rounds, permutations per round, steps per round.
LOOKAHEAD_RECIPE = (400, 2500, 5, 200, 600)

# The teacher of each model (PermTrainer): leftmost descent on the line; on the heavy-hex
# maps the lookahead teacher, since a policy copying token swapping kept cycling on the
# 33-qubit patch (94 % solved, 1.7x its SWAPs after an hour of CPU) and stayed 0.8 % above
# its SWAP count on the 27-qubit map (the lookahead model: 5 % below, in 11 minutes).
TEACHER = {"permutation_sb3_8qL_v1": "leftmost", "permutation_sb3_27q_kelda_v1": "lookahead",
           "permutation_sb3_33q_morvik_v1": "lookahead"}


def model_description(name: str) -> dict:
    n, edges, topology = MODELS[name]
    return description(name, n, edges, valid_perms(name), CONFIG[name][5], topology,
                       catalog.coupling_map_hash(edges))


def measure(name: str, weights: Path, perms: np.ndarray) -> dict:
    res = run_real(model_description(name), str(weights), perms, EVAL_RUNS, seed=EVAL_SEED)
    ok = [r for r in res if r is not None]
    n = MODELS[name][0]
    return {"success": len(ok) / len(res), "mean_depth": float(np.mean([r[0] for r in ok])) if ok else None,
            "max_depth": int(max(r[0] for r in ok)) if ok else None, "mean_swaps": float(np.mean([r[1] for r in ok]))
            if ok else None, "depth_at_most_n": float(np.mean([r[0] <= n for r in ok])) if ok else None}


OUT: Path | None = None  # --out: the work directory of a remake (nothing is shipped)


def work_dir(name: str, seed: int) -> Path:
    if OUT is not None:
        return OUT
    return RUNS / "perm" / (name if seed == 0 else f"{name}-seed{seed}")


def train(name: str, seed: int, log, select: str | None = None, init: Path | None = None,
          teacher: str | None = None) -> Path:
    run_dir = work_dir(name, seed)
    candidate = run_dir / "candidate.safetensors"
    done = read_json(run_dir / "trained.json")
    if done and candidate.exists() and done.get("seed") == seed:
        log(f"{name}: already trained")
        return candidate
    tp, bc, rounds, rp, rs, limit, default_select = CONFIG[name]
    teacher = teacher or TEACHER.get(name, "ats")
    if teacher == "lookahead":
        tp, bc, rounds, rp, rs = LOOKAHEAD_RECIPE
    trainer = PermTrainer(name, run_dir, log, seed, steps_limit=limit, select=select or default_select,
                          teacher=teacher)
    start = None
    if init is not None:
        from safetensors.torch import load_file
        start = load_file(str(init))
        log(f"{name}: starting from {init}")
        bc = min(bc, 500)  # a short refresher on the teacher, not a new start
    policy = trainer.train(teacher_perms=tp, bc_steps=bc, rounds=rounds, round_perms=rp, round_steps=rs, init=start,
                           batch=256 if trainer.teacher == "lookahead" else 512)
    save_weights(policy.net, str(candidate))
    write_json(run_dir / "trained.json", {"seed": seed})
    return candidate


def better(new: dict, old: dict) -> bool:
    return (new["success"], -new["mean_depth"], -new["mean_swaps"]) > (old["success"], -old["mean_depth"],
                                                                       -old["mean_swaps"])


def ship(name: str, candidate: Path, seed: int, log) -> None:
    """Ships the candidate if it solves every validation permutation and beats the shipped
    file there; the held-out set only measures the file that ships."""
    n, edges, topology = MODELS[name]
    file = name + ".safetensors"
    cat = catalog.load()
    target = catalog.model_path("permutation", file, cat)
    trainer = PermTrainer(name, work_dir(name, seed), log, seed)
    new = measure(name, candidate, trainer.val)
    log(f"{name}: candidate on validation {new}")
    if new["success"] < 1.0:
        log(f"{name}: the candidate fails some validation permutations; nothing is shipped")
        return
    take = True
    if target.exists() and cat["permutation"]["files"][file].get("trained"):
        old = measure(name, target, trainer.val)
        log(f"{name}: shipped file on validation {old}")
        if not better(new, old):
            log(f"{name}: candidate is not better; the shipped file stays")
            take = False
    if take:
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(candidate, target)
    perms = trainer.test
    ref = reference(name, perms)
    desc = model_description(name)
    figures = figures_record(name, perms, measure(name, target, perms), ref)
    catalog.update("permutation", file, {"model_info": desc["model_info"], "coupling_map": desc["cmap"],
                                         "valid_perms": desc["valid_perms"], "figures": figures},
                   trained_file=target)
    log(f"{name}: shipped: {figures}")


def reference(name: str, perms: np.ndarray) -> dict:
    """Approximate token swapping on the held-out set, cached."""
    n, edges, _ = MODELS[name]
    ref_path = (OUT or RUNS / "perm") / f"{name}.reference.json"
    ref = read_json(ref_path)
    if not ref:
        a = ats(n, edges, perms)
        ref = {"ats_mean_depth": float(a[:, 0].mean()), "ats_mean_swaps": float(a[:, 1].mean())}
        write_json(ref_path, ref)
    return ref


def figures_record(name: str, perms: np.ndarray, measured: dict, ref: dict) -> dict:
    """The catalogue's figures of a measurement on the held-out set (a SWAP counts 3 CX)."""
    n = MODELS[name][0]
    seed = 3000 + list(MODELS).index(name)
    more = {k: (round(v, 3) if isinstance(v, float) else v) for k, v in measured.items()
            if k not in ("success", "mean_depth")}
    more.update({k: round(v, 3) for k, v in ref.items()})
    more["depth_ratio_to_ats"] = round(measured["mean_depth"] / ref["ats_mean_depth"], 4)
    more["swaps_ratio_to_ats"] = round(measured["mean_swaps"] / ref["ats_mean_swaps"], 4)
    return catalog.figures(held_out=f"{len(perms)} uniformly random permutations of {n} qubits (numpy "
                                    f"default_rng({seed})), never used in training",
                           held_out_seed=seed, instances=len(perms), runs=EVAL_RUNS, success=measured["success"],
                           mean_cx=round(3 * measured["mean_swaps"], 3), mean_depth=round(measured["mean_depth"], 3),
                           **more)


def remake(name: str, seed: int, log, teacher: str | None = None) -> dict:
    """Trains into OUT and measures the candidate on the held-out set; ships nothing."""
    candidate = train(name, seed, log, teacher=teacher)
    target = OUT / (name + ".safetensors")
    shutil.copyfile(candidate, target)
    perms = eval_sets(name)[0]
    return figures_record(name, perms, measure(name, target, perms), reference(name, perms))


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--models", default="all")
    ap.add_argument("--seed", type=int, default=0)
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--eval-only", action="store_true")
    ap.add_argument("--select", choices=["depth", "sum", "swaps"], help="override the rollout selection")
    ap.add_argument("--init", type=Path, help="start from this weight file (fine-tuning)")
    ap.add_argument("--teacher", choices=["ats", "leftmost", "lookahead"], help="override the teacher")
    ap.add_argument("--out", type=Path, help="remake one model in this directory and print its figures as the "
                    "last line (JSON); nothing under models/ changes")
    args = ap.parse_args()
    torch.set_num_threads(args.threads)
    names = list(MODELS) if args.models == "all" else args.models.split(",")
    unknown = [n for n in names if n not in MODELS]
    if unknown:
        ap.error(f"no permutation model named {unknown}")
    if args.out is not None:
        global OUT
        if len(names) != 1 or args.eval_only or args.init or args.select:
            ap.error("--out remakes exactly one model (--models NAME), with --seed and --teacher only")
        OUT = args.out
        OUT.mkdir(parents=True, exist_ok=True)
        print(json.dumps(remake(names[0], args.seed, RunLog(OUT / "train_permutation.log"), args.teacher)))
        return
    log = RunLog(RUNS / "perm" / "train_permutation.log")
    for name in names:
        candidate = work_dir(name, args.seed) / "candidate.safetensors"
        if not args.eval_only:
            candidate = train(name, args.seed, log, args.select, args.init, args.teacher)
        if candidate.exists():
            ship(name, candidate, args.seed, log)


if __name__ == "__main__":
    main()
