#!/usr/bin/env bash
# Installs what is needed, then runs the demonstration: real circuits routed and
# synthesized by the module, checked independently and compared with the Qiskit SDK.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/setup.sh
python3 demo/demo.py "$@"
