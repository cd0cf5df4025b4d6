"""The model catalogue loader (vestrel_catalog) and the descriptions in models/catalog.json:
symmetry conventions checked per model and per symmetry, coupling maps against their
hashes and action slots, and the trained models run through the module."""
import itertools
import pathlib
import random
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
try:
    import vestrel_catalog as vc
except ImportError:  # running from a source tree without the wheel installed
    sys.path.insert(0, str(ROOT / "python"))
    import vestrel_catalog as vc

CATALOG = vc.load_catalog(ROOT / "models" / "catalog.json")
PERM = {e["model_info"]["model_name"]: e for e in CATALOG["permutation"]["files"].values() if "model_info" in e}
LINEAR = vc.linear_function_models(CATALOG)


def is_automorphism(p, edges):
    edge_set = {frozenset(e) for e in edges}
    return sorted(p) == list(range(len(p))) and all(frozenset((p[a], p[b])) in edge_set for a, b in edges)


FIXED = ("held_out", "held_out_seed", "instances", "runs", "success", "mean_cx", "mean_depth", "mean_ms")
SERVICES = ("linear_function", "permutation", "clifford", "pauli")


def test_every_trained_model_has_one_figures_schema_and_a_recipe():
    for service in SERVICES:
        for file, entry in CATALOG[service]["files"].items():
            if not entry.get("trained"):
                continue
            fig = vc.figures(service, file, CATALOG)
            assert set(fig) - {"more"} == set(FIXED), (service, file)
            assert 0 <= fig["success"] <= 1 and fig["runs"] >= 1 and fig["instances"] >= 1, (service, file)
            assert fig["mean_cx"] is not None and isinstance(fig["held_out"], str), (service, file)
            made = vc.made_by(service, file, CATALOG)
            assert (ROOT / made["recipe"]).is_file() and file in made["command"], (service, file)
    assert "evaluation" not in CATALOG["routing"] and set(vc.figures("routing", catalog=CATALOG)) - {"more"} == set(FIXED)


@pytest.mark.parametrize("service, file, older", [
    ("permutation", "permutation_sb3_8qL_v1.safetensors", {"num_runs": 16, "success": 1.0, "mean_swaps": 14.31,
                                                             "mean_depth": 5.99, "max_depth": 9}),
    ("linear_function", "linear_05_6q.safetensors", {"num_runs": 32, "mean_cx": 25.175, "tket_aas_mean_cx": 32.195}),
    ("clifford", "mc_ft_3qL_v2.safetensors", {"runs": 10, "eval_seed": 20003, "eval_instances": 1000,
                                              "mean_cx": 4.303, "run10_mean_ms": 1.231, "optimum_mean_cx": 4.263}),
    ("pauli", "pauli_network_4q_L_4.safetensors", {"runs": 10, "eval_seed": 20004, "mean_cx": 40.94,
                                                   "peer_mean_cx": 96.87}),
])
def test_evaluation_keeps_the_older_names_and_values(service, file, older):
    flat = vc.evaluation(service, file, CATALOG)
    assert {k: flat.get(k) for k in older} == older
    assert "more" not in flat and None not in flat.values()


def test_hash_ignores_edge_order_and_direction():
    assert vc.coupling_map_hash([(1, 0), (2, 1)]) == vc.coupling_map_hash([(1, 2), (0, 1)])
    assert vc.coupling_map_hash([(0, 1)]) != vc.coupling_map_hash([(0, 2)])


@pytest.mark.parametrize("name", sorted(PERM))
def test_permutation_description_is_consistent(name):
    entry = PERM[name]
    info, edges, perms = entry["model_info"], entry["coupling_map"], entry["valid_perms"]
    n = int(info["qubits"])
    assert all(isinstance(v, str) for v in info.values())
    assert info["coupling_map_hash"] == vc.coupling_map_hash(edges)
    assert entry["widths"] == [n * n, 512, 256, len(edges) + 1]
    assert perms[0] == list(range(n))
    for p in perms:
        assert is_automorphism(p, edges)


@pytest.mark.parametrize("name", sorted(PERM))
def test_permuted_view_and_mapped_move_agree_with_the_real_move(name):
    """The rollout observes obs[j] = P[data[Q[j]]] and maps the view's edge (u, v) to the
    real SWAP (P[u], P[v]): swapping in the view must equal the view of the real swap."""
    entry = PERM[name]
    n = int(entry["model_info"]["qubits"])
    rng = random.Random(7)
    for p in entry["valid_perms"]:
        q = [0] * n
        for i, v in enumerate(p):
            q[v] = i
        for u, v in entry["coupling_map"]:
            data = list(range(n))
            rng.shuffle(data)
            view = [p[data[q[j]]] for j in range(n)]
            view[u], view[v] = view[v], view[u]
            real = data.copy()
            real[p[u]], real[p[v]] = real[p[v]], real[p[u]]
            assert view == [p[real[q[j]]] for j in range(n)], (name, p, (u, v))


def test_linear_descriptions_follow_the_action_rule():
    assert sorted(LINEAR) == list(range(29))
    for model_id, entry in LINEAR.items():
        edges = entry["coupling_map"]
        n = entry["qubits"]
        assert len(edges) == n - 1
        assert entry["actions"] == sorted([list(e) for e in edges] + [[b, a] for a, b in edges])
        assert entry["widths"] == [n * n, 512, 256, 2 * n - 1]
        assert vc.linear_function_model_id([tuple(reversed(e)) for e in edges], CATALOG) == model_id


def test_unknown_names_and_maps_are_reported():
    with pytest.raises(KeyError):
        vc.permutation_args(["no such model"], CATALOG)
    with pytest.raises(KeyError):
        vc.linear_function_model_id([(0, 1), (1, 2), (2, 0)], CATALOG)


def test_permutation_args_have_the_constructor_shape():
    args = vc.permutation_args(catalog=CATALOG)
    assert set(args) == {"model_info", "cmap", "valid_perms", "models_path"}
    assert args["models_path"] == "/models/permutation-ai-models"
    names = [d["model_name"] for d in args["model_info"]]
    assert sorted(names) == sorted(args["cmap"]) == sorted(args["valid_perms"]) == sorted(PERM)


@pytest.fixture(scope="module")
def vn():
    return pytest.importorskip("vestrel_native")


@pytest.mark.parametrize("name", sorted(PERM))
def test_trained_permutation_models_solve_random_permutations(vn, name):
    synth = vn.PermutationSynthesis(**vc.permutation_args([name], CATALOG))
    n = int(PERM[name]["model_info"]["qubits"])
    edge_set = {frozenset(e) for e in PERM[name]["coupling_map"]}
    rng = random.Random(11)
    for _ in range(10):
        data = list(range(n))
        rng.shuffle(data)
        swaps = synth.run(name, 16, data)
        assert all(frozenset(s) in edge_set for s in swaps)
        cur = data.copy()
        for a, b in reversed(swaps):  # read backwards, the SWAPs sort the permutation
            cur[a], cur[b] = cur[b], cur[a]
        assert cur == list(range(n))


def random_invertible(rng, n):
    while True:
        rows = [rng.getrandbits(n) for _ in range(n)]
        m, rank = rows.copy(), 0
        for col in range(n):
            piv = next((i for i in range(rank, n) if m[i] >> col & 1), None)
            if piv is None:
                break
            m[rank], m[piv] = m[piv], m[rank]
            for i in range(n):
                if i != rank and m[i] >> col & 1:
                    m[i] ^= m[rank]
            rank += 1
        if rank == n:
            return rows


@pytest.mark.parametrize("model_id", [i for i, e in sorted(LINEAR.items()) if e.get("trained")])
def test_trained_linear_models_solve_random_matrices(vn, model_id):
    synth = vn.LinearFunctionSynthesis()
    n = LINEAR[model_id]["qubits"]
    actions = {tuple(a) for a in LINEAR[model_id]["actions"]}
    rng = random.Random(5)
    for _ in range(5):
        rows = random_invertible(rng, n)
        data = [float(r >> j & 1) for r, j in itertools.product(rows, range(n))]
        cur = rows.copy()
        for c, t in synth.run(model_id, 8, data):
            assert (c, t) in actions
            cur[t] ^= cur[c]
        assert cur == [1 << i for i in range(n)]
