"""A run of the packaging tests that was killed while the Debian package was installed leaves
it on the system. The next run removes such a leftover before it installs the package again,
but only when the installed program is one the tests built and installed, by its build id;
any other krt-desktop installation stays and stops the run."""

from __future__ import annotations

import shutil
import subprocess
from dataclasses import dataclass
from pathlib import Path

import pytest

import conftest
from conftest import Packages
from package_facts import PACKAGE_NAME, PROGRAM, build_id, installed_status, run


def foreign_deb(into: Path) -> Path:
    """A package named krt-desktop that these tests did not build: its program is a copy of
    /bin/true, with that program's build id."""
    root = into / "foreign"
    (root / "DEBIAN").mkdir(parents=True)
    (root / "usr" / "bin").mkdir(parents=True)
    shutil.copy("/bin/true", root / PROGRAM.lstrip("/"))
    architecture = run("dpkg", "--print-architecture").strip()
    (root / "DEBIAN" / "control").write_text(
        f"Package: {PACKAGE_NAME}\nVersion: 0.0.1\nArchitecture: {architecture}\n"
        f"Maintainer: Someone Else <someone@example.org>\nDescription: another program of that name\n"
    )
    deb = into / "foreign.deb"
    run("dpkg-deb", "--root-owner-group", "--build", str(root), str(deb))
    return deb


@dataclass(frozen=True)
class Leftover:
    name: str
    foreign: bool
    # How the leftover is known as the tests' own: by the build id of this run's package, by
    # the record of an earlier run, or not at all.
    known_by: str
    removed: bool


LEFTOVERS = [
    Leftover("this run's package", foreign=False, known_by="this run", removed=True),
    Leftover("a package an earlier run recorded", foreign=False, known_by="record", removed=True),
    Leftover("another krt-desktop package", foreign=True, known_by="nothing", removed=False),
]


@pytest.mark.parametrize("leftover", LEFTOVERS, ids=[c.name for c in LEFTOVERS])
def test_only_a_leftover_installation_of_the_tests_own_package_is_removed(
    leftover: Leftover, packages: Packages, tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    own_id = conftest.packaged_build_id(packages.deb, tmp_path / "built")
    # A leftover of an earlier run goes first, as before any installation of these tests.
    conftest.remove_leftover_installation({own_id})
    assert installed_status() is None
    monkeypatch.setattr(conftest, "INSTALLATION_RECORD", tmp_path / "record")
    if leftover.known_by == "record":
        conftest.record_installation(own_id)
    own_ids = {own_id} if leftover.known_by == "this run" else set()

    # As a killed run leaves it: installed, never removed.
    run("dpkg", "-i", str(foreign_deb(tmp_path) if leftover.foreign else packages.deb))
    try:
        installed = build_id(Path(PROGRAM))
        assert (installed == own_id) != leftover.foreign
        if leftover.removed:
            conftest.remove_leftover_installation(own_ids)
            assert installed_status() is None
            assert not Path(PROGRAM).exists()
        else:
            with pytest.raises(pytest.fail.Exception, match="already on this system"):
                conftest.remove_leftover_installation(own_ids)
            assert installed_status() == "install ok installed"
            assert build_id(Path(PROGRAM)) == installed
    finally:
        subprocess.run(["dpkg", "-r", PACKAGE_NAME], stdin=subprocess.DEVNULL, capture_output=True)
    assert installed_status() in (None, "deinstall ok config-files")
