"""Transpile many circuits at once over any `concurrent.futures.Executor`."""
from __future__ import annotations

import multiprocessing
import os
from concurrent.futures import Executor, ProcessPoolExecutor
from functools import partial

from qiskit import QuantumCircuit
from qiskit.transpiler import Target


def _transpile_one(circuit: QuantumCircuit, target: Target, options: dict) -> QuantumCircuit:
    from qiskit.transpiler.preset_passmanagers import generate_preset_pass_manager
    return generate_preset_pass_manager(target=target, **options).run(circuit)


def transpile_batch(circuits, target, executor: Executor | None = None, *,
                    optimization_level: int = 3, layout_method: str | None = "vestrel",
                    routing_method: str | None = "vestrel", optimization_method: str | None = None,
                    seed_transpiler: int | None = None, max_workers: int | None = None):
    """Transpile `circuits` for `target` (a `Target`, or a backend whose `.target` is used),
    one task per circuit, and return the results in input order.

    The pipeline is Qiskit's preset pass manager with the vestrel layout and routing stages
    (pass `optimization_method="vestrel"` for the vestrel optimization stage too). Without an
    `executor` a process pool of `max_workers` processes (default: one per core, at most one
    per circuit) is made and shut down; a given executor is left open. Any
    `concurrent.futures.Executor` works, for example a Dask cluster's::

        from distributed import Client
        with Client("scheduler-address:8786") as client:
            results = transpile_batch(circuits, target, client.get_executor())

    The workers must have `vestrel_qiskit` installed. The first failure is raised (the other
    tasks are cancelled); Ctrl-C cancels whatever has not started.
    """
    target = getattr(target, "target", target)
    if not isinstance(target, Target):
        raise TypeError("target must be a Target or a backend with a target")
    circuits = list(circuits)
    for c in circuits:
        if not isinstance(c, QuantumCircuit):
            raise TypeError(f"expected QuantumCircuit, got {type(c).__name__}")
    if not circuits:
        return []
    options = {"optimization_level": optimization_level, "layout_method": layout_method,
               "routing_method": routing_method, "optimization_method": optimization_method,
               "seed_transpiler": seed_transpiler}
    job = partial(_transpile_one, target=target, options=options)
    own = executor is None
    if own:
        workers = max_workers or min(len(circuits), os.cpu_count() or 1)
        # Spawned, not forked: a fork would copy the parent's native thread pools mid-use.
        executor = ProcessPoolExecutor(max_workers=workers,
                                       mp_context=multiprocessing.get_context("spawn"))
    futures = []
    try:
        futures = [executor.submit(job, c) for c in circuits]
        results = [f.result() for f in futures]
    except BaseException:
        for f in futures:
            f.cancel()
        if own:  # do not wait for tasks already running (on Ctrl-C they stop too)
            executor.shutdown(wait=False, cancel_futures=True)
        raise
    if own:
        executor.shutdown(wait=True)
    return results
