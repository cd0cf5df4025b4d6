"""Start a Pauli-network policy from a trained one of the same qubit count on another tree.

The source's qubits are mapped into this tree by the embedding that carries the most source
edges onto tree edges (an isomorphism when the trees have the same shape). Observation rows
and Clifford columns follow the map (x row q and z row n + q of a qubit move together; the
rotation columns stay), so the first layer sees every state as the source saw its relabelled
twin. Output rows move by gate; gates with no source twin (a "cx" on an edge the source lacks)
keep their fresh initialisation.
"""
from __future__ import annotations

import numpy as np
import torch

from clifford.topology import PAULI_HORIZON
from clifford.train_plain import embedding


def observation_map(n, m):
    """index[k]: the source input read by target input k (2n rows of 2n + horizon columns)."""
    inv = np.argsort(m)  # target qubit -> source qubit
    rows = np.concatenate([inv, n + inv])
    cols = np.concatenate([rows, 2 * n + np.arange(PAULI_HORIZON)])
    width = 2 * n + PAULI_HORIZON
    return (rows[:, None] * width + cols[None, :]).reshape(-1)


def warm_start(policy, model, src, weights):
    """Load `weights` of model `src` into `policy` of `model`; returns the qubit map m
    (source qubit i is qubit m[i] here)."""
    from safetensors.torch import load_file
    if src.n != model.n or not (src.pauli and model.pauli):
        raise ValueError(f"{src.name} cannot start {model.name}: Pauli models of one size only")
    n = model.n
    m = embedding(src.edges, n, model.edges, n)
    w = load_file(weights)
    state = policy.state_dict()
    first = torch.from_numpy(observation_map(n, np.array(m)))
    state["0.weight"] = w["0.weight"][:, first].clone()
    state["0.bias"] = w["0.bias"].clone()
    for k in ("2.weight", "2.bias"):
        state[k] = w[k].clone()
    index = {(name, tuple(m[q] for q in qs)): i for i, (name, qs) in enumerate(src.gates())}
    out_w, out_b = state["4.weight"].clone(), state["4.bias"].clone()
    for i, (name, qs) in enumerate(model.gates()):
        j = index.get((name, tuple(qs)))
        if j is not None:
            out_w[i], out_b[i] = w["4.weight"][j], w["4.bias"][j]
    out_w[-1], out_b[-1] = w["4.weight"][-1], w["4.bias"][-1]
    state["4.weight"], state["4.bias"] = out_w, out_b
    policy.load_state_dict(state)
    return list(m)
