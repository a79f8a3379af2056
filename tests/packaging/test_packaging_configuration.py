"""A build configured for packaging (KRT_PACKAGING=ON) must be given the update key
explicitly, and refuses the test key unless asked for a test package (KRT_ALLOW_TEST_KEY,
which scripts/package --test-key sets); development builds trust the test key, and every
build that trusts it says TEST BUILD in its version line. The test key is known by its key id
and key, whatever comment and line ends its file has. scripts/package never chooses the test
key by itself. Each case configures a fresh build directory; nothing is compiled."""

from __future__ import annotations

import base64
import os
import subprocess
from dataclasses import dataclass
from pathlib import Path

import pytest

from package_facts import REPO, TEST_BUILD_MARK, project_version, run

TEST_KEY = (REPO / "tests" / "data" / "minisign" / "test.pub.b64").read_text().strip()
# The second line of the test key's file: "Ed", the key id and the key, in Base64.
TEST_KEY_LINE = base64.b64decode(TEST_KEY).decode().splitlines()[1]
TEST_KEY_ID = "B6FDBC91A18B94D1"

TEST_KEY_REFUSED = (
    f"KRT_UPDATE_PUBKEY is the TEST update key of tests/data/minisign (key id {TEST_KEY_ID}), "
    "whose secret half is part of the source tree: a package for users must not trust it."
)
NOT_A_KEY_FILE = "KRT_UPDATE_PUBKEY must be the Base64 of a minisign public key file"
TEST_KEY_WARNING = (
    "This package trusts the TEST update key of tests/data/minisign, whose secret half is part "
    "of the source tree. Such a package is for testing only; never hand it to users."
)


def key_file(comment: str, key_line: str, line_end: str = "\n", last_line_end: bool = True) -> str:
    """The Base64 of a minisign public key file with `comment` as its first line."""
    text = f"untrusted comment: {comment}{line_end}{key_line}" + (line_end if last_line_end else "")
    return base64.b64encode(text.encode()).decode()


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
        f"{NOT_A_KEY_FILE}: it has 1 line, not 2",
    ),
    Refused(
        "Base64 that spells its last bits otherwise",
        ("-DKRT_PACKAGING=ON", "-DKRT_UPDATE_PUBKEY=" + TEST_KEY[:-2] + "p="),
        "KRT_UPDATE_PUBKEY must be Base64 text",
    ),
    Refused(
        "a file of three lines",
        ("-DKRT_PACKAGING=ON",
         "-DKRT_UPDATE_PUBKEY=" + key_file("a comment", TEST_KEY_LINE + "\nmore")),
        f"{NOT_A_KEY_FILE}: it has 3 lines, not 2",
    ),
    Refused(
        "a key line of other bytes",
        ("-DKRT_PACKAGING=ON",
         "-DKRT_UPDATE_PUBKEY=" + key_file("a comment", base64.b64encode(b"E" * 41).decode())),
        f"{NOT_A_KEY_FILE}: its second line is not the Base64 of 42 bytes",
    ),
    Refused(
        "a key of another algorithm",
        ("-DKRT_PACKAGING=ON",
         "-DKRT_UPDATE_PUBKEY=" + key_file("a comment", base64.b64encode(b"Xy" + b"\1" * 40).decode())),
        f"{NOT_A_KEY_FILE}: its key is not an Ed25519 key",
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


@dataclass(frozen=True)
class KeyForm:
    name: str
    key: str


# The test key as scripts/package --test-key passes it, and as it can be written otherwise:
# the program trusts every one of these file forms alike.
TEST_KEY_FILES = [
    KeyForm("as given", TEST_KEY),
    KeyForm("with another comment of the same length",
            key_file("minisign public key 0000000000000000", TEST_KEY_LINE)),
    KeyForm("with another comment", key_file("release key of KRT desktop", TEST_KEY_LINE)),
    KeyForm("with CRLF line ends",
            key_file(f"minisign public key {TEST_KEY_ID}", TEST_KEY_LINE, line_end="\r\n")),
    KeyForm("without its last line end",
            key_file(f"minisign public key {TEST_KEY_ID}", TEST_KEY_LINE, last_line_end=False)),
]
TEST_KEY_FORMS = [*TEST_KEY_FILES, KeyForm("as the bare key line", TEST_KEY_LINE)]


@pytest.mark.parametrize("form", TEST_KEY_FORMS, ids=[f.name for f in TEST_KEY_FORMS])
def test_a_packaging_build_refuses_the_test_key_in_every_spelling(form: KeyForm, tmp_path: Path) -> None:
    result = configure(tmp_path / "build", "-DKRT_PACKAGING=ON", f"-DKRT_UPDATE_PUBKEY={form.key}")

    assert result.returncode != 0
    assert TEST_KEY_REFUSED in flat(result.stderr), result.stderr
    assert not (tmp_path / "build" / "build.ninja").exists()


@pytest.mark.parametrize("form", TEST_KEY_FILES, ids=[f.name for f in TEST_KEY_FILES])
def test_a_packaging_build_asked_for_the_test_key_takes_it_and_warns(form: KeyForm, tmp_path: Path) -> None:
    result = configure(tmp_path / "build", "-DKRT_PACKAGING=ON", "-DKRT_ALLOW_TEST_KEY=ON",
                       f"-DKRT_UPDATE_PUBKEY={form.key}")

    assert result.returncode == 0, result.stderr
    assert compiled_key(tmp_path / "build") == form.key
    assert TEST_KEY_WARNING in flat(result.stderr)
    assert version_line(tmp_path / "build") == f"krt-desktop {project_version()} {TEST_BUILD_MARK}"


def test_a_bare_key_line_is_no_key_file_even_where_the_test_key_is_allowed(tmp_path: Path) -> None:
    result = configure(tmp_path / "build", "-DKRT_PACKAGING=ON", "-DKRT_ALLOW_TEST_KEY=ON",
                       f"-DKRT_UPDATE_PUBKEY={TEST_KEY_LINE}")

    assert result.returncode != 0
    assert f"{NOT_A_KEY_FILE}, not of its key line alone" in flat(result.stderr), result.stderr
    assert not (tmp_path / "build" / "build.ninja").exists()


def test_a_packaging_build_given_another_key_in_any_file_form_takes_it(tmp_path: Path) -> None:
    run("minisign", "-G", "-W", "-p", str(tmp_path / "release.pub"), "-s", str(tmp_path / "release.key"))
    comment, key_line = (tmp_path / "release.pub").read_text().splitlines()
    forms = [
        KeyForm("with another comment", key_file("release key of KRT desktop", key_line)),
        KeyForm("with CRLF line ends",
                key_file(comment.removeprefix("untrusted comment: "), key_line, line_end="\r\n")),
    ]
    for index, form in enumerate(forms):
        build = tmp_path / f"build-{index}"
        result = configure(build, "-DKRT_PACKAGING=ON", f"-DKRT_UPDATE_PUBKEY={form.key}")

        assert result.returncode == 0, (form.name, result.stderr)
        assert compiled_key(build) == form.key, form.name
        assert "TEST update key" not in flat(result.stderr), form.name
        assert version_line(build) == f"krt-desktop {project_version()}", form.name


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
    Marked("a package with the test key under another comment", key=TEST_KEY_FILES[2].key,
           test_build=True),
    Marked("a development build", key=None, test_build=True),
]


@pytest.mark.parametrize("case", MARKED, ids=[c.name for c in MARKED])
def test_the_version_line_names_every_build_that_trusts_the_test_key(case: Marked, tmp_path: Path) -> None:
    settings: tuple[str, ...] = ()
    if case.key is not None:
        key = release_key(tmp_path) if case.key == "release" else case.key
        settings = ("-DKRT_PACKAGING=ON", f"-DKRT_UPDATE_PUBKEY={key}")
        if case.test_build:
            settings += ("-DKRT_ALLOW_TEST_KEY=ON",)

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
    # Only --test-key makes test packages, whatever the key's file looks like.
    RefusedPackaging("the test key given as the update key", (), TEST_KEY, TEST_KEY_REFUSED),
    RefusedPackaging("the test key with CRLF line ends given as the update key", (),
                     TEST_KEY_FILES[3].key, TEST_KEY_REFUSED),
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
