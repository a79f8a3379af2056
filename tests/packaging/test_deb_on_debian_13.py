"""The .deb built on this machine (Debian 12) on Debian 13, the current stable release: apt
installs it with its dependencies from Debian 13's archive, and the installed program starts
and shows a KRT server's page with the command bridge. The system is a fresh one made with
debootstrap (debian_release.py); the program in it draws on this machine's X display and
talks on its private session bus."""

from __future__ import annotations

import json
import subprocess
import sys
from pathlib import Path

from conftest import OtherRelease
from package_facts import EXTRACTOR, PACKAGE_NAME, PROGRAM, REPO, TEST_BUILD_MARK, project_version

sys.path.insert(0, str(REPO / "tests" / "e2e"))
sys.path.insert(0, str(REPO / "tools"))

import x11  # noqa: E402
from desktop_env import DesktopEnv  # noqa: E402
from krt_process import KrtProcess  # noqa: E402
from polling import wait_until  # noqa: E402
from stand_in_server import StandInServer  # noqa: E402

# The web view takes a few seconds to start; on a busy machine much longer.
PAGE_TIMEOUT = 60.0


class KrtInSystem(KrtProcess):
    """The installed program started inside `release`'s system, with the same process id."""

    def __init__(self, release: OtherRelease, desktop: DesktopEnv, arguments: list[str] | None = None) -> None:
        super().__init__(Path(PROGRAM), desktop)
        self.release = release
        self.arguments = arguments or []

    def _command(self) -> list[str]:
        return self.release.system.command([PROGRAM, *self.arguments])


def test_apt_installs_the_deb_with_the_dependencies_of_debian_13(debian_13: OtherRelease) -> None:
    debian_13.require_installed()
    status = debian_13.system.run("dpkg-query", "--show", "--showformat", "${Status} ${Version}",
                                  PACKAGE_NAME)
    assert (status.returncode, status.stdout) == (0, f"install ok installed {project_version()}")
    # Every library the program and its text extractor need is found there.
    for program in (PROGRAM, EXTRACTOR):
        libraries = debian_13.system.run("ldd", program)
        assert libraries.returncode == 0, libraries.stdout
        assert "not found" not in libraries.stdout, libraries.stdout


def test_the_program_says_its_version_on_debian_13(debian_13: OtherRelease) -> None:
    debian_13.require_installed()
    result = subprocess.run(debian_13.system.command([PROGRAM, "--version"]), stdin=subprocess.DEVNULL,
                            capture_output=True, text=True, timeout=60)
    assert (result.returncode, result.stdout, result.stderr) == (
        0, f"krt-desktop {project_version()} {TEST_BUILD_MARK}\n", "")


def test_the_program_shows_the_servers_page_with_the_bridge_on_debian_13(
    debian_13: OtherRelease, tmp_path: Path
) -> None:
    debian_13.require_installed()
    wait_until(x11.window_manager_running, 30.0, "the window manager to start")
    desktop = DesktopEnv(tmp_path)
    with StandInServer() as server:
        desktop.write_server_file(json.dumps({"url": server.origin}, separators=(",", ":")))
        app = KrtInSystem(debian_13, desktop).start()
        try:
            app.wait_for_window(PAGE_TIMEOUT)
            server.wait_for_request(lambda r: r.method == "GET" and r.path == "/", PAGE_TIMEOUT)
            # The page reports once it ran in the window, with the command bridge present.
            assert server.wait_for_report("page", PAGE_TIMEOUT) == {"page": "/", "bridge": True}
            ended = app.close()
        finally:
            app.kill()
    assert (ended.status, ended.stdout, ended.stderr) == (0, "", "")
