"""The app window's keys under Wayland. The program runs as a Wayland client of weston, whose X11
backend shows weston's output as a window on the test's display: xdotool's key presses reach
that window, weston's seat turns them into Wayland keyboard events, and the program sees them
exactly as on a Wayland desktop. The page still has the first say."""

from __future__ import annotations

import re
import subprocess
from pathlib import Path
from typing import Callable, Iterator

import pytest

from accessibility import find_text, wait_for_text
from conftest import PAGE_TIMEOUT, server_file_for
from desktop_env import DesktopEnv
from desktop_input import press_keys, type_text
from krt_process import KrtProcess
from polling import wait_until
from reader_page import reader_page, serve_reader, wait_for_width, widths
from stand_in_server import StandInServer

SOCKET = "krt-wayland"


class Weston:
    """weston on its X11 backend, with the kiosk shell: the program's window fills its output
    and has the keyboard focus. Keys pressed in weston's window (`window`) go to the program."""

    def __init__(self, desktop: DesktopEnv) -> None:
        self.log = desktop.root / "weston.log"
        self.socket = desktop.runtime_dir / SOCKET
        env = desktop.environment()
        self.process = subprocess.Popen(
            ["weston", "--backend=x11-backend.so", "--use-pixman", f"--socket={SOCKET}",
             "--width=1200", "--height=900", "--idle-time=0", "--shell=kiosk-shell.so",
             f"--log={self.log}"],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        )
        wait_until(lambda: self.socket.exists(), PAGE_TIMEOUT, self.describe)
        self.window = wait_until(self.output_window, PAGE_TIMEOUT, self.describe)
        desktop.extra_variables["GDK_BACKEND"] = "wayland"
        desktop.extra_variables["WAYLAND_DISPLAY"] = SOCKET

    def describe(self) -> str:
        text = self.log.read_text(errors="replace") if self.log.exists() else ""
        return f"weston to show its output (its log: {text[-2000:]!r})"

    def output_window(self) -> int | None:
        """weston's X window, which it names in its log (it sets no _NET_WM_PID)."""
        if self.process.poll() is not None:
            raise AssertionError(f"weston ended with status {self.process.returncode}: {self.describe()}")
        found = re.search(r"x11 output \d+x\d+, window id (\d+)", self.log.read_text(errors="replace"))
        return int(found.group(1)) if found else None

    def stop(self) -> None:
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


@pytest.fixture
def weston(desktop: DesktopEnv, x_session: None) -> Iterator[Weston]:
    compositor = Weston(desktop)
    yield compositor
    compositor.stop()


@pytest.fixture
def launch_on_weston(krt_binary: Path, weston: Weston, desktop: DesktopEnv,
                     server: StandInServer) -> Iterator[Callable[[], KrtProcess]]:
    """Starts the program on weston, showing the pages the test gave the stand-in server."""
    started: list[KrtProcess] = []

    def launch() -> KrtProcess:
        desktop.write_server_file(server_file_for(server.origin))
        app = KrtProcess(krt_binary, desktop).start()
        started.append(app)
        wait_until(lambda: widths(server) if app.running() else pytest.fail(
            f"the program ended: {app._describe_end()}"), PAGE_TIMEOUT, "the page to load")
        # A Wayland client: nothing of it shows on the X display.
        assert app.visible_windows() == []
        return app

    yield launch
    # The program has no window on the test's X display to close; it goes with its compositor.
    for app in started:
        app.kill()


def test_the_zoom_find_and_history_keys_work_under_wayland(
    launch_on_weston: Callable[[], KrtProcess], weston: Weston, server: StandInServer
) -> None:
    serve_reader(server)
    app = launch_on_weston()
    full = widths(server)[0]
    for keys, zoom in [(["ctrl+plus"], 1.1), (["ctrl+KP_Add"], 1.2), (["ctrl+minus"], 1.1),
                       (["ctrl+0"], 1.0)]:
        press_keys(weston.window, *keys)
        wait_for_width(server, full / zoom, f"after {keys}")

    press_keys(weston.window, "ctrl+f")
    type_text("APPLE")
    wait_for_text(app.pid, "1 of 17", PAGE_TIMEOUT)
    press_keys(weston.window, "Return")
    wait_for_text(app.pid, "2 of 17", PAGE_TIMEOUT)
    press_keys(weston.window, "Escape")
    wait_until(lambda: find_text(app.pid, "of 17") is None, PAGE_TIMEOUT, "the find bar to close")

    def loads(path: str) -> int:
        return len(server.requests_for(path, "GET"))

    before = loads("/")
    press_keys(weston.window, "F5")
    wait_until(lambda: loads("/") > before, PAGE_TIMEOUT, "F5 to reload the page")
    press_keys(weston.window, "Tab", "Return")
    server.wait_for_report(lambda r: r.get("at") == "/second", PAGE_TIMEOUT)
    shown = len(server.reports)
    press_keys(weston.window, "alt+Left")
    wait_until(lambda: any(r.get("context") == "shown" and r["path"] == "/"
                           for r in server.reports[shown:]), PAGE_TIMEOUT, "Alt+Left to go back")


def test_a_page_that_handles_ctrl_f_itself_keeps_it_under_wayland(
    launch_on_weston: Callable[[], KrtProcess], weston: Weston, server: StandInServer
) -> None:
    server.add_page("/", reader_page("KRT own find", server.url("/report"), own_find=True))
    app = launch_on_weston()
    press_keys(weston.window, "ctrl+f")
    server.wait_for_report(lambda r: r.get("context") == "key" and r.get("mine"), PAGE_TIMEOUT)
    type_text("pear")
    server.wait_for_report(lambda r: r.get("context") == "key" and r.get("key") == "r", PAGE_TIMEOUT)
    assert find_text(app.pid, "of 17") is None
    assert find_text(app.pid, "No matches") is None
