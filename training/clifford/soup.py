"""A greedy soup: the mean of those policy files that make the mean better, on the selection set.

    python3 training/clifford/soup.py --model M --out OUT.safetensors [--jobs J] FILE...

Files fine-tuned from one shipped file (rounds of one run or of several, the shipped file itself)
stay close enough in weight space for their element-wise mean to be a policy, sometimes a better
one than each (5qT: 14.23 CX on the selection set from three files of 14.30-14.31). Every file is
measured alone on the selection set (1000 Cliffords, seed 30000 + n, never the shipping set);
then, best first, each joins the mean only if the mean then solves every selection instance in
fewer CX; a refused file is tried again once others have joined. Writes OUT and
OUT.json (the figures); OUT is the file to measure with --ship. --jobs J measures up to J files
or means at once, with the same result as one at a time.

--base FILE --base-weight K starts the mean from FILE counted as K members: a shipped soup of K
files whose members are gone. Beside it one new file weighs 1/(K + 1), as it would have in the
old soup, not the half that an unweighted pair gives it (a pair of a soup and one round is
about as long as their midpoint, which the round alone is far from).
"""
from __future__ import annotations

import argparse
import json
import os
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from average import average  # noqa: E402
from choose_round import select  # noqa: E402


def greedy_soup(files, measure, mean, jobs=1, base=None, base_weight=1):
    """measure(path) -> mean CX, or None when some instance is unsolved; mean(paths) -> path of
    their average (a new path per call when jobs > 1; a path listed k times weighs k). Returns
    (members, figure, log): members in the order they joined. With jobs > 1 up to that many
    measurements run at once; the result and the log are those of one at a time. base: the
    first member whatever its figure, listed base_weight times (None when it is unsolved
    alone)."""
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        every = ([base] if base else []) + files
        alone = sorted(zip(pool.map(measure, every), every),
                       key=lambda t: (t[0] is None, t[0] or 0.0))
        log = [{"file": f, "mean_cx": v} for v, f in alone]
        solved = [(v, f) for v, f in alone if v is not None]
        if base is not None:
            start = [(v, f) for v, f in solved if f == base]
            if not start:
                return [], None, log
            solved = start + [(v, f) for v, f in solved if f != base]
        if not solved:
            return [], None, log
        members, best = [solved[0][1]] * (base_weight if base else 1), solved[0][0]
        # A file refused beside the first members can help a larger mean (9qY2: the shipped
        # file left an instance unsolved beside one round, and cut 2 CX beside three), so the
        # refused ones are tried again, in the same order, once members have joined since
        # their last try.
        refused = {f: 0 for _, f in solved[1:]}  # file -> number of members at its last try
        while any(n < len(members) for n in refused.values()):
            order, i = list(refused), 0
            while i < len(order):
                # The next tries beside the current members, measured together: the first that
                # helps joins, as it would have alone, and the tries after it are dropped (they
                # met fewer members than their turn gives them) and made again.
                batch = []
                while i < len(order) and len(batch) < jobs:
                    if refused[order[i]] < len(members):
                        batch.append(order[i])
                    i += 1
                tries = [members + [f] for f in batch]
                for f, trial, v in zip(batch, tries, pool.map(measure, [mean(t) for t in tries])):
                    log.append({"try": trial, "mean_cx": v})
                    if v is not None and v < best:
                        members, best = trial, v
                        del refused[f]
                        i = order.index(f) + 1
                        break
                    refused[f] = len(members)
    return members, best, log


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--model", required=True)
    ap.add_argument("--out", required=True, help="where the soup's weights go")
    ap.add_argument("--instances", type=int, default=1000)
    ap.add_argument("--jobs", type=int, default=1, help="measurements run at once")
    ap.add_argument("--base", default=None, help="the first member, whatever its figure")
    ap.add_argument("--base-weight", type=int, default=1,
                    help="how many members --base counts as")
    ap.add_argument("files", nargs="*")
    args = ap.parse_args()
    if not args.files and not args.base:
        ap.error("no files to make a soup of")

    # The means tried go to a directory of their own, each removed once measured.
    tmp = tempfile.mkdtemp(prefix="soup_", dir=os.path.dirname(os.path.abspath(args.out)))
    made = []

    def measure(path):
        fig = select(args.model, path, args.instances)
        print(json.dumps({"file": path, "success": fig["success"], "mean_cx": fig["mean_cx"]}), flush=True)
        if path in made:
            os.remove(path)
        return fig["mean_cx"] if fig["success"] == 1.0 else None

    def mean(paths):
        made.append(os.path.join(tmp, f"try_{len(made)}.safetensors"))
        average(paths, made[-1])
        return made[-1]

    try:
        members, best, log = greedy_soup(args.files, measure, mean, args.jobs, args.base,
                                         args.base_weight)
    finally:
        for path in made:
            if os.path.exists(path):
                os.remove(path)
        os.rmdir(tmp)
    if not members:
        raise SystemExit("no file solved every selection instance")
    average(members, args.out)
    with open(args.out + ".json", "w") as f:
        json.dump({"model": args.model, "members": members, "mean_cx": best, "log": log}, f, indent=1)
    print(f"soup of {len(members)}: {best} CX on the selection set -> {args.out}")


if __name__ == "__main__":
    main()
