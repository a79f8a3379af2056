"""The AppImage recipe, packaging/appimage/build-appimage, up to the hand-over to linuxdeploy,
which Debian does not package: a recording stand-in takes its place here, notes what it was
given and what the AppDir held at that moment, and writes the file linuxdeploy would write.
What linuxdeploy then does with the AppDir is its own work; what the recipe must give it is
checked here: a Release build of the AppImage's package format, every packaged file installed
into the AppDir, and both programs, the program and its text extractor, named as executables
so that the libraries of each are bundled."""

from __future__ import annotations

import json
import os
import subprocess
from dataclasses import dataclass
from pathlib import Path

import pytest

from package_facts import EXTRACTOR, PACKAGED_FILES, PROGRAM, REPO, installation_facts, project_version

BUILD_DIR = REPO / "build" / "package-appimage"
BUILD_TIMEOUT = 1800.0

# Stands in for linuxdeploy: records its arguments and the AppDir's files and programs as they
# are when it is called, and writes an AppImage file named as linuxdeploy names it.
STAND_IN = r"""#!/usr/bin/env python3
import json, os, sys
from pathlib import Path
arguments = sys.argv[1:]
appdir = Path(arguments[arguments.index("--appdir") + 1])
files = sorted("/" + str(p.relative_to(appdir)) for p in appdir.rglob("*") if not p.is_dir())
executables = [arguments[i + 1] for i, a in enumerate(arguments) if a == "--executable"]
Path(os.environ["KRT_STAND_IN_RECORD"]).write_text(json.dumps({
    "arguments": arguments, "files": files,
    "executable": {e: os.access(e, os.X_OK) for e in executables},
    "version": os.environ.get("LINUXDEPLOY_OUTPUT_VERSION"),
}))
Path("KRT_desktop-x86_64.AppImage").write_bytes(b"made by the stand-in for linuxdeploy")
"""


@dataclass(frozen=True)
class Recipe:
    record: dict
    output: str
    dist: Path

    @property
    def appdir(self) -> Path:
        arguments = self.record["arguments"]
        return Path(arguments[arguments.index("--appdir") + 1])


@pytest.fixture(scope="module")
def recipe(tmp_path_factory: pytest.TempPathFactory) -> Recipe:
    scratch = tmp_path_factory.mktemp("appimage")
    stand_in = scratch / "linuxdeploy"
    stand_in.write_text(STAND_IN)
    stand_in.chmod(0o755)
    record = scratch / "record.json"
    dist = scratch / "dist"
    env = {k: v for k, v in os.environ.items() if k != "KRT_UPDATE_PUBKEY"}
    env.update(LINUXDEPLOY=str(stand_in), KRT_STAND_IN_RECORD=str(record))
    result = subprocess.run(
        [str(REPO / "packaging" / "appimage" / "build-appimage"), "--test-key", str(dist)],
        env=env,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        text=True,
        timeout=BUILD_TIMEOUT,
    )
    assert result.returncode == 0, result.stdout[-4000:]
    return Recipe(json.loads(record.read_text()), result.stdout, dist)


def test_the_recipe_names_the_program_and_its_text_extractor_as_executables(recipe: Recipe) -> None:
    appdir = str(recipe.appdir)
    assert recipe.record["executable"] == {appdir + PROGRAM: True, appdir + EXTRACTOR: True}


def test_the_appdir_holds_every_packaged_file(recipe: Recipe) -> None:
    assert set(recipe.record["files"]) == {f.path for f in PACKAGED_FILES}


def test_the_text_extractor_of_the_appdir_reads_a_document(recipe: Recipe, tmp_path: Path) -> None:
    note = tmp_path / "note.txt"
    note.write_text("Fahrplan für Zürich\n")
    result = subprocess.run([str(recipe.appdir) + EXTRACTOR, "--", str(note)],
                            stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.decode() == "Fahrplan für Zürich\n"


def test_the_appimage_is_of_its_own_format_and_lands_in_the_output_directory(recipe: Recipe) -> None:
    version = project_version()
    assert installation_facts(BUILD_DIR)["package format"] == "appimage"
    assert recipe.record["version"] == version
    made = recipe.dist / f"krt-desktop-{version}-x86_64.AppImage"
    assert made.read_bytes() == b"made by the stand-in for linuxdeploy"
    assert f"build-appimage: {made}" in recipe.output
