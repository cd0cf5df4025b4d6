"""transpile_batch over a process pool, a thread pool and a local two-worker Dask cluster."""
import random
from concurrent.futures import ThreadPoolExecutor

import pytest

qiskit = pytest.importorskip("qiskit")

from qiskit import QuantumCircuit  # noqa: E402
from qiskit.providers.fake_provider import GenericBackendV2  # noqa: E402
from qiskit.quantum_info import Operator  # noqa: E402
from qiskit.transpiler import CouplingMap  # noqa: E402

from vestrel_qiskit import transpile_batch  # noqa: E402

from test_qiskit_routing import is_mapped, padded, random_circuit  # noqa: E402

CMAP = CouplingMap.from_line(6)
BACKEND = GenericBackendV2(6, coupling_map=CMAP, basis_gates=["cx", "rz", "sx", "x"], seed=4)


def circuits():
    return [random_circuit(random.Random(s), 3 + s, 30) for s in range(3)]


def check(results, inputs):
    assert len(results) == len(inputs)
    for out, qc in zip(results, inputs):  # in input order
        assert is_mapped(out, CMAP)
        assert Operator.from_circuit(out).equiv(Operator(padded(qc, 6)))


def test_default_process_pool():
    inputs = circuits()
    check(transpile_batch(inputs, BACKEND, max_workers=2), inputs)


def test_any_executor_and_target():
    inputs = circuits()
    with ThreadPoolExecutor(2) as pool:
        check(transpile_batch(inputs, BACKEND.target, pool, optimization_level=1), inputs)
        assert transpile_batch([], BACKEND, pool) == []


def test_dask_cluster_of_two_workers():
    import distributed  # a test requirement: a missing one must fail, not skip
    inputs = circuits()
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        check(transpile_batch(inputs, BACKEND, client.get_executor()), inputs)


def test_errors():
    with pytest.raises(TypeError):
        transpile_batch(circuits(), CMAP)
    with pytest.raises(TypeError):
        transpile_batch(["not a circuit"], BACKEND)
    with ThreadPoolExecutor(2) as pool:  # a circuit too large for the device fails its task
        with pytest.raises(Exception, match="qubits"):
            transpile_batch([QuantumCircuit(2), QuantumCircuit(9)], BACKEND, pool)
