"""Fixtures of the end-to-end tests: a throw-away desktop per test, stand-in KRT servers on
127.0.0.1, and the real program started in that desktop and closed as a user closes it.

Run the tests through tests/e2e/run, which provides the X display, the window manager and
the D-Bus session bus that the program needs.
"""

from __future__ import annotations

import json
import os
import sys
from pathlib import Path
from typing import Callable, Iterator

import pytest

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tools"))

import x11  # noqa: E402
from desktop_env import DesktopEnv  # noqa: E402
from krt_process import KrtProcess  # noqa: E402
from polling import wait_until  # noqa: E402
from servers import ClosingProxy, StoppedServer, UpdateServer  # noqa: E402
from stand_in_server import StandInServer  # noqa: E402

# The web view takes a few seconds to start; on a busy machine much longer.
PAGE_TIMEOUT = 60.0


@pytest.fixture(scope="session")
def krt_binary() -> Path:
    path = Path(os.environ.get("KRT_BINARY") or REPO / "build" / "ci" / "krt-desktop")
    if not (path.is_file() and os.access(path, os.X_OK)):
        pytest.fail(f"the program {path} does not exist: build the target krt-desktop or set KRT_BINARY")
    return path


@pytest.fixture(scope="session")
def default_server() -> str:
    """The default server address the program was built with."""
    return os.environ.get("KRT_DEFAULT_SERVER") or "https://krt.example.org"


@pytest.fixture(scope="session")
def x_session() -> None:
    missing = [name for name in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS") if not os.environ.get(name)]
    if missing:
        pytest.fail(f"{' and '.join(missing)} not set: run the end-to-end tests through tests/e2e/run")

    def log() -> str:
        path = os.environ.get("KRT_E2E_WM_LOG")
        text = Path(path).read_text(errors="replace") if path and Path(path).exists() else ""
        return f"the window manager to start (its output: {text!r})"

    wait_until(x11.window_manager_running, 30.0, log)


@pytest.fixture
def desktop(request: pytest.FixtureRequest, tmp_path: Path) -> DesktopEnv:
    """The test's desktop. Parametrize it indirectly with False to leave the XDG
    variables unset (the directories are then the defaults inside the home)."""
    return DesktopEnv(tmp_path, xdg_variables=getattr(request, "param", True))


@pytest.fixture
def make_stand_in() -> Iterator[Callable[[], StandInServer]]:
    """Starts stand-in servers on demand; all of them stop after the test."""
    servers: list[StandInServer] = []

    def make() -> StandInServer:
        server = StandInServer().start()
        servers.append(server)
        return server

    yield make
    for server in servers:
        server.stop()


@pytest.fixture
def server(make_stand_in: Callable[[], StandInServer]) -> StandInServer:
    """The stand-in KRT server that a test's program is pointed at."""
    return make_stand_in()


def server_file_for(origin: str) -> str:
    """The server file as the program itself writes it."""
    return json.dumps({"url": origin}, separators=(",", ":"))


@pytest.fixture
def download_dir(desktop: DesktopEnv) -> Path:
    """The user's download directory, named in user-dirs.dirs as the desktop writes it."""
    directory = desktop.home / "Downloads"
    directory.mkdir()
    (desktop.config_home / "user-dirs.dirs").write_text(
        '# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR="$HOME/Desktop"\n'
        'XDG_DOWNLOAD_DIR="$HOME/Downloads"\n'
    )
    return directory


@pytest.fixture
def stopped_server() -> Iterator[StoppedServer]:
    """A stand-in server's port with nothing listening on it, until the test revives it."""
    stopped = StoppedServer()
    yield stopped
    for revived in stopped.revived:
        revived.stop()


@pytest.fixture
def https_proxy(desktop: DesktopEnv) -> Iterator[ClosingProxy]:
    """The web view's HTTPS proxy, which closes every connection: HTTPS servers, the default
    server among them, fail at once."""
    proxy = ClosingProxy()
    desktop.extra_variables["https_proxy"] = proxy.origin
    yield proxy
    proxy.stop()


@pytest.fixture
def update_server(tmp_path: Path) -> Iterator[UpdateServer]:
    """The HTTPS update server, with a certificate authority made for this test."""
    server = UpdateServer(tmp_path / "update-server")
    yield server
    server.stop()


@pytest.fixture
def launch_krt(
    krt_binary: Path, x_session: None, desktop: DesktopEnv
) -> Iterator[Callable[..., KrtProcess]]:
    """Starts the program in the test's desktop.

    `launch_krt(server)` first stores `server`'s origin in server.json and returns once
    the server has been asked for "/"; `launch_krt()` leaves server.json as the test made
    it. Either way it waits for the window. At teardown the window is closed through the
    window manager, and the program must end with status 0 without having written
    anything to standard output or standard error, unless the test killed it on purpose.
    """
    started: list[KrtProcess] = []

    def launch(stand_in: StandInServer | None = None) -> KrtProcess:
        if stand_in is not None:
            desktop.write_server_file(server_file_for(stand_in.origin))
        app = KrtProcess(krt_binary, desktop).start()
        started.append(app)
        app.wait_for_window(PAGE_TIMEOUT)
        if stand_in is not None:
            stand_in.wait_for_request(
                lambda r: r.method == "GET" and r.path == "/", timeout=PAGE_TIMEOUT
            )
        return app

    yield launch
    failures = []
    for app in started:
        if app.killed_on_purpose:
            continue
        try:
            ended = app.close()
        except (AssertionError, TimeoutError) as error:
            failures.append(str(error))
            continue
        finally:
            app.kill()
        if (ended.status, ended.stdout, ended.stderr) != (0, "", ""):
            failures.append(
                f"after its window was closed the program ended with status {ended.status}, "
                f"stdout {ended.stdout!r}, stderr {ended.stderr!r}"
            )
    assert failures == []
