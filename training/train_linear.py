#!/usr/bin/env python3
"""Trains, measures and ships the 29 linear-function models.

    python3 training/train_linear.py [--models 0-28] [--seed 0] [--eval-only]

Per model: training (exact BFS teacher on up to 5 qubits; beam search and
self-improvement beyond), the logit scale picked on a validation set, then the real C++
synthesis code measures run(num_runs=32) on the fixed held-out test set, beside the
optimum (up to 5 qubits) or the classical peers (PMH + SABRE routing, pytket AAS). The new
file replaces models/linear-function-models/<file> only when its mean CX is lower at no
lower success rate; models/catalog.json then gets its figures. Work lives in
training/runs/linear/model_XX/ (checkpoints, log); a stopped run resumes there.
"""
from __future__ import annotations

import argparse
import json
import resource
import shutil
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import numpy as np  # noqa: E402
import torch  # noqa: E402

from vestrel_train import catalog, linear_catalog  # noqa: E402
from vestrel_train.lf_real import run_real  # noqa: E402
from vestrel_train.policy import make_mlp, save_weights  # noqa: E402
from vestrel_train.runlog import RunLog, read_json, write_json  # noqa: E402
from vestrel_train.tools import RUNS  # noqa: E402

EVAL_SEED = 12345
EVAL_RUNS = 32

# 6..9 qubits: behaviour cloning on beam-search solutions, then DAgger rounds only until the
# validation set meets the bar (MARGIN leaves room for the difference between validation and
# test sets). Each round labels states the policy itself visits.
SEARCH_RECIPES = {
    6: dict(beam_starts=600, bc_steps=1500, rounds=3, round_starts=200, round_steps=800, dagger_states=600),
    7: dict(beam_starts=600, bc_steps=1500, rounds=3, round_starts=200, round_steps=800, dagger_states=600),
    8: dict(beam_starts=1000, bc_steps=3000, rounds=3, round_starts=300, round_steps=1500, dagger_states=1500),
    9: dict(beam_starts=1000, bc_steps=3000, rounds=3, round_starts=300, round_steps=1500, dagger_states=1500),
}
MARGIN = 0.95


def bar(ref: dict) -> float:
    """The mean CX a model on 6..9 qubits must beat: 30 % below PMH + routing, and below
    pytket's architecture-aware synthesis."""
    return min(0.7 * ref["pmh_sabre_mean_cx"], ref["tket_aas_mean_cx"])


def warm_start(model_id: int, log, donor_file: Path | None = None, all_layers: bool = False):
    """Initial weights for a new model: the hidden layers of a trained model with the same
    qubit count (same layer widths; only the tree, hence the meaning of the outputs,
    differs): `donor_file` when given, else the shipped model chosen below, or None when
    there is none yet. With `all_layers` the donor is an earlier file of this very model
    and its output layer (logit scale folded in) is kept as well."""
    from safetensors.torch import load_file

    n = linear_catalog.qubits(model_id)
    if donor_file is not None:
        weights = load_file(str(donor_file))
        state = make_mlp(n * n, 2 * n - 1).state_dict()
        keys = ["0.weight", "0.bias", "2.weight", "2.bias"] + (["4.weight", "4.bias"] if all_layers else [])
        for key in keys:
            if weights[key].shape != state[key].shape:
                raise ValueError(f"{donor_file}: {key} has shape {tuple(weights[key].shape)}, "
                                 f"a {n}-qubit model needs {tuple(state[key].shape)}")
            state[key] = weights[key]
        log(f"model {model_id}: {'all' if all_layers else 'hidden'} layers start from {donor_file}")
        return state
    if OUT is not None:
        return None  # a remake takes its donor from its recipe only, never from models/
    cat = catalog.load()
    donors = []
    for other in range(linear_catalog.MODEL_COUNT):
        entry = cat["linear_function"]["files"][linear_catalog.file_name(other)]
        if other == model_id or linear_catalog.qubits(other) != n or not entry.get("trained"):
            continue
        # The donor whose own result is best against pytket: its hidden features are the
        # most useful, and on 9 qubits the donors differ by 50 % in that ratio.
        ratio = (entry.get("figures") or {}).get("more", {}).get("ratio_to_tket_aas", float("inf"))
        donors.append((ratio, other))
    if not donors:
        return None
    other = min(donors)[1]
    file = linear_catalog.file_name(other)
    weights = load_file(str(catalog.model_path("linear_function", file, cat)))
    state = make_mlp(n * n, 2 * n - 1).state_dict()
    for key in ("0.weight", "0.bias", "2.weight", "2.bias"):
        state[key] = weights[key]
    log(f"model {model_id}: hidden layers start from model {other}")
    return state


def parse_ids(text: str) -> list[int]:
    ids = []
    for part in text.split(","):
        lo, _, hi = part.partition("-")
        ids += list(range(int(lo), int(hi or lo) + 1))
    return ids


def test_set(model_id: int) -> np.ndarray:
    if linear_catalog.qubits(model_id) <= 5:
        from vestrel_train.lf_exact_train import eval_sets
    else:
        from vestrel_train.lf_search_train import eval_sets
    return eval_sets(model_id)[0]


def validation_set(model_id: int) -> np.ndarray:
    """The set ship decisions are made on (disjoint from the held-out set and from training)."""
    if linear_catalog.qubits(model_id) <= 5:
        from vestrel_train.lf_exact_train import eval_sets
    else:
        from vestrel_train.lf_search_train import eval_sets
    return eval_sets(model_id)[1]


def reference_figures(model_id: int, rows: np.ndarray, log) -> dict:
    """Optimum (n <= 5) or peer figures on the test set, cached."""
    path = (OUT or RUNS / "linear" / f"model_{model_id:02d}") / "reference.json"
    cached = read_json(path)
    if cached and cached.get("count") == len(rows):
        return cached
    n = linear_catalog.qubits(model_id)
    fig = {"count": len(rows)}
    if n <= 5:
        from vestrel_train.lf_exact import ExactTeacher
        fig["optimum_mean_cx"] = float(ExactTeacher(model_id).distance(rows).mean())
    from vestrel_train.tools import peers
    log(f"model {model_id}: measuring peers on {len(rows)} matrices")
    edges = linear_catalog.edges(model_id)
    matrices = ((rows[:, :, None] >> np.arange(n)) & 1).astype(bool)  # bit j of row i: entry (i, j)
    fig["pmh_all_to_all_mean_cx"] = float(np.mean([peers().linear_pmh_all_to_all(m) for m in matrices]))
    fig["pmh_sabre_mean_cx"] = float(np.mean([peers().linear_pmh_routed(m, edges, seed=0) for m in matrices]))
    fig["tket_aas_mean_cx"] = float(np.mean([peers().linear_tket_aas(m, edges) for m in matrices]))
    write_json(path, fig)
    return fig


def measure(model_id: int, weights: Path, rows: np.ndarray) -> dict:
    counts = run_real(model_id, str(weights), rows, EVAL_RUNS, seed=EVAL_SEED)
    ok = counts >= 0
    return {"success": float(ok.mean()), "mean_cx": float(counts[ok].mean()) if ok.any() else None}


OUT: Path | None = None  # --out: the work directory of a remake (nothing is shipped)


def work_dir(model_id: int, seed: int) -> Path:
    if OUT is not None:
        return OUT
    return RUNS / "linear" / (f"model_{model_id:02d}" if seed == 0 else f"model_{model_id:02d}-seed{seed}")


def train_model(model_id: int, seed: int, log, donor_file: Path | None = None, tuning: dict | None = None) -> Path:
    """`tuning` (6..9 qubits): "all_layers" for warm_start, "real_scale" for the logit scale
    chosen by the real service on the validation set, and values that replace the recipe's
    (rounds, beam_width, dagger_width)."""
    tuning = dict(tuning or {})
    all_layers = tuning.pop("all_layers", False)
    real_scale = tuning.pop("real_scale", False)
    n = linear_catalog.qubits(model_id)
    run_dir = work_dir(model_id, seed)
    candidate = run_dir / "candidate.safetensors"
    done = read_json(run_dir / "trained.json")
    if done and candidate.exists() and done.get("seed") == seed and done.get("real_scale", False) == real_scale:
        log(f"model {model_id}: already trained (logit scale {done['logit_scale']})")
        return candidate
    if n <= 5:
        from vestrel_train.lf_exact_train import ExactTrainer
        trainer = ExactTrainer(model_id, run_dir, log, seed)
        if n == 3:
            net = trainer.train(rounds=2, steps=500, starts=0)
        elif n == 4:
            net = trainer.train(rounds=3, steps=2000, starts=0)
        else:
            net = trainer.train(rounds=6, steps=3000, starts=20000)
    else:
        from vestrel_train.lf_search_train import SearchTrainer
        trainer = SearchTrainer(model_id, run_dir, log, seed)
        ref = reference_figures(model_id, test_set(model_id), log)
        recipe = dict(SEARCH_RECIPES[n], beam_width=100) | tuning
        net = trainer.train(init=warm_start(model_id, log, donor_file, all_layers), target=MARGIN * bar(ref),
                            eval_scale=2.0, self_improve=False, **recipe)
    # Beyond 5 qubits scale 2 was the best or within 3 % of the best on every model tried;
    # a softer one is taken only where 2 lets some rollouts cycle.
    if n <= 5:
        scale = trainer.pick_scale(net)
    else:
        scale = trainer.real_scale(net) if real_scale else trainer.settle_scale(net)
    save_weights(net, str(candidate), logit_scale=scale)
    write_json(run_dir / "trained.json", {"seed": seed, "logit_scale": scale, "real_scale": real_scale})
    return candidate


def ship(model_id: int, candidate: Path, log) -> None:
    """Ships the candidate if it beats the shipped file on the validation set; the held-out
    set only measures the file that ships."""
    file = linear_catalog.file_name(model_id)
    cat = catalog.load()
    target = catalog.model_path("linear_function", file, cat)
    val = validation_set(model_id)
    new = measure(model_id, candidate, val)
    log(f"model {model_id}: candidate run(32) on validation: mean {new['mean_cx']} CX, success {new['success']}")
    entry = cat["linear_function"]["files"][file]
    take = True
    if target.exists() and entry.get("trained"):
        old = measure(model_id, target, val)
        log(f"model {model_id}: shipped file on validation: mean {old['mean_cx']} CX, success {old['success']}")
        if not (new["success"] >= old["success"] and new["mean_cx"] < old["mean_cx"]):
            log(f"model {model_id}: candidate is not better; the shipped file stays")
            take = False
    if take:
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(candidate, target)
    rows = test_set(model_id)
    figures = figures_record(model_id, rows, measure(model_id, target, rows), reference_figures(model_id, rows, log))
    catalog.update("linear_function", file, {"figures": figures}, trained_file=target)
    log(f"model {model_id}: shipped {file}: {figures}")


def figures_record(model_id: int, rows: np.ndarray, measured: dict, ref: dict) -> dict:
    """The catalogue's figures of a measurement on the held-out set, beside the peers."""
    n = linear_catalog.qubits(model_id)
    if n == 3:
        described, seed = "all 168 matrices of GL(3,2), once each (too few to hold any out of training)", None
    else:
        seed = 1000 + model_id
        described = (f"{len(rows)} uniformly random invertible {n}x{n} matrices (numpy default_rng("
                     f"{seed})), never used in training")
    more = {key: round(value, 3) for key, value in ref.items() if key != "count"}
    if "optimum_mean_cx" in ref:
        more["ratio_to_optimum"] = round(measured["mean_cx"] / ref["optimum_mean_cx"], 4)
    more["ratio_to_pmh_sabre"] = round(measured["mean_cx"] / ref["pmh_sabre_mean_cx"], 4)
    more["ratio_to_tket_aas"] = round(measured["mean_cx"] / ref["tket_aas_mean_cx"], 4)
    return catalog.figures(held_out=described, held_out_seed=seed, instances=len(rows), runs=EVAL_RUNS,
                           success=measured["success"], mean_cx=round(measured["mean_cx"], 3), **more)


def remake(model_id: int, seed: int, out: Path, log, donor_file: Path | None = None,
           tuning: dict | None = None) -> dict:
    """Trains into `out` and measures the candidate on the held-out set; ships nothing."""
    candidate = train_model(model_id, seed, log, donor_file, tuning)
    target = out / linear_catalog.file_name(model_id)
    shutil.copyfile(candidate, target)
    rows = test_set(model_id)
    return figures_record(model_id, rows, measure(model_id, target, rows), reference_figures(model_id, rows, log))


def describe_all() -> None:
    """Writes the fixed description of every catalogue tree (model_id, coupling map and
    its hash, action slots) into models/catalog.json, trained or not."""
    cat = catalog.load()
    for model_id in range(linear_catalog.MODEL_COUNT):
        entry = cat["linear_function"]["files"][linear_catalog.file_name(model_id)]
        edges = linear_catalog.edges(model_id)
        entry.update({"model_id": model_id, "topology": f"tree {linear_catalog.qubits(model_id)}q",
                      "coupling_map": [list(e) for e in edges], "coupling_map_hash": catalog.coupling_map_hash(edges),
                      "actions": [list(a) for a in linear_catalog.actions(model_id)]})
    catalog.save(cat)


def cpu_minutes() -> float:
    """CPU time of this process and its finished children (the C++ tools), in minutes."""
    own, kids = resource.getrusage(resource.RUSAGE_SELF), resource.getrusage(resource.RUSAGE_CHILDREN)
    return (own.ru_utime + own.ru_stime + kids.ru_utime + kids.ru_stime) / 60


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--models", default="0-28")
    ap.add_argument("--seed", type=int, default=0)
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--eval-only", action="store_true", help="measure and ship existing candidates only")
    ap.add_argument("--out", type=Path, help="remake one model in this directory and print its figures as the "
                    "last line (JSON); nothing under models/ changes")
    ap.add_argument("--init-from", type=Path, help="with --out, 6-9 qubits: the donor file of the hidden layers "
                    "(without it a remake starts from scratch; a training run without --out takes the shipped "
                    "model of the same qubit count that does best against pytket)")
    ap.add_argument("--init-all", action="store_true", help="with --init-from: the output layer too (the file "
                    "is an earlier version of this model)")
    ap.add_argument("--real-scale", action="store_true", help="6-9 qubits: the logit scale that gives the "
                    "real run(32) the fewest CX on the validation set with every matrix solved (default: the "
                    "sharpest under which almost no single rollout cycles)")
    ap.add_argument("--rounds", type=int, help="6-9 qubits: at most this many DAgger rounds (default: the recipe's)")
    ap.add_argument("--beam-width", type=int, help="6-9 qubits: beam width of the cloning labels (default 100)")
    ap.add_argument("--dagger-width", type=int, help="6-9 qubits: beam width of the DAgger labels (default 50)")
    args = ap.parse_args()
    torch.set_num_threads(args.threads)
    if args.init_all and args.init_from is None:
        ap.error("--init-all needs --init-from")
    tuning = {key: value for key, value in (("rounds", args.rounds), ("beam_width", args.beam_width),
                                            ("dagger_width", args.dagger_width)) if value is not None}
    for flag in ("init_all", "real_scale"):
        if getattr(args, flag):
            tuning["all_layers" if flag == "init_all" else flag] = True
    if tuning and args.out is None:
        ap.error("--init-all, --real-scale, --rounds, --beam-width and --dagger-width remake one model with --out")
    if args.out is not None:
        global OUT
        ids = parse_ids(args.models)
        if len(ids) != 1 or args.eval_only:
            ap.error("--out remakes exactly one model (--models N) and cannot be combined with --eval-only")
        OUT = args.out
        OUT.mkdir(parents=True, exist_ok=True)
        figures = remake(ids[0], args.seed, OUT, RunLog(OUT / "train_linear.log"), args.init_from, tuning)
        print(json.dumps(figures))
        return
    log = RunLog(RUNS / "linear" / "train_linear.log")
    describe_all()
    cpu_start = cpu_minutes()
    for model_id in parse_ids(args.models):
        run_dir = work_dir(model_id, args.seed)
        if args.eval_only:
            candidate = run_dir / "candidate.safetensors"
            if not candidate.exists():
                log(f"model {model_id}: no candidate")
                continue
        else:
            candidate = train_model(model_id, args.seed, log)
        ship(model_id, candidate, log)
        log(f"model {model_id}: {cpu_minutes() - cpu_start:.1f} CPU minutes so far in this run")


if __name__ == "__main__":
    main()
