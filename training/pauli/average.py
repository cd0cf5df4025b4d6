"""Average the weights of several checkpoints of one model (the last DAgger rounds): each
round's policy makes its own rare loops, and the average of neighbouring rounds makes fewer.

    python3 training/pauli/average.py OUT.safetensors A.safetensors B.safetensors [...]

The same command as clifford/average.py (one averaging code for both).
"""
from __future__ import annotations

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from clifford.average import main  # noqa: E402

if __name__ == "__main__":
    main()
