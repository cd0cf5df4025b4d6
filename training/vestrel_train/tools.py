"""Finding (and if needed building) the C++ tools under training/tools."""
from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
RUNS = REPO / "training" / "runs"
BUILD = Path(os.environ.get("VESTREL_TOOLS_BUILD", REPO / "build" / "tools"))


def tool(name: str) -> str:
    """Path of a tool binary, configuring and building the tools build when it is missing.
    (A running training job never rebuilds a tool under another job's feet; after changing
    the C++ code, rebuild with `cmake --build build/tools`.)"""
    exe = BUILD / "training" / name
    if exe.exists():
        return str(exe)
    if not (BUILD / "build.ninja").exists() and not (BUILD / "Makefile").exists():
        subprocess.run(["cmake", "-S", str(REPO), "-B", str(BUILD), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                        "-DVESTREL_BUILD_TOOLS=ON", "-DVESTREL_BUILD_MODULE=OFF", "-DVESTREL_BUILD_TESTS=OFF"],
                       check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(BUILD), "-j2", "--target", name], check=True, stdout=subprocess.DEVNULL)
    return str(exe)


def peers():
    """The classical peers (bench/peers.py): one module for the benchmarks, the demo and training."""
    bench = str(REPO / "bench")
    if bench not in sys.path:
        sys.path.insert(0, bench)
    import peers as module

    return module
