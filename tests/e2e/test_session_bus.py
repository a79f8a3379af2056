"""The session bus may go away under a running program (a desktop session that restarts its
bus, a bus daemon that crashes): the program's window stays and the program keeps running.
The bus is a private dbus-daemon of the test, with the stand-in desktop portal on it, so the
colour-scheme watcher and the single-instance service both hold connections to it."""

from __future__ import annotations

import subprocess
import time
from typing import Callable, Iterator

import pytest

from conftest import PAGE_TIMEOUT
from desktop_env import DesktopEnv
from fake_portal import FakePortal
from krt_process import KrtProcess
from pages import page
from stand_in_server import StandInServer

Launch = Callable[..., KrtProcess]

# How long the program is watched after its bus went away. GDBus notices a closed socket at
# once; a process that ends over it ends within a fraction of this.
WATCH_AFTER_LOSS = 3.0

SCHEME_SCRIPT = """
const query = matchMedia("(prefers-color-scheme: dark)");
const tell = () => krtTest.report({context: "scheme", dark: query.matches});
query.addEventListener("change", tell);
tell();
"""


@pytest.fixture
def private_bus(desktop: DesktopEnv, monkeypatch: pytest.MonkeyPatch) -> Iterator[subprocess.Popen[bytes]]:
    """A session bus daemon of this test only; the program and the portal use it."""
    socket_path = desktop.root / "session-bus"
    config = desktop.write_private_bus_config()
    daemon = subprocess.Popen(
        ["dbus-daemon", f"--config-file={config}", "--nofork", "--print-address=1",
         f"--address=unix:path={socket_path}"],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
    )
    assert daemon.stdout is not None
    address = daemon.stdout.readline().decode().strip()
    assert address.startswith("unix:"), f"the bus daemon printed no address: {address!r}"
    # The stand-in portal is a child of the test and finds the bus in the test's environment.
    monkeypatch.setenv("DBUS_SESSION_BUS_ADDRESS", address)
    desktop.extra_variables["DBUS_SESSION_BUS_ADDRESS"] = address
    yield daemon
    if daemon.poll() is None:
        daemon.kill()
    daemon.wait()
    daemon.stdout.close()


def test_the_program_outlives_its_session_bus(
    launch_krt: Launch, server: StandInServer, private_bus: subprocess.Popen[bytes]
) -> None:
    server.add_page("/", page("KRT test bus loss", SCHEME_SCRIPT, server.url("/report")))
    with FakePortal(color_scheme=1):
        app = launch_krt(server)
        # The page turned dark: the watcher's connection is up and subscribed.
        server.wait_for_report(
            lambda r: r.get("context") == "scheme" and r["dark"] is True, PAGE_TIMEOUT
        )

        private_bus.kill()
        private_bus.wait()
        deadline = time.monotonic() + WATCH_AFTER_LOSS
        while time.monotonic() < deadline:
            assert app.running(), "the program ended when its session bus went away"
            time.sleep(0.1)

    assert app.main_window in app.visible_windows()
    # The launch_krt fixture then closes the window and expects status 0 and no output.
