"""Peak memory of one routing call on a long circuit: a seeded random circuit of
--ops CX operations (default 200,000) on the 127-qubit heavy-hex map, routed with
--runs runs (default 30). Prints the process's peak resident set size (max RSS) before and
after the call, the call's wall time and the routed CX count.

    python3 bench/routing/bench_memory.py [--ops 200000] [--runs 30]
"""
import argparse
import pathlib
import resource
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import circuits  # noqa: E402

import vestrel_native as vn  # noqa: E402


def max_rss_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--ops", type=int, default=200_000)
    parser.add_argument("--runs", type=int, default=30)
    parser.add_argument("--transpile", action="store_true", help="call transpile (one forward pass) instead of route")
    args = parser.parse_args()
    n, coupling = circuits.DEVICES["heavyhex127"]
    dists = circuits.distances(n, coupling)
    circuit = [(0, p) for p in circuits.random_cx(n, args.ops, seed=2027)]
    before = max_rss_mb()
    router = vn.CircuitRouting()
    t0 = time.perf_counter()
    if args.transpile:
        routed, _ = router.transpile(circuit, args.runs, 1, 1, 1, [list(range(n))], coupling, dists, {},
                                     ["n_cnots", "layers"], n, 3600)
    else:
        routed, _ = router.route(circuit, args.runs, coupling, dists, {}, ["n_cnots", "layers"], n)
    wall = time.perf_counter() - t0
    after = max_rss_mb()
    print(f"{args.ops} operations, {args.runs} runs on heavyhex127: {len(routed)} routed operations, {wall:.1f} s; "
          f"max RSS before the call {before:.0f} MB, after {after:.0f} MB")
    del routed


if __name__ == "__main__":
    main()
