"""Which trained model to warm-start a new one from: for each candidate source, the network as
`train_plain.py --init` would start it, scored before any training on the target tree.

  acc   how often its argmax is the teacher's gate (beam 4) on the teacher's own views
  solo  the share of random Cliffords one greedy rollout reduces to the identity

The embedding keeps as many source edges as it can, but which edges it keeps and where the
qubit without source cells lands decide how much of the policy survives; edge counts alone do
not tell (9qH from 8qY starts at solo 0.3, from the same-size 9qH2 at 0.0).

    python3 training/clifford/warm_probe.py vec_ft_9qH_v1 vec_ft_8qY_v1 vec_ft_9qH2_v1
    python3 training/clifford/warm_probe.py vec_ft_9qY_v1 vec_9qL_v4 --maps --slack 1

--maps scores every distinct embedding (up to the symmetries of both trees) that keeps at least
(most possible - slack) source edges, instead of the one `--init` picks by default; the map
goes to `train_plain.py --init-map`.
"""
from __future__ import annotations

import argparse
import os
import sys

import numpy as np
import torch

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from clifford import tableau as tb  # noqa: E402
from clifford import teacher  # noqa: E402
from clifford.net import clifford_net  # noqa: E402
from clifford.rollout import Policy, rollout  # noqa: E402
from clifford.topology import BY_NAME  # noqa: E402
from clifford.train_plain import embeddings, warm_start  # noqa: E402

MODELS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "models",
                      "clifford-ai-models")


def probe(model, source, path, views, labels, cells, m=None, seed=0):
    net = clifford_net(model.n, model.hidden, model.outputs())
    warm_start(net, model, source, path, m)
    net.eval()
    policy = Policy(model, net)
    acc = float((policy.logits(views).argmax(1) == labels).mean())
    done, _, _ = rollout(policy, cells, np.random.default_rng(seed), max_steps=300)
    return acc, float(done.mean())


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("model")
    ap.add_argument("sources", nargs="+", help="model names, or NAME=FILE.safetensors")
    ap.add_argument("--instances", type=int, default=200)
    ap.add_argument("--maps", action="store_true", help="score every distinct embedding")
    ap.add_argument("--slack", type=int, default=0, help="with --maps: edges below the most")
    args = ap.parse_args()
    torch.set_num_threads(1)
    model = BY_NAME[args.model]
    _, _, _, views, labels = teacher.solve(
        model, tb.random_cliffords(model.n, args.instances, seed=777), 4)
    cells = tb.random_cliffords(model.n, args.instances // 2, seed=778)
    for s in args.sources:
        name, path = s.split("=", 1) if "=" in s else (s, os.path.join(MODELS, s + ".safetensors"))
        maps = embeddings(BY_NAME[name], model, args.slack) if args.maps else [(None, None)]
        for hits, m in maps:
            acc, solo = probe(model, name, path, views, labels, cells, m)
            where = "" if m is None else f" map {','.join(map(str, m))} ({hits} edges)"
            print(f"{model.name} from {name}{where}: acc {acc:.3f} solo {solo:.2f}", flush=True)


if __name__ == "__main__":
    main()
