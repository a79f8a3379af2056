"""The Debian package installed with dpkg: its metadata, the files it puts on the system, its
desktop entry and AppStream description as the desktop reads them, and the installed program
showing a KRT server's root page."""

from __future__ import annotations

import gzip
import json
import os
import re
import shutil
import stat
import subprocess
import sys
import xml.etree.ElementTree as ElementTree
from pathlib import Path

import pytest

from conftest import Packages
from package_facts import (
    APP_ID,
    CHANGELOG,
    COPYRIGHT,
    MANUAL_PAGE,
    TEST_BUILD_MARK,
    PACKAGE_NAME,
    PACKAGED_FILES,
    PACMAN_MARKER,
    PROGRAM,
    PROGRAMS,
    REPO,
    SUMMARY,
    PackagedFile,
    build_id,
    deb_field,
    desktop_entry,
    needed_libraries,
    png_size,
    project_version,
    run,
    theme_size,
)

sys.path.insert(0, str(REPO / "tests" / "e2e"))
sys.path.insert(0, str(REPO / "tools"))

import x11  # noqa: E402
from desktop_env import DesktopEnv  # noqa: E402
from krt_process import KrtProcess  # noqa: E402
from polling import wait_until  # noqa: E402
from stand_in_server import StandInServer  # noqa: E402

# The web view takes a few seconds to start; on a busy machine much longer.
PAGE_TIMEOUT = 60.0
DESKTOP_FILE = Path(f"/usr/share/applications/{APP_ID}.desktop")
METAINFO_FILE = Path(f"/usr/share/metainfo/{APP_ID}.metainfo.xml")


# -- the package as a file --------------------------------------------------------------


def test_the_deb_is_named_and_described_as_krt_desktop(packages: Packages) -> None:
    native = run("dpkg", "--print-architecture").strip()
    fields = {name: deb_field(packages.deb, name) for name in ("Package", "Version", "Architecture")}
    assert fields == {"Package": PACKAGE_NAME, "Version": project_version(), "Architecture": native}
    description = deb_field(packages.deb, "Description").splitlines()
    # Made with the test key, the package says in both parts of its description that it is a
    # test build, so that nobody takes it for one to hand to users.
    assert description[0] == SUMMARY + " (TEST BUILD)"
    assert description[1].startswith(" TEST BUILD: this package accepts updates signed with the test key")
    # The long description follows, each line indented as the control file format wants.
    assert len(description) > 1 and all(line.startswith(" ") for line in description[1:])


def test_the_deb_recommends_what_the_program_starts_without_linking_it(packages: Packages) -> None:
    # pkexec (its own package since Debian 12) and zenity install updates, xdg-utils opens
    # links and documents with the desktop's handlers.
    assert deb_field(packages.deb, "Recommends") == (
        "pkexec, zenity, xdg-utils, hunspell-de-de, hunspell-en-us")


def test_lintian_finds_no_error_and_no_warning_in_the_deb(packages: Packages) -> None:
    result = subprocess.run(
        ["lintian", "--no-cfg", "--display-info", str(packages.deb)],
        stdin=subprocess.DEVNULL,
        capture_output=True,
        text=True,
        timeout=600,
    )
    tags = result.stdout.splitlines()
    assert [tag for tag in tags if not tag.startswith("I: ")] == [], result.stdout + result.stderr
    assert result.returncode == 0, result.stdout + result.stderr
    # The program is hardened as Debian's own programs are.
    assert [tag for tag in tags if "hardening-" in tag] == []
    # Other informational tags are allowed; each one that stays is explained where the packages are
    # described. They are printed here for whoever reads the test's output.
    print("\n".join(tags))


def _owning_packages(soname: str) -> set[str]:
    """The Debian packages that ship the library `soname` on this system."""
    owners = run("dpkg-query", "--search", f"*/{soname}")
    return {line.split(":")[0] for line in owners.splitlines() if line.strip()}


def test_the_deb_depends_on_the_packages_of_every_library_the_program_links(packages: Packages) -> None:
    depends = deb_field(packages.deb, "Depends")
    named = {re.sub(r"\s*\(.*\)", "", part).strip() for part in depends.split(",")}
    unmet = {}
    for packaged in PROGRAMS:
        for soname in needed_libraries(packages.build_dir("deb") / packaged.program):
            owners = _owning_packages(soname)
            if not owners & named:
                unmet[soname] = sorted(owners)
    # Every library the program needs comes with a package the .deb depends on.
    assert unmet == {}, f"Depends: {depends}"
    assert {"libgtk-3-0", "libwebkit2gtk-4.1-0"} <= named


def test_the_extractor_links_poppler_only_through_its_glib_interface(packages: Packages) -> None:
    # libpoppler-glib.so.8 is the same on Debian 12 and 13; poppler's own library is renamed
    # with every release, so a package linking it would install on one of them only.
    linked = needed_libraries(packages.build_dir("deb") / "krt-extract-text")
    assert "libpoppler-glib.so.8" in linked
    assert [soname for soname in linked if soname.startswith("libpoppler.so")] == []
    assert [soname for soname in linked if soname.startswith(("libgtk", "libwebkit"))] == []


# -- the package installed ---------------------------------------------------------------


def _installed_files() -> set[str]:
    listed = run("dpkg-query", "--listfiles", PACKAGE_NAME).splitlines()
    return {path for path in listed if path and not Path(path).is_dir()}


def test_the_deb_installs_exactly_the_program_and_its_desktop_files(installed_deb: Path) -> None:
    assert _installed_files() == {f.path for f in PACKAGED_FILES}


def test_the_deb_does_not_install_the_pacman_marker(installed_deb: Path) -> None:
    # With the marker present the program would leave its updates to pacman.
    assert PACMAN_MARKER not in _installed_files()
    assert not os.path.lexists(PACMAN_MARKER)


@pytest.mark.parametrize("packaged", PACKAGED_FILES, ids=[f.path for f in PACKAGED_FILES])
def test_each_installed_file_is_the_one_of_the_build(
    installed_deb: Path, packages: Packages, packaged: PackagedFile
) -> None:
    installed = Path(packaged.path)
    mode = stat.S_IMODE(installed.stat().st_mode)
    expected = packaged.expected_bytes(packages.build_dir("deb"))
    if expected is None:
        assert mode == 0o755
        assert installed.read_bytes()[:4] == b"\x7fELF"
        # Stripped, but the same program as the one built in the deb build directory.
        assert build_id(installed) == build_id(packages.build_dir("deb") / packaged.program)
        return
    assert mode == 0o644
    assert installed.read_bytes() == expected
    size = theme_size(packaged.path)
    if size is not None:
        assert png_size(installed.read_bytes()) == size


def test_the_installed_desktop_entry_is_valid(installed_deb: Path) -> None:
    result = run("desktop-file-validate", str(DESKTOP_FILE))
    # No hints or warnings either.
    assert result == ""


def test_the_desktop_entry_starts_the_installed_program_with_the_installed_icon(installed_deb: Path) -> None:
    entry = desktop_entry(DESKTOP_FILE)
    search_path = "/usr/local/bin:/usr/bin:/bin"
    assert entry["Type"] == "Application"
    assert entry["Name"] == "KRT"
    assert shutil.which(entry["Exec"].split()[0], path=search_path) == PROGRAM
    assert shutil.which(entry["TryExec"], path=search_path) == PROGRAM
    icon = entry["Icon"]
    icons = {Path(f.path).stem for f in PACKAGED_FILES if "/icons/hicolor/" in f.path}
    assert icons == {icon}
    # The window class of the program is its application identifier; the desktop groups
    # its windows under this entry by it (see the start test below).
    assert entry["StartupWMClass"] == DESKTOP_FILE.name.removesuffix(".desktop") == APP_ID


def test_the_installed_metainfo_is_valid_and_describes_this_release(installed_deb: Path) -> None:
    run("appstreamcli", "validate", "--no-net", "--pedantic", str(METAINFO_FILE))
    component = ElementTree.parse(METAINFO_FILE).getroot()
    assert component.findtext("id") == APP_ID
    assert component.findtext("launchable") == DESKTOP_FILE.name
    assert component.findtext("provides/binary") == Path(PROGRAM).name
    assert [r.get("version") for r in component.findall("releases/release")] == [project_version()]
    captions = [s.findtext("caption") for s in component.findall("screenshots/screenshot")]
    assert len(captions) == 1 and "setup page" in captions[0]


def test_the_installed_program_says_it_is_a_test_build(installed_deb: Path) -> None:
    result = subprocess.run(
        [PROGRAM, "--version"], stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60
    )
    assert (result.returncode, result.stdout, result.stderr) == (
        0,
        f"krt-desktop {project_version()} {TEST_BUILD_MARK}\n",
        "",
    )


def test_the_installed_documentation_reads_as_debian_tools_read_it(installed_deb: Path, tmp_path: Path) -> None:
    # The manual page renders without a warning from man or groff.
    rendered = subprocess.run(
        ["man", "--warnings", "-l", MANUAL_PAGE],
        env={**os.environ, "MANWIDTH": "80"},
        stdin=subprocess.DEVNULL,
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert (rendered.returncode, rendered.stderr) == (0, "")
    # man marks bold text by overstriking when its output is not a terminal.
    text = re.sub(".\x08", "", rendered.stdout)
    for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "FILES", "ENVIRONMENT", "EXIT STATUS"):
        assert re.search(rf"^{section}$", text, re.MULTILINE), section
    assert "KRT_COMPOSITING" in text

    # The changelog's newest entry is this version, in the format dpkg reads.
    changelog = tmp_path / "changelog"
    changelog.write_bytes(gzip.decompress(Path(CHANGELOG).read_bytes()))
    parsed = run("dpkg-parsechangelog", "-l", str(changelog), "--show-field", "Version").strip()
    assert parsed == project_version()

    # The copyright file is machine-readable and says that no licence has been chosen.
    copyright_text = Path(COPYRIGHT).read_text()
    assert copyright_text.startswith(
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    )
    assert "Copyright: 2026 The KRT desktop authors" in copyright_text
    assert "No licence has been chosen for KRT desktop yet." in copyright_text


def test_the_installed_program_shows_the_servers_root_page(installed_deb: Path, tmp_path: Path) -> None:
    missing = [name for name in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS") if not os.environ.get(name)]
    assert missing == [], "run the packaging tests through tests/packaging/run"
    wait_until(x11.window_manager_running, 30.0, "the window manager to start")

    desktop = DesktopEnv(tmp_path)
    with StandInServer() as server:
        desktop.write_server_file(json.dumps({"url": server.origin}, separators=(",", ":")))
        app = KrtProcess(Path(PROGRAM), desktop).start()
        try:
            window = app.wait_for_window(PAGE_TIMEOUT)
            server.wait_for_request(lambda r: r.method == "GET" and r.path == "/", PAGE_TIMEOUT)
            # The page reports once it ran in the window, with the command bridge present.
            assert server.wait_for_report("page", PAGE_TIMEOUT) == {"page": "/", "bridge": True}
            class_name = desktop_entry(DESKTOP_FILE)["StartupWMClass"]
            assert window in x11.windows_of_class_name(f"^{re.escape(class_name)}$")
            ended = app.close()
        finally:
            app.kill()
    assert (ended.status, ended.stdout, ended.stderr) == (0, "", "")
