"""Each package is made from a build that recorded its own package format, and that format is
the one the packaged program's updater reads: the program in the package is the one of its
build directory (same build id), and the build's krt-installation-facts, linked from the same
updater library and build settings, prints the facts the updater works with."""

from __future__ import annotations

from pathlib import Path

import pytest

from conftest import Packages
from package_facts import PROGRAM, build_id, extract_deb, extract_rpm, installation_facts, project_version

FORMATS = ["deb", "rpm"]


def _packaged_program(packages: Packages, package_format: str, into: Path) -> Path:
    if package_format == "deb":
        root = extract_deb(packages.deb, into)
    else:
        root = extract_rpm(packages.rpm, into)
    return root / PROGRAM.lstrip("/")


@pytest.mark.parametrize("package_format", FORMATS)
def test_the_packaged_program_comes_from_the_build_of_its_format(
    packages: Packages, package_format: str, tmp_path: Path
) -> None:
    packaged = _packaged_program(packages, package_format, tmp_path)
    built = packages.build_dir(package_format) / "krt-desktop"
    assert build_id(packaged) == build_id(built)


@pytest.mark.parametrize("package_format", FORMATS)
def test_the_updater_of_each_build_reads_its_own_package_format(
    packages: Packages, package_format: str
) -> None:
    facts = installation_facts(packages.build_dir(package_format))
    assert facts == {
        "version": project_version(),
        "target": "linux",
        "arch": "x86_64",
        "package format": package_format,
    }


def test_scripts_package_says_that_it_used_the_test_key(packages: Packages) -> None:
    # The packages were made with --test-key; the script must not hide that they trust the
    # test key, and the configuration warns as well.
    output = " ".join(packages.output.split())
    assert "--test-key: the packages trust the TEST update key of tests/data/minisign/test.pub.b64" in output
    assert "They are TEST BUILDS, for testing only: never hand them to users." in output
    assert "This package trusts the TEST update key" in output
