"""Fixtures of the packaging tests: the packages built once per run by scripts/package, and
the Debian package installed on this system for the tests that need it and removed again
afterwards, also when a test failed or the run was stopped. A run that was killed before it
could remove the package leaves it installed; the next run removes it first, but only when
the installed program is one that these tests installed (the build ids of the programs they
install are recorded in build/packaging-test-installations), never another installation.

Run the tests through tests/packaging/run, as root.
"""

from __future__ import annotations

import os
import signal
import subprocess
from dataclasses import dataclass
from pathlib import Path
from typing import Iterator

import pytest

from debian_release import DESKTOP_PACKAGES, DebianSystem
from package_facts import PACKAGE_NAME, PROGRAM, REPO, build_id, extract_deb, installed_status, run

# Two Release builds from scratch take minutes on a small machine; the limit stays below the
# CTest timeout so that a slow build fails with its output.
BUILD_TIMEOUT = 1800.0

# The build ids of the programs these tests installed, one a line.
INSTALLATION_RECORD = REPO / "build" / "packaging-test-installations"

# A run stopped with SIGTERM (CTest, a terminal closed) still tears its fixtures down, which
# removes the package it installed: pytest does that for an interrupt.
def _interrupt(signum: int, frame: object) -> None:
    raise KeyboardInterrupt(f"signal {signum}")


signal.signal(signal.SIGTERM, _interrupt)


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
    """The .deb and the .rpm, made by scripts/package as a tester makes them: with the
    test key asked for (--test-key), without KRT_UPDATE_PUBKEY and without
    KRT_DEFAULT_SERVER."""
    dist = tmp_path_factory.mktemp("dist")
    env = {k: v for k, v in os.environ.items() if k not in ("KRT_UPDATE_PUBKEY", "KRT_DEFAULT_SERVER")}
    result = subprocess.run(
        [str(REPO / "scripts" / "package"), "--test-key", str(dist)],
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


def recorded_installations() -> set[str]:
    try:
        return set(INSTALLATION_RECORD.read_text().split())
    except FileNotFoundError:
        return set()


def record_installation(program_build_id: str) -> None:
    if program_build_id in recorded_installations():
        return
    INSTALLATION_RECORD.parent.mkdir(parents=True, exist_ok=True)
    with open(INSTALLATION_RECORD, "a") as record:
        record.write(program_build_id + "\n")


def installed_build_id() -> str | None:
    """The build id of the installed program, None when there is none."""
    return build_id(Path(PROGRAM)) if Path(PROGRAM).is_file() else None


def remove_package() -> None:
    """Removes the package and checks that nothing of it is left; a package left behind
    would change every later run. --force-remove-reinstreq also removes a package whose
    installation was cut off half-way."""
    removal = subprocess.run(
        ["dpkg", "--remove", "--force-remove-reinstreq", PACKAGE_NAME],
        stdin=subprocess.DEVNULL,
        capture_output=True,
        text=True,
    )
    assert removal.returncode == 0, f"dpkg -r {PACKAGE_NAME} failed: {removal.stdout}{removal.stderr}"
    after = installed_status()
    assert after in (None, "deinstall ok config-files"), f"after dpkg -r the package is still {after!r}"
    assert not Path(PROGRAM).exists(), f"dpkg -r left {PROGRAM} behind"


def remove_leftover_installation(own_build_ids: set[str]) -> None:
    """Removes an installation of the package that an earlier run of these tests left
    behind: one whose program has a build id in `own_build_ids` or in the record of
    installations. Any other installation of krt-desktop stops the tests."""
    before = installed_status()
    if before is None:
        return
    installed = installed_build_id()
    if installed is not None and installed in own_build_ids | recorded_installations():
        remove_package()
        return
    pytest.fail(
        f"{PACKAGE_NAME} is already on this system ({before!r}, program build id {installed}); "
        f"the packaging tests install and remove it and will not replace an installation they "
        f"did not make. Remove it with `dpkg -r {PACKAGE_NAME}` and run the tests again."
    )


def packaged_build_id(deb: Path, scratch: Path) -> str:
    return build_id(extract_deb(deb, scratch) / PROGRAM.lstrip("/"))


@pytest.fixture(scope="module")
def installed_deb(packages: Packages, tmp_path_factory: pytest.TempPathFactory) -> Iterator[Path]:
    """The Debian package installed with `dpkg -i` for a module's tests; removed at the end,
    and before, when an earlier run left it installed."""
    program_build_id = packaged_build_id(packages.deb, tmp_path_factory.mktemp("deb"))
    remove_leftover_installation({program_build_id})
    # Recorded before it is installed: a run killed during the installation leaves a
    # package that the next run may remove.
    record_installation(program_build_id)
    try:
        run("dpkg", "-i", str(packages.deb))
        yield packages.deb
    finally:
        remove_package()


@dataclass
class OtherRelease:
    """A fresh system of another Debian release and what `apt-get install` of the .deb said
    there."""

    system: DebianSystem
    installation: subprocess.CompletedProcess[str]

    def require_installed(self) -> None:
        if self.installation.returncode != 0:
            pytest.fail(f"the .deb did not install on Debian {self.system.codename}: "
                        + "\n".join(self.installation.stdout.splitlines()[-15:]))


@pytest.fixture(scope="session")
def debian_13(packages: Packages, tmp_path_factory: pytest.TempPathFactory) -> Iterator[OtherRelease]:
    """Debian 13 with the .deb built here installed by apt-get, with the dependencies it
    names from Debian 13's archive. Made once for the run and removed at its end."""
    system = DebianSystem("trixie", tmp_path_factory.mktemp("debian-13") / "root")
    try:
        yield OtherRelease(system, system.install_with_apt(str(packages.deb), *DESKTOP_PACKAGES))
    finally:
        system.remove()
