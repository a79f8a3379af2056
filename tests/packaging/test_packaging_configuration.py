"""A build configured for packaging (KRT_PACKAGING=ON) must be given the update key
explicitly; development builds trust the test key. Each case configures a fresh build
directory; nothing is compiled."""

from __future__ import annotations

import base64
import subprocess
from dataclasses import dataclass
from pathlib import Path

import pytest

from package_facts import REPO, run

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
