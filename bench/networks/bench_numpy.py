#!/usr/bin/env python3
"""Forward-pass time of each network shape: our C++ evaluation against a dense batch-1
evaluation of the same weights with numpy, in the same run, printed as ratios.

    python3 bench/networks/bench_numpy.py --bench build/bench-networks/bench_networks

The C++ side (bench_networks) also times a dense Eigen evaluation and estimates a
memory-bandwidth bound; this script adds numpy (torch is not installed on the build machine,
so numpy with its BLAS stands in for the framework the models are trained with).
Times are CPU time of the calling thread, best of several runs; BLAS is held to one thread,
as the rollouts evaluate one observation at a time on one thread.
"""
import argparse
import json
import os
import pathlib
import subprocess
import time

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
os.environ.setdefault("OMP_NUM_THREADS", "1")
os.environ.setdefault("MKL_NUM_THREADS", "1")

import numpy as np  # noqa: E402
from safetensors.numpy import load_file  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[2]
CATALOG = json.loads((ROOT / "models" / "catalog.json").read_text())

# network name printed by bench_networks -> (service, file, qubits)
NETWORKS = {
    "permutation 33q": ("permutation", "permutation_sb3_33q_morvik_v1.safetensors", 33),
    "linear function 9q": ("linear_function", "linear_28_9q.safetensors", 9),
    "clifford 9q 512-256": ("clifford", "vec_9qL_v4.safetensors", 9),
    "clifford 7q 1024-512": ("clifford", "mc_ft_7qH_v3.safetensors", 7),
    "pauli network 6q": ("pauli", "pauli_network_6q_L_3_ft.safetensors", 6),
}


def weight_file(service, name, test_weights):
    directory = CATALOG[service]["directory"]
    trained = ROOT / "models" / directory / name
    return trained if trained.exists() else test_weights / directory / name


def per_call(f, inputs, min_time=0.2, repeats=7):
    """CPU seconds per call of f over cycling inputs, best of `repeats`."""
    n = 1
    while True:
        t0 = time.thread_time()
        for i in range(n):
            f(inputs[i % len(inputs)])
        dt = time.thread_time() - t0
        if dt > 0.05:
            n = max(1, int(n * min_time / dt))
            break
        n *= 2
    best = float("inf")
    for _ in range(repeats):
        t0 = time.thread_time()
        for i in range(n):
            f(inputs[i % len(inputs)])
        best = min(best, (time.thread_time() - t0) / n)
    return best


def mlp(t, prefixes, act):
    layers = [(t[p + ".weight"], t[p + ".bias"]) for p in prefixes]

    def run(x):
        for i, (w, b) in enumerate(layers):
            x = w @ x + b
            if i + 1 < len(layers):
                x = act(x)
        return int(np.argmax(x))

    return run


def relu(x):
    return np.maximum(x, 0)


def numpy_network(service, t, n, rng):
    """A dense batch-1 forward of the trained network and 64 inputs for it."""
    if service in ("permutation", "linear_function"):
        run = mlp(t, ("0", "2", "4"), np.tanh)
        inputs = []
        for _ in range(64):
            if service == "permutation":  # one-hot rows of a permutation, as -0.5/+0.5
                x = np.full(n * n, -0.5, np.float32)
                x[np.arange(n) * n + rng.permutation(n)] = 0.5
            else:  # a 0/1 matrix
                x = rng.integers(0, 2, n * n).astype(np.float32)
            inputs.append(x)
        return run, inputs
    if service == "pauli":
        run = mlp(t, ("0", "2", "4"), relu)
        width = t["0.weight"].shape[1]
        return run, [rng.integers(0, 2, width).astype(np.float32) for _ in range(64)]
    conv_w = t["0.weight"].reshape(16, 4)
    conv_b = t["0.bias"][:, None]
    dense = mlp(t, ("3", "5", "7"), np.tanh)

    def run(planes):  # planes: [4, n*n] of -0.5/+0.5
        h = relu(conv_w @ planes + conv_b)  # [16, n*n], flattened filter by filter
        return dense(h.reshape(-1))

    inputs = []
    for _ in range(64):
        cells = rng.integers(0, 16, n * n)
        inputs.append(np.stack([np.where((cells >> c) & 1, 0.5, -0.5) for c in range(4)]).astype(np.float32))
    return run, inputs


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bench", required=True, help="the bench_networks executable")
    parser.add_argument("--json", help="also write the figures per network to this JSON file")
    parser.add_argument("--test-weights", help="test weights of that build (default: beside it)")
    args = parser.parse_args()
    bench = pathlib.Path(args.bench).resolve()
    test_weights = pathlib.Path(args.test_weights) if args.test_weights else bench.parent / "vestrel" / "test-weights"

    out = subprocess.run([str(bench)], check=True, capture_output=True, text=True).stdout
    rows = [json.loads(line) for line in out.splitlines() if line.startswith("{")]
    rng = np.random.default_rng(20240611)
    print(f"{'network':22} {'ours us':>8} {'alloc us':>8} {'numpy us':>8} {'eigen us':>8} {'bound us':>8}"
          f" {'ours/numpy':>10} {'ours/eigen':>10} {'ours/bound':>10}")
    figures = []
    for row in rows:
        service, name, n = NETWORKS[row["network"]]
        tensors = load_file(str(weight_file(service, name, test_weights)))
        run, inputs = numpy_network(service, tensors, n, rng)
        numpy_us = per_call(run, inputs) * 1e6
        ours = row["ours_us"]
        figures.append({**row, "numpy_us": numpy_us, "service": service, "file": name, "qubits": n,
                        "trained": (ROOT / "models" / CATALOG[service]["directory"] / name).exists()})
        print(f"{row['network']:22} {ours:8.1f} {row['ours_alloc_us']:8.1f} {numpy_us:8.1f} {row['eigen_dense_us']:8.1f}"
              f" {row['bound_us']:8.1f} {ours / numpy_us:10.2f} {ours / row['eigen_dense_us']:10.2f}"
              f" {ours / row['bound_us']:10.2f}")
    print("bound: weights read by one pass (active first-layer columns, all later layers) at the read bandwidth"
          " measured on a buffer of the network's size; numpy: dense W @ x + b per layer, float32, one thread")
    if args.json:
        pathlib.Path(args.json).write_text(json.dumps(figures, indent=1))


if __name__ == "__main__":
    main()
