"""Builds what the benchmarks run with CMake, in the bench preset's build directory
(build/bench: Release, no tests, KRT_BENCH=ON for the drivers of bench/CMakeLists.txt).
Ninja rebuilds only what changed."""

from __future__ import annotations

import subprocess
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
BUILD_DIR = REPO / "build" / "bench"


def build_targets(build_dir: Path, targets: list[str]) -> None:
    """Configures `build_dir` as the bench preset does and builds `targets` there."""
    subprocess.run(
        ["cmake", "-S", str(REPO), "-B", str(build_dir), "-G", "Ninja",
         "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF", "-DKRT_BENCH=ON"],
        check=True, stdout=subprocess.DEVNULL,
    )
    subprocess.run(["cmake", "--build", str(build_dir), "-j2", "--target", *targets],
                   check=True, stdout=subprocess.DEVNULL)
