"""The services' own rollout code for training: the development extension
`vestrel_train_native` (training/native), built on first use in the tools build, fed with
weight bytes of the networks being trained."""
from __future__ import annotations

import importlib.util
import subprocess
import sys

import numpy as np
import torch
from safetensors.torch import save

from . import gf2
from .tools import BUILD, REPO

_NATIVE = None


def native():
    """The extension module, configured and built in the tools build when it is missing.
    (Like the tools, a built module is not rebuilt: after changing the C++ code, run
    `cmake --build build/tools --target vestrel_train_native`.)"""
    global _NATIVE
    if _NATIVE is not None:
        return _NATIVE
    found = sorted((BUILD / "training").glob("vestrel_train_native*.so"))
    if not found:
        # Configured again (cheap when nothing changed) so that the module is built for this
        # interpreter even in a tools build made before it existed.
        subprocess.run(["cmake", "-S", str(REPO), "-B", str(BUILD), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                        "-DVESTREL_BUILD_TOOLS=ON", "-DVESTREL_BUILD_MODULE=OFF", "-DVESTREL_BUILD_TESTS=OFF",
                        f"-DPython_EXECUTABLE={sys.executable}"], check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", str(BUILD), "-j2", "--target", "vestrel_train_native"], check=True,
                       stdout=subprocess.DEVNULL)
        found = sorted((BUILD / "training").glob("vestrel_train_native*.so"))
    module_info = importlib.util.spec_from_file_location("vestrel_train_native", found[0])
    module = importlib.util.module_from_spec(module_info)
    module_info.loader.exec_module(module)
    _NATIVE = module
    return module


def weight_tensors(net: torch.nn.Module, logit_scale: float = 1.0) -> dict:
    """The F32 tensors of a model file ("0", "2", "4"); `logit_scale` multiplies the last
    layer, which sharpens (> 1) the softmax a sampler draws from."""
    tensors = {}
    for name, t in net.state_dict().items():
        t = t.detach().to(torch.float32).contiguous().clone()
        if name.startswith("4."):
            t *= logit_scale
        tensors[name] = t
    return tensors


def weight_bytes(net: torch.nn.Module, logit_scale: float = 1.0) -> bytes:
    return save(weight_tensors(net, logit_scale))


def seed_from(rng: np.random.Generator) -> int:
    """A seed for an engine, drawn from a trainer's generator."""
    return int(rng.integers(0, 2**63))


# ---- linear functions --------------------------------------------------------------------

def linear_engine(net, model_id: int, seed: int, logit_scale: float = 1.0, threads: int = 1):
    return native().LinearFunctionEngine(weight_bytes(net, logit_scale), model_id, seed, threads)


def matrices(rows: np.ndarray, n: int) -> np.ndarray:
    """[B, n] row masks -> the service's input, float32 [B, n*n] (entry (i, j) = bit j of row i)."""
    return np.ascontiguousarray(gf2.to_bits(np.asarray(rows, dtype=np.int64), n), dtype=np.float32)


def linear_rollouts(engine, rows: np.ndarray, n: int, runs: int, step_limit: int | None = None,
                    record: bool = False):
    """The service's run(runs) of each matrix of `rows` [B, n]: the row operations (c, t) of
    the winner, or None. With `record` also every visited state, as rows [S, n], and the
    matrix each came from [S]."""
    circuits, seen, owner = engine.rollout(matrices(rows, n), runs, step_limit, record)
    if not record:
        return circuits
    seen = np.asarray(seen)
    return circuits, gf2.from_bits(seen, n), np.asarray(owner)


def linear_best_of(net, model_id: int, n: int, rows: np.ndarray, runs: int, seed: int, logit_scale: float = 1.0,
                   step_limit: int | None = None, stats: dict | None = None, threads: int = 1) -> np.ndarray:
    """CX count of the best of `runs` rollouts per matrix (-1 when none succeeded), by the
    service's rule. With `stats`, stats["unfinished"] is the fraction of single rollouts
    still running after `step_limit` (a policy that cycles would spin until the service's
    own limit); those are then rolled out one by one."""
    engine = linear_engine(net, model_id, seed, logit_scale, threads)
    if stats is None:
        circuits = linear_rollouts(engine, rows, n, runs, step_limit)
        return np.array([-1 if c is None else len(c) for c in circuits], dtype=np.int64)
    single = linear_rollouts(engine, np.repeat(rows, runs, axis=0), n, 1, step_limit)
    cx = np.array([np.inf if c is None else len(c) for c in single]).reshape(len(rows), runs)
    stats["unfinished"] = float(np.isinf(cx).mean())
    best = cx.min(axis=1)
    best[np.isinf(best)] = -1
    return best.astype(np.int64)


# ---- permutations --------------------------------------------------------------------------

def permutation_engine(net, desc: dict, seed: int, threads: int = 1):
    """`desc`: the model description, coupling map and valid permutations (perm_real.description)."""
    return native().PermutationEngine(weight_bytes(net), desc["model_info"], [tuple(e) for e in desc["cmap"]],
                                      [list(p) for p in desc["valid_perms"]], seed, threads)


def views(obs: np.ndarray, n: int) -> np.ndarray:
    """Observations (the one-hot network input [B, n*n]) -> the viewed permutations [B, n]."""
    return np.asarray(obs).reshape(-1, n, n).argmax(axis=2)


def swap_metrics(swaps, n: int) -> tuple[int, int]:
    """(depth, SWAP count): each SWAP one layer after the later of its qubits' previous ones."""
    depth = [0] * n
    top = 0
    for a, b in swaps:
        d = max(depth[a], depth[b]) + 1
        depth[a] = depth[b] = d
        top = max(top, d)
    return top, len(swaps)


# ---- Clifford operators -------------------------------------------------------------------

def clifford_engine(net, model, seed: int, threads: int = 1):
    """`model`: a clifford.topology.Model (its catalogue entry: description, action gates,
    valid and action permutations)."""
    info = {"model_name": model.name, "qubits": str(model.n), "topology": model.topology,
            "default_n_steps": str(model.default_n_steps)}
    return native().CliffordEngine(weight_bytes(net), info, [(name, list(qs)) for name, qs in model.gates()],
                                   [list(p) for p in model.valid_perms()], [list(p) for p in model.act_perms()],
                                   seed, threads)


def gate_list(circuit):
    """The engine's gates (name, (q0, q1), parameter) as (name, [qubits]), the action-gate form."""
    return [(name, [qs[0], qs[1]] if name == "cx" else [qs[0]]) for name, qs, _ in circuit]


# ---- Pauli networks ------------------------------------------------------------------------

def pauli_engine(net, model, horizon: int, seed: int, threads: int = 1):
    """`model`: a clifford.topology.Model of the Pauli-network service."""
    info = {"model_name": model.name, "qubits": str(model.n), "topology": model.topology,
            "default_n_steps": str(model.default_n_steps), "horizon": str(horizon)}
    return native().PauliEngine(weight_bytes(net), info, [(name, list(qs)) for name, qs in model.gates()],
                                [list(p) for p in model.valid_perms()], [list(p) for p in model.act_perms()],
                                seed, threads)


def pauli_instances(insts):
    """(tableau bits, rotation labels) pairs as the service takes them."""
    return [(bytes(np.asarray(t, dtype=np.uint8).ravel()), list(labels)) for t, labels in insts]


def drive(engine, instances, choose, seed: int, step_limit: int | None = None, record: bool = False,
          frames: list | None = None):
    """Rollouts of every instance whose actions `choose(observations [L, D]) -> [L]` picks
    for the live ones, each step observed and applied by the service's own code. Returns
    (solved [B] bool, circuits), and with `record` also the (observation, action, instance)
    of every step; `frames`, when given, gets each step's symmetry indices of those rows."""
    engine.reset(instances, seed, step_limit)
    b = len(instances)
    done = np.zeros(b, dtype=bool)
    rec_obs, rec_act, rec_own = [], [], []
    while not done.all():
        obs = np.asarray(engine.observe())
        live = np.flatnonzero(~done)
        acts = np.zeros(b, dtype=np.int64)
        acts[live] = np.asarray(choose(obs[live]), dtype=np.int64)
        if record:
            rec_obs.append(obs[live])
            rec_act.append(acts[live])
            rec_own.append(live)
        if frames is not None:
            frames.append(np.asarray(engine.frame()[0])[live])
        d, _ = engine.step(acts)
        done = np.asarray(d).astype(bool)
    out = (np.asarray(engine.solved()).astype(bool), engine.circuits())
    if record:
        out += (np.concatenate(rec_obs) if rec_obs else np.zeros((0, 0), dtype=np.float32),
                np.concatenate(rec_act) if rec_act else np.zeros(0, dtype=np.int64),
                np.concatenate(rec_own) if rec_own else np.zeros(0, dtype=np.int64))
    return out
