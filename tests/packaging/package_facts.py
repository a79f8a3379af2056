"""What a package of KRT desktop must hold, and small readers for what the system's tools say
about packages and programs."""

from __future__ import annotations

import configparser
import re
import struct
import subprocess
from dataclasses import dataclass
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]

PACKAGE_NAME = "krt-desktop"
APP_ID = "app.krt.desktop"
SUMMARY = "KRT, the reader app on the desktop"
PROGRAM = "/usr/bin/krt-desktop"
# The program that reads document text for the program, in a confined process of its own.
EXTRACTOR = "/usr/libexec/krt-desktop/krt-extract-text"
PACMAN_MARKER = "/usr/share/krt-desktop/pacman"


DOC_DIR = f"/usr/share/doc/{PACKAGE_NAME}"
MANUAL_PAGE = f"/usr/share/man/man1/{PACKAGE_NAME}.1.gz"
CHANGELOG = f"{DOC_DIR}/changelog.gz"
COPYRIGHT = f"{DOC_DIR}/copyright"
# What "--version" prints for a build that trusts the test update key, after the version.
TEST_BUILD_MARK = "(TEST BUILD: trusts the test update key of the source tree)"


@dataclass(frozen=True)
class PackagedFile:
    path: str
    # The file of the source tree whose bytes the packaged file must have; None for the
    # program and for files made by the build.
    source: str | None
    # The file of the build directory whose bytes the packaged file must have, for the
    # documentation made by the build.
    built: str | None = None
    # For a program: its file in the build directory, which the packaged one is, stripped.
    program: str | None = None

    def expected_bytes(self, build_dir: Path) -> bytes | None:
        """The bytes the packaged file must have; None for the programs, which the package
        holds stripped."""
        if self.source is not None:
            return (REPO / self.source).read_bytes()
        if self.built is not None:
            return (build_dir / self.built).read_bytes()
        return None


PACKAGED_FILES = [
    PackagedFile(PROGRAM, None, program="krt-desktop"),
    PackagedFile(EXTRACTOR, None, program="krt-extract-text"),
    PackagedFile(f"/usr/share/applications/{APP_ID}.desktop", f"packaging/linux/{APP_ID}.desktop"),
    PackagedFile(f"/usr/share/metainfo/{APP_ID}.metainfo.xml", f"packaging/linux/{APP_ID}.metainfo.xml"),
    PackagedFile(f"/usr/share/icons/hicolor/32x32/apps/{APP_ID}.png", "icons/32x32.png"),
    PackagedFile(f"/usr/share/icons/hicolor/128x128/apps/{APP_ID}.png", "icons/128x128.png"),
    PackagedFile(f"/usr/share/icons/hicolor/256x256/apps/{APP_ID}.png", "icons/128x128@2x.png"),
    PackagedFile(f"/usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg", "setup/icon.svg"),
    PackagedFile(MANUAL_PAGE, None, built=f"docs/{PACKAGE_NAME}.1.gz"),
    PackagedFile(CHANGELOG, None, built="docs/changelog.gz"),
    PackagedFile(COPYRIGHT, "packaging/docs/copyright"),
]


PROGRAMS = [f for f in PACKAGED_FILES if f.program is not None]


def project_version() -> str:
    """The version the project is built with, from the root CMakeLists.txt."""
    match = re.search(r"project\(krt-desktop VERSION (\S+)", (REPO / "CMakeLists.txt").read_text())
    assert match, "the root CMakeLists.txt names no project version"
    return match.group(1)


def run(*command: str, timeout: float = 300.0) -> str:
    """Runs `command` and returns its standard output; a failure names the command and
    everything it printed."""
    result = subprocess.run(
        list(command), stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=timeout
    )
    assert result.returncode == 0, (
        f"{' '.join(command)} ended with status {result.returncode}: "
        f"stdout {result.stdout!r}, stderr {result.stderr!r}"
    )
    return result.stdout


def installed_status() -> str | None:
    """dpkg's status of the package ("install ok installed", ...), None when dpkg knows
    nothing of it."""
    result = subprocess.run(
        ["dpkg-query", "-W", "-f=${Status}", PACKAGE_NAME],
        stdin=subprocess.DEVNULL,
        capture_output=True,
        text=True,
    )
    if result.returncode != 0 or result.stdout.strip() in ("", "unknown ok not-installed"):
        return None
    return result.stdout.strip()


def build_id(program: Path) -> str:
    """The GNU build id of an ELF file; stripping keeps it, so a packaged program can be
    traced back to the build that made it."""
    notes = run("readelf", "--notes", str(program))
    found = re.findall(r"Build ID: ([0-9a-f]+)", notes)
    assert len(found) == 1, f"{program} has {len(found)} build ids: {notes!r}"
    return found[0]


def needed_libraries(program: Path) -> list[str]:
    """The shared libraries (sonames) the program is linked against."""
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", run("readelf", "--dynamic", str(program)))


def png_size(data: bytes) -> tuple[int, int]:
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG file"
    assert data[12:16] == b"IHDR", "a PNG file without its header chunk first"
    width, height = struct.unpack(">II", data[16:24])
    return width, height


def theme_size(path: str) -> tuple[int, int] | None:
    """The pixel size that an icon's place in the theme promises ("32x32" gives 32 × 32);
    None for scalable icons and other files."""
    match = re.search(r"/icons/hicolor/(\d+)x(\d+)/", path)
    return (int(match.group(1)), int(match.group(2))) if match else None


def desktop_entry(path: Path) -> dict[str, str]:
    """The keys of the [Desktop Entry] group, case kept."""
    parser = configparser.RawConfigParser(interpolation=None, strict=True)
    parser.optionxform = str  # type: ignore[assignment,method-assign]
    parser.read_string(path.read_text(encoding="utf-8"))
    return dict(parser["Desktop Entry"])


def deb_field(deb: Path, name: str) -> str:
    """One field of a Debian package's control file; continuation lines keep their leading
    space, as dpkg-deb prints them."""
    return run("dpkg-deb", "--field", str(deb), name).rstrip("\n")


def rpm_info(info: str) -> tuple[dict[str, str], str]:
    """The fields of `rpm -qi` output ("Name        : krt-desktop") and its description,
    every line after "Description :"."""
    head, _, description = info.partition("\nDescription :\n")
    fields = {}
    for line in head.splitlines():
        name, _, value = line.partition(":")
        fields[name.strip()] = value.strip()
    return fields, description.rstrip("\n")


def extract_deb(deb: Path, into: Path) -> Path:
    run("dpkg-deb", "-x", str(deb), str(into))
    return into


def extract_rpm(rpm: Path, into: Path) -> Path:
    into.mkdir(parents=True, exist_ok=True)
    archive = subprocess.run(["rpm2cpio", str(rpm)], stdin=subprocess.DEVNULL, capture_output=True, check=True)
    subprocess.run(
        ["cpio", "--extract", "--make-directories", "--quiet"],
        input=archive.stdout,
        cwd=into,
        capture_output=True,
        check=True,
    )
    return into


def installation_facts(build_dir: Path) -> dict[str, str]:
    """What the updater of the program built in `build_dir` takes as its installation facts,
    as printed by the build's krt-installation-facts (made by scripts/package)."""
    tool = build_dir / "krt-installation-facts"
    assert tool.is_file(), f"{tool} is missing; scripts/package builds it with every package"
    lines = run(str(tool)).splitlines()
    return dict(line.split(": ", 1) for line in lines)
