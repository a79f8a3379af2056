"""The RPM package, read with rpm without installing it: its metadata, the files it holds and
the libraries it requires.

The RPM package is built on Debian 12 and is a test artifact here: rpmbuild takes its library
requirements from the libraries the program was linked against on this system. The tests below
check that the package is well made from its build, not that its requirements suit any RPM
distribution: none is tried."""

from __future__ import annotations

from pathlib import Path

import pytest

from conftest import Packages
from package_facts import (
    PACKAGE_NAME,
    PACKAGED_FILES,
    PACMAN_MARKER,
    PROGRAMS,
    REPO,
    SUMMARY,
    PackagedFile,
    build_id,
    deb_field,
    extract_rpm,
    needed_libraries,
    png_size,
    project_version,
    rpm_info,
    run,
    theme_size,
)



def test_rpm_metadata_names_and_describes_krt_desktop(packages: Packages) -> None:
    fields, description = rpm_info(run("rpm", "-qip", str(packages.rpm)))
    named = {name: fields.get(name) for name in ("Name", "Version", "Architecture", "Summary")}
    assert named == {
        "Name": PACKAGE_NAME,
        "Version": project_version(),
        "Architecture": "x86_64",
        "Summary": SUMMARY + " (TEST BUILD)",
    }
    # The long description is the Debian package's, without the Debian indentation (a line
    # of one dot stands for an empty line there).
    deb_lines = deb_field(packages.deb, "Description").splitlines()[1:]
    assert description.splitlines() == ["" if line == " ." else line[1:] for line in deb_lines]
    # Installed anywhere else the desktop entry would not find the program; rpm names
    # relocations only for packages that allow them.
    assert "Relocations" not in fields


def _rpm_files(rpm: Path) -> set[str]:
    # rpm -qlvp lists like ls -l; the package owns its documentation directory, which is
    # left out here as the Debian package's directories are.
    listing = run("rpm", "-qlvp", str(rpm)).splitlines()
    listed = [line.split(" -> ")[0].split()[-1] for line in listing if not line.startswith("d")]
    # rpmbuild adds links from the program's build id to the program for debuggers.
    return {path for path in listed if not path.startswith("/usr/lib/.build-id")}


def test_the_rpm_holds_exactly_the_program_and_its_desktop_files(packages: Packages) -> None:
    files = _rpm_files(packages.rpm)
    assert files == {f.path for f in PACKAGED_FILES}
    assert PACMAN_MARKER not in files


def test_the_rpm_requires_the_libraries_of_the_debian_system_it_was_built_on(packages: Packages) -> None:
    # What rpmbuild read from the program: every library it links, by the name this Debian
    # system gives it. That is what the package asks of the system it is installed on.
    requires = set(run("rpm", "-qpR", str(packages.rpm)).split("\n"))
    linked = [soname for packaged in PROGRAMS
              for soname in needed_libraries(packages.build_dir("rpm") / packaged.program)]
    missing = [soname for soname in linked if f"{soname}()(64bit)" not in requires]
    assert missing == []
    assert {"libgtk-3.so.0()(64bit)", "libwebkit2gtk-4.1.so.0()(64bit)"} <= requires
    # ICU, whose library name changes with every release, is the system's, loaded at run time.
    assert [soname for soname in linked if soname.startswith("libicu")] == []


def test_the_rpm_recommends_what_the_program_starts_without_linking_it(packages: Packages) -> None:
    recommends = run("rpm", "-qp", "--recommends", str(packages.rpm)).split()
    assert sorted(recommends) == ["hunspell-de", "hunspell-en-US", "polkit", "xdg-utils", "zenity"]


@pytest.fixture(scope="module")
def rpm_contents(packages: Packages, tmp_path_factory: pytest.TempPathFactory) -> Path:
    return extract_rpm(packages.rpm, tmp_path_factory.mktemp("rpm"))


@pytest.mark.parametrize("packaged", PACKAGED_FILES, ids=[f.path for f in PACKAGED_FILES])
def test_each_file_of_the_rpm_is_the_one_of_the_build(
    rpm_contents: Path, packages: Packages, packaged: PackagedFile
) -> None:
    contained = rpm_contents / packaged.path.lstrip("/")
    expected = packaged.expected_bytes(packages.build_dir("rpm"))
    if expected is None:
        assert contained.read_bytes()[:4] == b"\x7fELF"
        assert build_id(contained) == build_id(packages.build_dir("rpm") / packaged.program)
        return
    assert contained.read_bytes() == expected
    size = theme_size(packaged.path)
    if size is not None:
        assert png_size(contained.read_bytes()) == size


def test_the_rpm_program_is_executable(packages: Packages) -> None:
    # rpm -qlvp lists modes like ls -l: the program must be executable by everyone.
    listing = run("rpm", "-qlvp", str(packages.rpm)).splitlines()
    for packaged in PROGRAMS:
        program = [line for line in listing if line.endswith(" " + packaged.path)]
        assert len(program) == 1 and program[0].startswith("-rwxr-xr-x"), listing
