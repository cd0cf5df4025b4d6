"""The training extension (vestrel_train_native): its observations are what the services'
policies see, its rollouts' circuits are checked by independent replays (GF(2) row
operations, SWAPs on the permutation), its network from bytes agrees with the torch model,
and bad input is refused with a Python error. Run: python3 -m pytest training/tests"""
import sys
from pathlib import Path

import numpy as np
import pytest

TRAINING = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(TRAINING))
import torch  # noqa: E402  (a test requirement: a missing torch must fail, not skip)
from safetensors.torch import load_file  # noqa: E402

from vestrel_train import engine, gf2, linear_catalog  # noqa: E402
from vestrel_train.perm_env import PermPolicy  # noqa: E402
from vestrel_train.perm_topologies import MODELS  # noqa: E402
from vestrel_train.perm_train import PermTrainer, valid_perms  # noqa: E402
from vestrel_train.policy import make_mlp  # noqa: E402

SEED = 20270103
MODELS_DIR = TRAINING.parent / "models"


def linear_net(model_id):
    n = linear_catalog.qubits(model_id)
    net = make_mlp(n * n, 2 * n - 1)
    net.load_state_dict(load_file(str(MODELS_DIR / "linear-function-models" / linear_catalog.file_name(model_id))))
    return net


def perm_net(name):
    n, edges, _ = MODELS[name]
    policy = PermPolicy(n, len(edges) + 1)
    shipped = MODELS_DIR / "permutation-ai-models" / f"{name}.safetensors"
    if shipped.exists():
        policy.net.load_state_dict(load_file(str(shipped)))
    return policy


def reduce_rows(rows, ops):
    """GF(2) replay: row t ^= row c for each (c, t) in order."""
    cur = np.array(rows, dtype=np.int64)
    for c, t in ops:
        cur[t] ^= cur[c]
    return cur


def sorts(perm, swaps):
    """The SWAPs applied in reverse order to `perm` sort it (read forwards they build it)."""
    cur = np.array(perm)
    for a, b in reversed(swaps):
        cur[a], cur[b] = cur[b], cur[a]
    return bool((cur == np.arange(len(cur))).all())


@pytest.mark.parametrize("model_id, runs", [(0, 1), (0, 8), (5, 4), (20, 2)])
def test_linear_rollouts_reduce_their_matrix(model_id, runs):
    n = linear_catalog.qubits(model_id)
    rows = gf2.random_invertible(np.random.default_rng(SEED + model_id), n, 12)
    eng = engine.linear_engine(linear_net(model_id), model_id, SEED)
    circuits = engine.linear_rollouts(eng, rows, n, runs, step_limit=None)
    tree = {tuple(a) for a in linear_catalog.actions(model_id)}
    assert any(c is not None for c in circuits)
    for r, c in zip(rows, circuits):
        if c is not None:
            assert all(op in tree for op in c)
            assert (reduce_rows(r, c) == gf2.identity_rows(n)).all(), f"seed {SEED}"


def test_linear_network_from_bytes_agrees_with_torch():
    # Sharpened so far that the service's sampling is its argmax: each recorded state's
    # torch argmax must then be the rollout's move, in order.
    model_id, n = 0, 3
    net = linear_net(model_id)
    rows = gf2.random_invertible(np.random.default_rng(SEED), n, 20)
    eng = engine.linear_engine(net, model_id, SEED, logit_scale=1e6)
    circuits, seen, owner = engine.linear_rollouts(eng, rows, n, 1, 50, record=True)
    slots = linear_catalog.actions(model_id) + [(0, 0)]
    with torch.no_grad():
        picks = net(torch.from_numpy(gf2.to_bits(seen, n)).float()).argmax(dim=1).numpy()
    for i, c in enumerate(circuits):
        mine = seen[owner == i]
        assert (mine[0] == rows[i]).all()  # the first observation is the matrix itself
        moves = [slots[a] for a in picks[owner == i] if slots[a][0] != slots[a][1]]
        assert c is not None and [tuple(op) for op in c] == moves


def test_linear_environment_observes_the_replayed_matrix():
    model_id, n = 9, 7
    acts = linear_catalog.actions(model_id)
    rows = gf2.random_invertible(np.random.default_rng(SEED), n, 6)
    eng = engine.linear_engine(linear_net(model_id), model_id, SEED)
    eng.reset(engine.matrices(rows, n), SEED, 30)
    rng = np.random.default_rng(SEED)
    cur, done, count = rows.copy(), np.zeros(len(rows), bool), np.zeros(len(rows), int)
    while not done.all():
        obs = np.asarray(eng.observe())
        assert (obs[~done] == engine.matrices(cur, n)[~done]).all()
        assert (np.asarray(eng.state()) == obs).all()
        a = rng.integers(0, 2 * n - 1, size=len(rows))
        for b in np.flatnonzero(~done):
            if a[b] < len(acts):
                c, t = acts[a[b]]
                cur[b, t] ^= cur[b, c]
                count[b] += 1
        d, gates = eng.step(a)
        assert (np.asarray(gates) == count).all()
        done = np.asarray(d).astype(bool)
    for r, c, want in zip(rows, eng.circuits(), cur):
        assert (reduce_rows(r, c) == want).all()
    assert (np.asarray(eng.solved()).astype(bool) == gf2.is_identity(cur, n)).all()


@pytest.mark.parametrize("name", list(MODELS))
def test_permutation_rollouts_sort_by_coupling_swaps(name):
    n, edges, _ = MODELS[name]
    trainer = PermTrainer(name, Path("/nonexistent"), print)
    perms = np.stack([np.random.default_rng(SEED + k).permutation(n) for k in range(6)])
    circuits = trainer.engine(perm_net(name), SEED).rollout(perms, 4, None, False)[0]
    edge_set = {frozenset(e) for e in edges}
    assert all(c is not None for c in circuits), name
    for p, c in zip(perms, circuits):
        assert all(frozenset(s) in edge_set for s in c) and sorts(p, c), f"seed {SEED}"


def test_permutation_network_from_bytes_agrees_with_torch():
    # With the identity as the only symmetry, a move in the view is the move itself: the
    # SWAPs of a recorded argmax rollout are the torch argmax of its observations.
    name = "permutation_sb3_8qL_v1"
    n, edges, _ = MODELS[name]
    policy = perm_net(name)
    trainer = PermTrainer(name, Path("/nonexistent"), print)
    desc = dict(trainer.desc, valid_perms=[list(range(n))])
    perms = np.stack([np.random.default_rng(SEED + k).permutation(n) for k in range(10)])
    circuits, seen, owner = engine.permutation_engine(policy.net, desc, SEED).rollout(perms, 1, None, True)
    with torch.no_grad():
        picks = policy(torch.from_numpy(engine.views(seen, n))).argmax(dim=1).numpy()
    for i, c in enumerate(circuits):
        moves = sorted(tuple(edges[a]) for a in picks[np.asarray(owner) == i] if a < len(edges))
        assert c is not None and sorted(tuple(s) for s in c) == moves


@pytest.mark.parametrize("name", ["permutation_sb3_8qL_v1", "permutation_sb3_27q_kelda_v1"])
def test_permutation_environment_observes_the_view_in_the_drawn_frame(name):
    n, edges, _ = MODELS[name]
    P = np.array(valid_perms(name))
    Q = np.argsort(P, axis=1)
    trainer = PermTrainer(name, Path("/nonexistent"), print)
    eng = trainer.engine(perm_net(name), SEED)
    rng = np.random.default_rng(SEED)
    perms = np.stack([rng.permutation(n) for _ in range(5)])
    eng.reset(perms, SEED, 6 * n)
    cur, inverted = perms.copy(), np.zeros(len(perms), bool)  # the state, replayed here
    done = np.zeros(len(perms), bool)
    seen_frames = set()
    while not done.all():
        obs = np.asarray(eng.observe())
        sym, inv = (np.asarray(x) for x in eng.frame())
        for b in np.flatnonzero(~done):
            if inv[b] != inverted[b]:
                cur[b], inverted[b] = np.argsort(cur[b]), inv[b]
            view = P[sym[b]][cur[b][Q[sym[b]]]]
            want = np.zeros(n * n, dtype=np.float32)
            want[np.arange(n) * n + view] = 1
            assert (obs[b] == want).all() and (np.asarray(eng.state())[b] == cur[b]).all()
            seen_frames.add((int(sym[b]), bool(inv[b])))
        a = rng.integers(0, len(edges) + 1, size=len(perms))
        for b in np.flatnonzero(~done):
            if a[b] < len(edges):
                u, v = P[sym[b]][list(edges[a[b]])]
                cur[b][[u, v]] = cur[b][[v, u]]
        done = np.asarray(eng.step(a)[0]).astype(bool)
    assert len(seen_frames) > 2  # both coins and several symmetries were drawn
    for p, s, c in zip(perms, np.asarray(eng.solved()), eng.circuits()):
        assert bool(s) == sorts(p, c)


def test_rollouts_do_not_depend_on_the_thread_count():
    name = "permutation_sb3_8qL_v1"
    trainer = PermTrainer(name, Path("/nonexistent"), print)
    perms = np.stack([np.random.default_rng(SEED + k).permutation(8) for k in range(16)])
    got = [engine.permutation_engine(perm_net(name).net, trainer.desc, SEED, threads=t).rollout(perms, 4, None, False)
           [0] for t in (1, 3)]
    assert got[0] == got[1]


def _linear(**kw):
    return engine.linear_engine(linear_net(0), 0, SEED, **kw)


SINGULAR = np.array([[1, 1, 0, 1, 1, 0, 0, 0, 1]], dtype=np.float32)


@pytest.mark.parametrize("call, error, text", [
    (lambda: engine.native().LinearFunctionEngine(b"not a model", 0, 1, 1), ValueError, "safetensors"),
    (lambda: engine.linear_engine(linear_net(0), 29, 1), ValueError, "model_id"),
    (lambda: engine.linear_engine(linear_net(5), 0, 1), ValueError, "must take 9 inputs"),
    (lambda: _linear().rollout(SINGULAR, 1, None, False), ValueError, "invertible"),
    (lambda: _linear().rollout(SINGULAR[:, :4], 1, None, False), ValueError, "shape"),
    (lambda: _linear().rollout(SINGULAR.astype(np.float64), 1, None, False), TypeError, "float32"),
    (lambda: _linear().rollout(np.eye(3, dtype=np.float32).reshape(1, 9), 0, None, False), ValueError, "runs"),
    (lambda: _linear().step(np.zeros(1, dtype=np.int64)), ValueError, "observe"),
])
def test_bad_input_is_refused(call, error, text):
    with pytest.raises(error, match=text):
        call()


def test_bad_permutation_input_and_actions_are_refused():
    name = "permutation_sb3_8qL_v1"
    trainer = PermTrainer(name, Path("/nonexistent"), print)
    eng = trainer.engine(perm_net(name), SEED)
    with pytest.raises(ValueError, match="appears more than once"):
        eng.rollout(np.zeros((1, 8), dtype=np.int64), 1, None, False)
    with pytest.raises(ValueError, match="negative"):
        eng.reset(-np.ones((1, 8), dtype=np.int64), 1, None)
    eng.reset(np.array([[1, 0, 2, 3, 4, 5, 6, 7]]), 1, None)
    eng.observe()
    with pytest.raises(ValueError, match="not a network output"):
        eng.step(np.array([8]))
    bad = dict(trainer.desc, cmap=[(0, 9)] + trainer.desc["cmap"][1:])
    with pytest.raises(ValueError, match="edge"):
        engine.permutation_engine(perm_net(name).net, bad, 1)
    with pytest.raises(ValueError, match="valid permutation"):
        engine.permutation_engine(perm_net(name).net, dict(trainer.desc, valid_perms=[[0] * 8]), 1)


# ---- Clifford operators -------------------------------------------------------------------

def clifford_policy(name):
    from clifford import net as cn
    from clifford import topology
    from clifford.rollout import Policy

    model = topology.BY_NAME[name]
    net = cn.clifford_net(model.n, model.hidden, model.outputs())
    cn.load(net, str(MODELS_DIR / "clifford-ai-models" / f"{name}.safetensors"))
    return Policy(model, net)


def reduces_tableau(cells, gates):
    """The tableau followed by the circuit is the identity (qiskit, phases aside)."""
    from qiskit import QuantumCircuit
    from qiskit.quantum_info import Clifford

    from clifford import tableau as tb

    n = cells.shape[-1]
    qc = QuantumCircuit(n)
    for name, qs in gates:
        getattr(qc, name)(*qs)
    got = tb.to_qiskit(cells).compose(Clifford(qc)).symplectic_matrix
    return np.array_equal(got, np.eye(2 * n, dtype=bool))


@pytest.mark.parametrize("name, runs", [("mc_ft_3qL_v2", 1), ("mc_ft_3qL_v2", 10), ("vec_ft_6qT_v1", 2)])
def test_clifford_rollouts_reduce_their_tableau(name, runs):
    from clifford import tableau as tb
    from clifford.rollout import best_of_runs

    policy = clifford_policy(name)
    cells = tb.random_cliffords(policy.n, 8, seed=SEED)
    keys, circuits = best_of_runs(policy, cells, np.random.default_rng(SEED), runs=runs)
    allowed = {(g, tuple(q)) for g, q in policy.gates}
    assert all(c is not None for c in circuits), name
    for t, c in zip(cells, circuits):
        assert all((g, tuple(q)) in allowed for g, q in c) and reduces_tableau(t, c), f"seed {SEED}"


def test_clifford_environment_observes_what_the_numpy_rules_give():
    from clifford import tableau as tb
    from clifford.rollout import apply_batch, observe

    policy = clifford_policy("vec_ft_6qT_v1")
    n, ops = policy.n, len(policy.gates)
    cells = tb.random_cliffords(n, 5, seed=SEED)
    eng = policy.engine(SEED)
    eng.reset(cells.reshape(5, n * n), SEED, 40)
    cur, done, rng, frames = cells.copy(), np.zeros(5, bool), np.random.default_rng(SEED), set()
    while not done.all():
        obs = np.asarray(eng.observe()).reshape(5, n, n)
        sym, inv = (np.asarray(x) for x in eng.frame())
        live = np.flatnonzero(~done)
        want = observe(policy, cur[live], sym[live], inv[live].astype(bool))
        assert (obs[live] == want).all()
        frames |= {(int(s), bool(i)) for s, i in zip(sym[live], inv[live])}
        a = rng.integers(0, ops + 1, size=5)
        acts = np.where(a < ops, policy.aperms[sym, np.minimum(a, ops - 1)], -1)
        sub = cur[live]
        apply_batch(policy, sub, acts[live], inv[live].astype(bool))
        cur[live] = sub
        done = np.asarray(eng.step(a)[0]).astype(bool)
        assert (np.asarray(eng.state()).reshape(5, n, n) == cur).all()
    assert len(frames) > 2
    for t, s, c in zip(cells, np.asarray(eng.solved()), eng.circuits()):
        assert bool(s) == reduces_tableau(t, engine.gate_list(c))


def test_clifford_network_from_bytes_agrees_with_torch():
    # Only the identity symmetry: a move's gate is the gate of the network's output itself.
    policy = clifford_policy("mc_ft_3qL_v2")
    model, n = policy.model, policy.n
    from clifford import tableau as tb

    info = {"model_name": model.name, "qubits": str(n), "topology": model.topology,
            "default_n_steps": str(model.default_n_steps)}
    eng = engine.native().CliffordEngine(engine.weight_bytes(policy.net), info,
                                         [(g, list(q)) for g, q in policy.gates], [list(range(n * n))],
                                         [list(range(len(policy.gates)))], SEED, 1)
    cells = tb.random_cliffords(n, 10, seed=SEED)
    circuits, seen, owner = eng.rollout(cells.reshape(10, n * n), 1, None, True)
    picks = np.argmax(policy.logits(np.asarray(seen).astype(np.uint8).reshape(-1, n, n)), axis=1)
    for i, c in enumerate(circuits):
        moves = sorted((policy.gates[a][0], tuple(policy.gates[a][1])) for a in picks[np.asarray(owner) == i]
                       if a < len(policy.gates))
        assert c is not None and sorted((g, tuple(q)) for g, q in engine.gate_list(c)) == moves


def test_bad_clifford_input_is_refused():
    policy = clifford_policy("mc_ft_3qL_v2")
    eng = policy.engine(SEED)
    with pytest.raises(ValueError, match="at most 15"):
        eng.rollout(np.full((1, 9), 16, dtype=np.uint8), 1, None, False)
    with pytest.raises(ValueError, match="shape"):
        eng.rollout(np.zeros((1, 4), dtype=np.uint8), 1, None, False)
    model = policy.model
    info = {"model_name": model.name, "qubits": "3", "topology": model.topology, "default_n_steps": "10"}
    gates = [(g, list(q)) for g, q in policy.gates]
    for valid, acts, text in [([[0] * 9], [list(range(10))], "valid permutation"),
                              ([list(range(9))], [[0] * 10], "action permutation"),
                              ([list(range(9))], [], "as many")]:
        with pytest.raises(ValueError, match=text):
            engine.native().CliffordEngine(engine.weight_bytes(policy.net), info, gates, valid, acts, 1, 1)


# ---- Pauli networks ------------------------------------------------------------------------

def pauli_setup(name):
    sys.path.insert(0, str(TRAINING / "pauli"))
    from clifford.net import load, pauli_net
    from clifford.topology import BY_NAME, PAULI_HORIZON
    from pauli import train as pt

    model = BY_NAME[name]
    net = pauli_net(2 * model.n * (2 * model.n + PAULI_HORIZON), model.outputs())
    load(net, str(MODELS_DIR / "pauli-ai-models" / f"{name}.safetensors"))
    return pt, pt.Setup(model), net.eval(), PAULI_HORIZON


def pauli_replay_finishes(insts_k, circuit):
    """The action gates replayed on the Python Pauli network finish it, and every rotation
    is emitted exactly once."""
    from pauli.network import PauliNetwork

    net = PauliNetwork(*insts_k)
    emitted = 0
    for name, qs in engine.gate_list(circuit):
        if name in ("h", "s", "sx", "cx"):
            emitted += len(net.apply((name, tuple(qs))))
    return net.finished() and emitted == len(insts_k[1])


def test_pauli_rollouts_finish_their_network():
    pt, setup, net, horizon = pauli_setup("pauli_network_4q_L_4")
    insts = pt.instances(setup.n, 10, SEED)
    circuits = engine.pauli_engine(net, setup.model, horizon, SEED).rollout(engine.pauli_instances(insts), 4, None,
                                                                           False)[0]
    assert sum(c is not None for c in circuits) >= 9
    for x, c in zip(insts, circuits):
        if c is not None:
            assert pauli_replay_finishes(x, c), f"seed {SEED}"


def test_pauli_environment_observes_the_python_network_in_the_drawn_frame():
    from pauli.network import PauliNetwork

    pt, setup, net, horizon = pauli_setup("pauli_network_4q_L_4")
    insts = pt.instances(setup.n, 4, SEED)
    eng = engine.pauli_engine(net, setup.model, horizon, SEED)
    eng.reset(engine.pauli_instances(insts), SEED, 30)
    nets = [PauliNetwork(t, l) for t, l in insts]
    rng, done, syms = np.random.default_rng(SEED), np.zeros(4, bool), set()
    nops = len(setup.gates)
    while not done.all():
        obs = np.asarray(eng.observe())
        sym = np.asarray(eng.frame()[0])
        for b in np.flatnonzero(~done):
            assert (obs[b] == nets[b].observation(setup.perms[sym[b]], horizon)).all()
            assert (np.asarray(eng.state())[b] == nets[b].observation(list(range(setup.n)), horizon)).all()
            syms.add(int(sym[b]))
        a = rng.integers(0, nops + 1, size=4)
        for b in np.flatnonzero(~done):
            if a[b] < nops:
                nets[b].apply(setup.gates[setup.aperms[sym[b]][a[b]]])
        done = np.asarray(eng.step(a)[0]).astype(bool)
    assert len(syms) > 1
    assert [bool(s) for s in np.asarray(eng.solved())] == [nt.finished() for nt in nets]


def test_pauli_network_from_bytes_agrees_with_torch():
    # Only the identity symmetry: each move is the gate of the torch network's argmax.
    pt, setup, net, horizon = pauli_setup("pauli_network_4q_L_4")
    model, n = setup.model, setup.n
    info = {"model_name": model.name, "qubits": str(n), "topology": model.topology,
            "default_n_steps": str(model.default_n_steps), "horizon": str(horizon)}
    eng = engine.native().PauliEngine(engine.weight_bytes(net), info, [(g, list(q)) for g, q in setup.gates],
                                      [list(range(n))], [list(range(len(setup.gates)))], SEED, 1)
    insts = pt.instances(n, 6, SEED)
    circuits, seen, owner = eng.rollout(engine.pauli_instances(insts), 1, None, True)
    with torch.no_grad():
        picks = net(torch.from_numpy(np.asarray(seen) == 1).float()).argmax(1).numpy()
    assert sum(c is not None for c in circuits) >= 3
    for i, c in enumerate(circuits):
        if c is None:
            continue  # one symmetry only: the policy may loop
        moves = [setup.gates[a] for a in picks[np.asarray(owner) == i] if a < len(setup.gates)]
        assert [(g, tuple(q)) for g, q in engine.gate_list(c) if g in ("h", "s", "sx", "cx")] == moves
