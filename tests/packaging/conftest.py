"""Fixtures of the packaging tests: the packages built once per run by scripts/package, and
the Debian package installed on this system for the tests that need it and removed again
afterwards, also when a test failed.

Run the tests through tests/packaging/run, as root.
"""

from __future__ import annotations

import os
import subprocess
from dataclasses import dataclass
from pathlib import Path
from typing import Iterator

import pytest

from package_facts import PACKAGE_NAME, REPO, installed_status, run

# Two Release builds from scratch take minutes on a small machine; the limit stays below the
# CTest timeout so that a slow build fails with its output.
BUILD_TIMEOUT = 1800.0


@dataclass(frozen=True)
class Packages:
    deb: Path
    rpm: Path
    # What scripts/package printed while it built them.
    output: str

    def build_dir(self, package_format: str) -> Path:
        return REPO / "build" / f"package-{package_format}"


def _single(directory: Path, suffix: str) -> Path:
    found = sorted(directory.glob(f"*.{suffix}"))
    assert len(found) == 1, f"scripts/package left {[p.name for p in found]} in {directory}, expected one .{suffix}"
    return found[0]


@pytest.fixture(scope="session", autouse=True)
def root_only() -> None:
    if os.geteuid() != 0:
        pytest.skip("the packaging tests install and remove the krt-desktop package with dpkg, which needs root")


@pytest.fixture(scope="session")
def packages(tmp_path_factory: pytest.TempPathFactory) -> Packages:
    """The .deb and the .rpm, made by scripts/package as a user makes them: without
    KRT_UPDATE_PUBKEY (so with the test key, which the script passes explicitly) and
    without KRT_DEFAULT_SERVER."""
    dist = tmp_path_factory.mktemp("dist")
    env = {k: v for k, v in os.environ.items() if k not in ("KRT_UPDATE_PUBKEY", "KRT_DEFAULT_SERVER")}
    result = subprocess.run(
        [str(REPO / "scripts" / "package"), str(dist)],
        env=env,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        text=True,
        timeout=BUILD_TIMEOUT,
    )
    if result.returncode != 0:
        pytest.fail(
            f"scripts/package ended with status {result.returncode}; the end of its output:\n"
            + "\n".join(result.stdout.splitlines()[-40:])
        )
    return Packages(deb=_single(dist, "deb"), rpm=_single(dist, "rpm"), output=result.stdout)


@pytest.fixture(scope="session")
def installed_deb(packages: Packages) -> Iterator[Path]:
    """The Debian package installed with `dpkg -i` for the session; `dpkg -r` at the end."""
    before = installed_status()
    if before is not None:
        pytest.fail(
            f"{PACKAGE_NAME} is already on this system ({before!r}); the packaging tests install "
            f"and remove it and will not replace an installation they did not make. "
            f"Remove it with `dpkg -r {PACKAGE_NAME}` and run the tests again."
        )
    try:
        run("dpkg", "-i", str(packages.deb))
        yield packages.deb
    finally:
        removal = subprocess.run(
            ["dpkg", "-r", PACKAGE_NAME], stdin=subprocess.DEVNULL, capture_output=True, text=True
        )
    # The removal itself is checked: a package left behind would change every later run.
    assert removal.returncode == 0, f"dpkg -r {PACKAGE_NAME} failed: {removal.stdout}{removal.stderr}"
    after = installed_status()
    assert after in (None, "deinstall ok config-files"), f"after dpkg -r the package is still {after!r}"
    assert not Path("/usr/bin/krt-desktop").exists(), "dpkg -r left /usr/bin/krt-desktop behind"
