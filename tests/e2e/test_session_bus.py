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
from polling import wait_until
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


# -- what a peer on the bus sends ------------------------------------------------------------

# Reports the scheme with a number that grows, so a report is known to come after another.
NUMBERED_SCHEME_SCRIPT = """
const query = matchMedia("(prefers-color-scheme: dark)");
let sequence = 0;
const tell = () => krtTest.report({context: "scheme", dark: query.matches, sequence: sequence++});
query.addEventListener("change", tell);
tell();
"""

APPEARANCE = "'org.freedesktop.appearance', 'color-scheme'"

# SettingChanged bodies that are not (namespace, key, variant), from a portal that is faulty
# or not the portal at all; each asks for the light scheme as well as its shape can.
MALFORMED_SETTING_CHANGED = [
    ("three texts (sss)", f"({APPEARANCE}, 'light')"),
    ("no value (ss)", f"({APPEARANCE})"),
    ("a bare number (ssi)", f"({APPEARANCE}, 2)"),
    ("a bare unsigned number (ssu)", f"({APPEARANCE}, uint32 2)"),
    ("nothing ()", "()"),
    ("a number for the namespace (usv)", "(uint32 2, 'color-scheme', <uint32 2>)"),
    ("one text (s)", "('org.freedesktop.appearance',)"),
    ("a value of another type in the variant (ssv)", f"({APPEARANCE}, <'light'>)"),
]


def test_a_setting_changed_signal_of_another_shape_is_ignored(
    launch_krt: Launch, server: StandInServer
) -> None:
    server.add_page("/", page("KRT test scheme signals", NUMBERED_SCHEME_SCRIPT,
                              server.url("/report")))
    last = [-1]

    def wait_for_scheme(app: KrtProcess, dark: bool, after: str) -> None:
        def seen() -> bool:
            if not app.running():
                raise AssertionError(f"the program ended after {after}")
            return any(r.get("context") == "scheme" and r["sequence"] > last[0]
                       and r["dark"] is dark for r in server.reports)

        wait_until(seen, PAGE_TIMEOUT, f"the page to turn {'dark' if dark else 'light'} after {after}")
        last[0] = max(r["sequence"] for r in server.reports if r.get("context") == "scheme")

    with FakePortal(color_scheme=1) as portal:
        app = launch_krt(server)
        wait_for_scheme(app, dark=True, after="the start")
        dark = True
        for name, body in MALFORMED_SETTING_CHANGED:
            portal.emit_setting_changed(body)
            # A proper signal right behind it: the portal's signals arrive in order, so once
            # the page follows this one the program has handled the malformed one before it.
            dark = not dark
            portal.set_color_scheme(1 if dark else 2)
            wait_for_scheme(app, dark=dark, after=f"a SettingChanged of {name}")
    assert app.running()
