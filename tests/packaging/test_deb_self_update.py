"""The installed .deb updates itself through the package route, on Debian 12 (this machine) and
on Debian 13 (a fresh system, see debian_release.py) alike: the stored server is an HTTPS
update server on 127.0.0.1 whose authority the program trusts through SSL_CERT_FILE, offering
version 0.30.0 as a .deb signed with the test key, which the test-key package trusts. The
question is answered with a real click; the program stages the package and hands it to
`pkexec dpkg -i`, and the installed new version is started in its place.

The offered package is the built one with its version raised and its program replaced by a
small program that records how it was started (tests/e2e/update_offers.py), so that the start
of the new version can be told from the old one's without a second build. pkexec is a stand-in
that records its arguments and runs them: the tests run as root already, and polkit needs a
system bus and an authentication agent that neither system has."""

from __future__ import annotations

import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path
from typing import Iterator

import pytest

from conftest import OtherRelease, Packages, record_installation
from package_facts import PACKAGE_NAME, PROGRAM, REPO, build_id, project_version, run

sys.path.insert(0, str(REPO / "tests" / "e2e"))

import x11  # noqa: E402
from desktop_env import DesktopEnv  # noqa: E402
from desktop_input import press_button  # noqa: E402
from dialogs import wait_for_dialog  # noqa: E402
from krt_process import KrtProcess  # noqa: E402
from polling import wait_until  # noqa: E402
from servers import UpdateServer  # noqa: E402
from update_offers import build_recorder, sign  # noqa: E402

OFFERED = "0.30.0"
FEED_PATH = "/api/desktop/update.json"
FILE_PATH = f"/krt-desktop_{OFFERED}_amd64.deb"
QUESTION = f"KRT {OFFERED} is available. Update now? KRT restarts afterwards."
WINDOW_TIMEOUT = 60.0
RESTART_TIMEOUT = 120.0

PAGE = "<!doctype html><html lang=en><meta charset=utf-8><title>KRT update test</title><p>Update server"


@pytest.fixture(scope="module")
def newer_deb(packages: Packages, tmp_path_factory: pytest.TempPathFactory) -> Path:
    """The built .deb as version OFFERED, whose program is the recording program."""
    directory = tmp_path_factory.mktemp("newer-deb")
    tree = directory / "tree"
    run("dpkg-deb", "--raw-extract", str(packages.deb), str(tree))
    program = tree / PROGRAM.lstrip("/")
    shutil.copyfile(build_recorder(directory, OFFERED), program)
    program.chmod(0o755)
    control = tree / "DEBIAN" / "control"
    control.write_text(re.sub(r"^Version: .*$", f"Version: {OFFERED}", control.read_text(), flags=re.M))
    sums = []
    for path in sorted(tree.rglob("*")):
        if path.is_file() and not path.is_symlink() and "DEBIAN" not in path.relative_to(tree).parts:
            sums.append(f"{hashlib.md5(path.read_bytes()).hexdigest()}  {path.relative_to(tree)}\n")
    (tree / "DEBIAN" / "md5sums").write_text("".join(sums))
    built = directory / FILE_PATH.lstrip("/")
    run("dpkg-deb", "--root-owner-group", "--build", str(tree), str(built))
    return built


class System:
    """Where the package is installed: this machine, or another release's system."""

    def __init__(self, release: OtherRelease | None) -> None:
        self.release = release

    def command(self, argv: list[str]) -> list[str]:
        return argv if self.release is None else self.release.system.command(argv)

    def installed_version(self) -> str:
        return subprocess.run(
            self.command(["dpkg-query", "--show", "--showformat", "${Version}", PACKAGE_NAME]),
            stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60,
        ).stdout


@pytest.fixture(params=["debian-12", "debian-13"])
def system(request: pytest.FixtureRequest, newer_deb: Path, tmp_path_factory) -> Iterator[System]:
    if request.param == "debian-12":
        request.getfixturevalue("installed_deb")
        # A run killed after the update leaves the newer package installed; the next run
        # removes that one too.
        record_installation(build_id(newer_deb.parent / f"recorder-{OFFERED}"))
        yield System(None)
        return
    release: OtherRelease = request.getfixturevalue("debian_13")
    release.require_installed()
    yield System(release)


class InstalledKrt(KrtProcess):
    def __init__(self, system: System, desktop: DesktopEnv) -> None:
        super().__init__(Path(PROGRAM), desktop)
        self.system = system

    def _command(self) -> list[str]:
        return self.system.command([PROGRAM])

    def wait_for_end(self, timeout: float) -> int:
        assert self._process is not None
        return self._process.wait(timeout)


def test_an_offered_deb_is_installed_through_the_package_manager_and_started(
    system: System, newer_deb: Path, tmp_path: Path
) -> None:
    assert system.installed_version() == project_version()
    wait_until(x11.window_manager_running, 30.0, "the window manager to start")
    desktop = DesktopEnv(tmp_path)
    stand_ins = tmp_path / "bin"
    stand_ins.mkdir()
    pkexec_record = tmp_path / "pkexec.record"
    (stand_ins / "pkexec").write_text(
        f"#!/bin/sh\nprintf '%s\\0' \"$@\" > {pkexec_record}\nexec \"$@\"\n")
    (stand_ins / "pkexec").chmod(0o755)
    started_record = tmp_path / "started.record"
    staging = tmp_path / "tmp"
    staging.mkdir()

    server = UpdateServer(tmp_path / "update-server")
    try:
        manifest = {
            "version": OFFERED,
            "notes": None,
            "url": server.origin + FILE_PATH,
            "signature": sign(newer_deb, f"timestamp:1\tversion:{OFFERED}"),
        }
        server.set_routes({
            "/": {"status": 200, "body": PAGE, "headers": {"Content-Type": "text/html"}},
            FEED_PATH: {"status": 200, "body": json.dumps(manifest),
                        "headers": {"Content-Type": "application/json"}},
            FILE_PATH: {"status": 200, "body_file": str(newer_deb)},
        })
        desktop.write_server_file(json.dumps({"url": server.origin}, separators=(",", ":")))
        desktop.extra_variables.update({
            "PATH": f"{stand_ins}:{os.environ['PATH']}",
            "SSL_CERT_FILE": str(server.ca_file),
            "KRT_E2E_STARTED": str(started_record),
            "TMPDIR": str(staging),
        })
        app = InstalledKrt(system, desktop).start()
        try:
            app.wait_for_window(WINDOW_TIMEOUT)
            dialog = wait_for_dialog(app, QUESTION)
            press_button(dialog, "Update")
            assert app.wait_for_end(RESTART_TIMEOUT) == 0
        finally:
            app.kill()
        # The package manager installed the staged package, and the new version started from
        # the installed program file.
        started = wait_until(lambda: started_record.exists() and started_record.read_bytes(),
                             RESTART_TIMEOUT, "the new version to start")
        assert started.split(b"\0")[:-1] == [OFFERED.encode(), PROGRAM.encode()]
        pkexec_arguments = pkexec_record.read_bytes().split(b"\0")[:-1]
        assert pkexec_arguments[:2] == [b"dpkg", b"-i"] and len(pkexec_arguments) == 3
        assert pkexec_arguments[2].decode().startswith(f"{staging}/krt-update-deb-")
        assert system.installed_version() == OFFERED
        # The staged package is gone.
        assert [p.name for p in staging.iterdir() if p.name.startswith("krt-")] == []
        assert server.requested_paths().count(FILE_PATH) == 1
    finally:
        server.stop()
