"""Write the network of a training run's state.pt as a weight file, with the run's stage and
curriculum depth: the part of a run worth keeping in the repository when the run's own
directory (ignored, and lost with the machine) cannot be.

    python3 training/clifford/state_weights.py MODEL training/runs/plain/OUT/state.pt OUT.safetensors

Resume in a fresh clone with `train_plain.py --init MODEL=OUT.safetensors --epochs 0
[--curriculum DEPTH]`: the replay data starts afresh, the policy does not.
"""
from __future__ import annotations

import os
import sys

import torch

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from clifford.net import clifford_net, save  # noqa: E402
from clifford.topology import BY_NAME  # noqa: E402


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    model = BY_NAME[sys.argv[1]]
    st = torch.load(sys.argv[2], weights_only=False)
    net = clifford_net(model.n, model.hidden, model.outputs())
    net.load_state_dict(st["net"])
    save(net, sys.argv[3])
    last = next((h for h in reversed(st["history"]) if "one_run_success" in h or "depth" in h), {})
    print(f"{model.name}: stage {st['stage']}, curriculum depth {st.get('depth', 0)}, last round {last}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
