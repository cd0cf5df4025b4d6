"""Choose the policy file of a training run on the selection set.

    python3 training/clifford/choose_round.py --model M --out OUT [--top 5] [--average-last 12] [--copy-to FILE]

The validation figures of one round (200 Cliffords, in OUT/history.json) are noisy; the rounds
that look best there are measured again on the selection set (1000 Cliffords, seed 30000 + n,
never the shipping set), and with --average-last N also the element-wise mean of the last N
round files (OUT/round_K.safetensors, written by train_plain.py --keep-rounds). Prints one line
per file and writes OUT/choice.json; the file it names is the one to measure with --ship.
"""
from __future__ import annotations

import argparse
import glob
import json
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def candidates(out, top):
    """The `top` rounds of least validation mean CX among those that solved every instance."""
    with open(os.path.join(out, "history.json")) as f:
        history = json.load(f)["history"]
    rows = [h for h in history if h.get("success") == 1.0 and h.get("mean_cx") is not None
            and os.path.exists(os.path.join(out, f"cand_{h['stage']}.safetensors"))]
    rows.sort(key=lambda h: h["mean_cx"])
    return [(os.path.join(out, f"cand_{h['stage']}.safetensors"), h["mean_cx"])
            for h in rows[:top]]


def last_rounds(out, count):
    def stage(p):
        return int(re.search(r"round_(\d+)\.safetensors$", p).group(1))
    files = sorted(glob.glob(os.path.join(out, "round_*.safetensors")), key=stage)[-count:]
    return files, (stage(files[0]), stage(files[-1])) if files else None


def select(model, path, instances):
    res = subprocess.run([sys.executable, os.path.join(HERE, "evaluate.py"), "--model", model,
                          "--weights", path, "--select", "--instances", str(instances)],
                         check=True, capture_output=True, text=True)
    return json.loads(res.stdout.strip().splitlines()[-1])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--model", required=True)
    ap.add_argument("--out", required=True, help="the training run's directory")
    ap.add_argument("--top", type=int, default=5)
    ap.add_argument("--average-last", type=int, default=0)
    ap.add_argument("--instances", type=int, default=1000)
    ap.add_argument("--copy-to", default=None, help="also copy the chosen file here (a fixed name for the "
                    "next step of a recipe)")
    args = ap.parse_args()
    files = candidates(args.out, args.top)
    if args.average_last:
        rounds, span = last_rounds(args.out, args.average_last)
        if len(rounds) == args.average_last:
            from average import average
            mean_path = os.path.join(args.out, f"mean_{span[0]}_{span[1]}.safetensors")
            average(rounds, mean_path)
            files.append((mean_path, None))
        else:
            print(f"only {len(rounds)} round files: no mean of the last {args.average_last}")
    if not files:
        raise SystemExit(f"{args.out}: no round solved every validation instance")
    results = []
    for path, val in files:
        fig = select(args.model, path, args.instances)
        results.append({"file": path, "validation_mean_cx": val, "success": fig["success"],
                        "mean_cx": fig["mean_cx"], "ms": fig.get("run10_mean_ms")})
        print(json.dumps(results[-1]), flush=True)
    solved = [r for r in results if r["success"] == 1.0]
    choice = min(solved, key=lambda r: r["mean_cx"]) if solved else None
    with open(os.path.join(args.out, "choice.json"), "w") as f:
        json.dump({"model": args.model, "choice": choice, "measured": results}, f, indent=1)
    print("chosen:", choice["file"] if choice else "none solved every selection instance")
    if choice and args.copy_to:
        import shutil
        shutil.copyfile(choice["file"], args.copy_to)
    return 0 if choice else 1


if __name__ == "__main__":
    sys.exit(main())
