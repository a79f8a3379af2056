"""A build configured for packaging (KRT_PACKAGING=ON) must be given the update key
explicitly; development builds trust the test key, and every build that trusts it says
TEST BUILD in its version line. scripts/package never chooses the test key by itself. Each
case configures a fresh build directory; nothing is compiled."""

from __future__ import annotations

import base64
import os
import subprocess
from dataclasses import dataclass
from pathlib import Path

import pytest

from package_facts import REPO, TEST_BUILD_MARK, project_version, run

TEST_KEY = (REPO / "tests" / "data" / "minisign" / "test.pub.b64").read_text().strip()


def configure(build: Path, *settings: str) -> subprocess.CompletedProcess[str]:
    return subprocess.run(
        ["cmake", "-S", str(REPO), "-B", str(build), "-G", "Ninja", "-DBUILD_TESTING=OFF", *settings],
        stdin=subprocess.DEVNULL,
        capture_output=True,
        text=True,
        timeout=300,
    )


def flat(text: str) -> str:
    """CMake wraps its messages; compare them with all white space runs made single spaces."""
    return " ".join(text.split())


def compiled_key(build: Path) -> str:
    header = (build / "src" / "generated" / "build_config.h").read_text()
    prefix = 'kUpdatePubkey = "'
    start = header.index(prefix) + len(prefix)
    return header[start : header.index('"', start)]


@dataclass(frozen=True)
class Refused:
    name: str
    settings: tuple[str, ...]
    error: str


REFUSED = [
    Refused(
        "packaging without a key",
        ("-DKRT_PACKAGING=ON",),
        "KRT_PACKAGING is ON but no KRT_UPDATE_PUBKEY was given: a package must carry the public "
        "key that release updates are signed with.",
    ),
    Refused(
        "packaging with an empty key",
        ("-DKRT_PACKAGING=ON", "-DKRT_UPDATE_PUBKEY="),
        "KRT_PACKAGING is ON but no KRT_UPDATE_PUBKEY was given",
    ),
    Refused(
        "a key that is not Base64",
        ("-DKRT_PACKAGING=ON", "-DKRT_UPDATE_PUBKEY=not a key"),
        "KRT_UPDATE_PUBKEY must be Base64 text",
    ),
    Refused(
        "a key too short for a minisign public key file",
        ("-DKRT_PACKAGING=ON", "-DKRT_UPDATE_PUBKEY=" + base64.b64encode(b"short").decode()),
        "KRT_UPDATE_PUBKEY must be the Base64 of a minisign public key file (152 characters), not 8",
    ),
]


@pytest.mark.parametrize("case", REFUSED, ids=[c.name for c in REFUSED])
def test_a_packaging_build_without_a_proper_key_does_not_configure(case: Refused, tmp_path: Path) -> None:
    result = configure(tmp_path / "build", *case.settings)
    assert result.returncode != 0
    assert case.error in flat(result.stderr)
    assert not (tmp_path / "build" / "build.ninja").exists()


def test_a_packaging_build_compiles_in_the_key_it_is_given(tmp_path: Path) -> None:
    run("minisign", "-G", "-W", "-p", str(tmp_path / "release.pub"), "-s", str(tmp_path / "release.key"))
    key = base64.b64encode((tmp_path / "release.pub").read_bytes()).decode()
    assert key != TEST_KEY

    result = configure(tmp_path / "build", "-DKRT_PACKAGING=ON", f"-DKRT_UPDATE_PUBKEY={key}")

    assert result.returncode == 0, result.stderr
    assert compiled_key(tmp_path / "build") == key
    assert "TEST update key" not in flat(result.stderr)


def test_a_packaging_build_given_the_test_key_warns_that_it_is_for_testing(tmp_path: Path) -> None:
    result = configure(tmp_path / "build", "-DKRT_PACKAGING=ON", f"-DKRT_UPDATE_PUBKEY={TEST_KEY}")

    assert result.returncode == 0, result.stderr
    assert compiled_key(tmp_path / "build") == TEST_KEY
    assert (
        "This package trusts the TEST update key of tests/data/minisign, whose secret half is part "
        "of the source tree. Such a package is for testing only; never hand it to users."
    ) in flat(result.stderr)


def test_a_development_build_trusts_the_test_key_without_being_told(tmp_path: Path) -> None:
    result = configure(tmp_path / "build")

    assert result.returncode == 0, result.stderr
    assert compiled_key(tmp_path / "build") == TEST_KEY
    assert "TEST update key" not in flat(result.stderr)


def version_line(build: Path) -> str:
    header = (build / "src" / "generated" / "build_config.h").read_text()
    prefix = 'kVersionLine = "'
    start = header.index(prefix) + len(prefix)
    return header[start : header.index('"', start)]


@dataclass(frozen=True)
class Marked:
    name: str
    # The key to configure with; None for a development build without any key setting.
    key: str | None
    test_build: bool


def release_key(directory: Path) -> str:
    run("minisign", "-G", "-W", "-p", str(directory / "release.pub"), "-s", str(directory / "release.key"))
    return base64.b64encode((directory / "release.pub").read_bytes()).decode()


MARKED = [
    Marked("a package with a release key", key="release", test_build=False),
    Marked("a package with the test key", key=TEST_KEY, test_build=True),
    Marked("a development build", key=None, test_build=True),
]


@pytest.mark.parametrize("case", MARKED, ids=[c.name for c in MARKED])
def test_the_version_line_names_every_build_that_trusts_the_test_key(case: Marked, tmp_path: Path) -> None:
    settings: tuple[str, ...] = ()
    if case.key is not None:
        key = release_key(tmp_path) if case.key == "release" else case.key
        settings = ("-DKRT_PACKAGING=ON", f"-DKRT_UPDATE_PUBKEY={key}")

    result = configure(tmp_path / "build", *settings)

    assert result.returncode == 0, result.stderr
    expected = f"krt-desktop {project_version()}"
    if case.test_build:
        expected += " " + TEST_BUILD_MARK
    assert version_line(tmp_path / "build") == expected


def scripts_package(tmp_path: Path, *arguments: str, key: str | None = None) -> subprocess.CompletedProcess[str]:
    env = {k: v for k, v in os.environ.items() if k != "KRT_UPDATE_PUBKEY"}
    if key is not None:
        env["KRT_UPDATE_PUBKEY"] = key
    return subprocess.run(
        [str(REPO / "scripts" / "package"), *arguments, str(tmp_path / "dist")],
        env=env,
        stdin=subprocess.DEVNULL,
        capture_output=True,
        text=True,
        timeout=60,
    )


@dataclass(frozen=True)
class RefusedPackaging:
    name: str
    arguments: tuple[str, ...]
    key: str | None
    error: str


REFUSED_PACKAGING = [
    RefusedPackaging(
        "no key and no opt-in for the test key",
        (),
        None,
        "scripts/package: no update key. Set KRT_UPDATE_PUBKEY to the Base64 text of the minisign "
        "public key file that release updates are signed with; or, for packages that trust the test "
        "key of this source tree (for testing only), run scripts/package --test-key.",
    ),
    RefusedPackaging(
        "a key and the opt-in for the test key",
        ("--test-key",),
        TEST_KEY,
        "scripts/package: --test-key and KRT_UPDATE_PUBKEY contradict each other; give one",
    ),
    RefusedPackaging("an unknown option", ("--test-keys",), None, "usage: scripts/package [--test-key]"),
]


@pytest.mark.parametrize("case", REFUSED_PACKAGING, ids=[c.name for c in REFUSED_PACKAGING])
def test_scripts_package_refuses_to_choose_the_update_key_itself(case: RefusedPackaging, tmp_path: Path) -> None:
    builds = {p: p.stat().st_mtime_ns for p in (REPO / "build").glob("package-*/build.ninja")}

    result = scripts_package(tmp_path, *case.arguments, key=case.key)

    assert result.returncode == 2
    assert case.error in flat(result.stderr)
    # Refused before anything was made: no output directory, no build configured again.
    assert not (tmp_path / "dist").exists()
    assert {p: p.stat().st_mtime_ns for p in (REPO / "build").glob("package-*/build.ninja")} == builds
