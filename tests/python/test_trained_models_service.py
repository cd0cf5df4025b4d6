"""The trained Clifford and Pauli-network models, run by the module with the catalogue's
descriptions, symmetries and action permutations, solve random instances. A convention that
disagreed with the service's rollout would make a trained policy fail here, on nearly every
instance. The service's rollouts are unseeded; a call whose every rollout fails is rescued
(rollouts that refuse to revisit a state), so every call must succeed, and their mean CX must
stay near the catalogue's held-out figure: a rescue that hid a wrong convention would not.
On these fixed instances the ratio is 0.96-1.05 for every Clifford model and 0.86-1.25 for
every Pauli-network model."""
import json
import os
import sys

import numpy as np
import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "training"))

import vestrel_native as vn  # noqa: E402

with open(os.path.join(ROOT, "models", "catalog.json")) as f:
    CATALOG = json.load(f)


def trained(service):
    files = CATALOG[service]["files"]
    return sorted(name[:-len(".safetensors")] for name, e in files.items() if e["trained"])


def constructor_args(service, names):
    files = CATALOG[service]["files"]
    entries = [files[name + ".safetensors"] for name in names]
    return ([e["model_info"] for e in entries],
            {n: [(g, q) for g, q in e["act_gates"]] for n, e in zip(names, entries)},
            {n: e["valid_perms"] for n, e in zip(names, entries)},
            {n: e["act_perms"] for n, e in zip(names, entries)},
            "/models/" + CATALOG[service]["directory"])


@pytest.mark.parametrize("name", trained("clifford"))
def test_trained_clifford_model_solves_random_cliffords(name):
    from clifford import tableau as tb
    synth = vn.CliffordSynthesis(*constructor_args("clifford", [name]))
    n = CATALOG["clifford"]["files"][name + ".safetensors"]["qubits"]
    cx = []
    for cells in tb.random_cliffords(n, 20, seed=4321):
        data = [int(c) for c in cells.reshape(-1)]
        circuit = synth.run(name, 10, data)
        cx.append(sum(1 for g in circuit if g[0] == "cx"))
        t = cells.copy()
        for gate, (a, b), _ in circuit:
            tb.apply_on_columns(t, (gate, [a, b] if gate == "cx" else [a]))
        assert tb.is_identity(t)
    assert np.mean(cx) <= 1.15 * CATALOG["clifford"]["files"][name + ".safetensors"]["figures"]["mean_cx"]


@pytest.mark.parametrize("name", trained("pauli"))
def test_trained_pauli_model_solves_random_networks(name):
    from pauli.network import random_labels, random_tableau
    synth = vn.PauliSynthesis(*constructor_args("pauli", [name]))
    n = CATALOG["pauli"]["files"][name + ".safetensors"]["qubits"]
    rng = np.random.default_rng(4321)
    cx = []
    for _ in range(10):
        labels = random_labels(n, int(rng.integers(4, 25)), rng)
        tableau = bytes(random_tableau(n, rng))
        circuit = synth.run(name, 10, tableau, labels)
        emitted = sorted(p[0] for g, _, p in circuit if g in ("rx", "ry", "rz"))
        assert emitted == list(range(len(labels)))
        cx.append(sum(1 for g in circuit if g[0] == "cx"))
    assert np.mean(cx) <= 1.5 * CATALOG["pauli"]["files"][name + ".safetensors"]["figures"]["mean_cx"]
