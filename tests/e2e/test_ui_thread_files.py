"""The UI thread never waits for the disk. Through a scripted session of a reader (zoom with
keys and the wheel, a page changing its address 30 times, a failure page, the shelf of
documents, a switch to another server through the setup page, and a zoom there), the program's
main thread makes no fsync and no rename, and opens none of the program's own files: not the
chosen server's file, not the reader's settings, nothing in its cache. strace follows that one
thread from outside, from when the window shows its first page; the work goes to the other
threads, and the files still change (checked at the end)."""

from __future__ import annotations

import json
import re
import signal
import subprocess
from pathlib import Path
from typing import Callable

from accessibility import wait_for_shown_page
from conftest import PAGE_TIMEOUT
from desktop_env import APP_ID, DesktopEnv
from desktop_input import click_in_window, press_keys, replace_text
from krt_process import KrtProcess
from pages import page, probe
from polling import wait_until
from program_pages import field_of, field_text_for, through_the_failure_page
from reader_page import BODY, wait_for_width, widths
from stand_in_server import StandInServer
from test_reader_day import RECENT_PAGE, remembered, wait_until_remembered

Launch = Callable[..., KrtProcess]

STEPS = 30
# The calls that wait for the disk or change a file's name, and the opening of files; and the
# main loop's poll, which shows that the trace follows the thread at all.
TRACED = ("open,openat,openat2,creat,fsync,fdatasync,sync_file_range,rename,renameat,renameat2,"
          "poll,ppoll")


def zoom_of(desktop: DesktopEnv, origin: str) -> float:
    try:
        return json.loads((desktop.app_config_dir / "settings.json").read_text())["zoom"][origin]
    except (FileNotFoundError, KeyError, json.JSONDecodeError):
        return 1.0


def traced_thread_started(pid: int) -> bool:
    status = Path(f"/proc/{pid}/status").read_text()
    return re.search(r"^TracerPid:\s*[1-9]", status, re.MULTILINE) is not None


def test_the_ui_thread_opens_syncs_and_renames_none_of_the_programs_files(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer,
    make_stand_in: Callable[[], StandInServer], tmp_path: Path
) -> None:
    steps = probe("address_steps", {"steps": STEPS})
    server.add_page("/", page("KRT reader", probe("reader", {"ownFind": False}), server.url("/report"),
                              BODY + f"<script>{steps}</script>"))
    second = make_stand_in()
    second.add_page("/", page("KRT second", probe("reader", {"ownFind": False}), second.url("/report")))

    app = launch_krt(server)
    window = app.main_window
    assert window is not None
    wait_until(lambda: widths(server), PAGE_TIMEOUT, "the page to report its width")
    full = widths(server)[0]

    # strace -p without -f follows the one thread whose id is the process's: the main thread.
    trace = tmp_path / "ui-thread.strace"
    tracer = subprocess.Popen(
        ["strace", "-qq", "-p", str(app.pid), "-e", f"trace={TRACED}", "-o", str(trace)],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        wait_until(lambda: tracer.poll() is None and traced_thread_started(app.pid), 30.0,
                   "strace to follow the main thread")

        # Zoom with keys and with the wheel.
        for keys, zoom in [(["ctrl+plus"], 1.1), (["ctrl+plus"], 1.2), (["ctrl+0"], 1.0)]:
            press_keys(window, *keys)
            wait_for_width(server, full / zoom, f"after {keys}")
        for button, zoom in [(4, 1.1), (5, 1.0)]:
            click_in_window(window, 200, 200, button, holding="ctrl")
            wait_for_width(server, full / zoom, f"after Ctrl and wheel button {button}")

        # The page steps through its addresses; the last one is remembered all the same.
        press_keys(window, "n")
        server.wait_for_report(lambda r: r.get("context") == "stepped", PAGE_TIMEOUT)
        wait_until_remembered(desktop, server.origin, server.url(f"/step/{STEPS}"))

        # The shelf, and back.
        press_keys(window, "ctrl+shift+o")
        wait_for_shown_page(app.pid, RECENT_PAGE, PAGE_TIMEOUT)
        press_keys(window, "Escape")
        wait_for_shown_page(app.pid, server.url(f"/step/{STEPS}"), PAGE_TIMEOUT)

        # The server goes away: the reload fails, and its failure page leads on to another
        # server.
        first_origin = server.origin
        server.stop()
        press_keys(window, "F5")
        elements = through_the_failure_page(app, field_text_for(first_origin))
        field = field_of(elements)
        assert field is not None
        replace_text(window, field, second.origin)
        press_keys(window, "Return")
        wait_until(lambda: any(r.get("context") == "width" for r in second.reports), PAGE_TIMEOUT,
                   "the second server's page")
        second_full = next(r["width"] for r in second.reports if r.get("context") == "width")
        press_keys(window, "ctrl+plus")
        wait_for_width(second, second_full / 1.1, "after ctrl+plus on the second server")
        wait_until(lambda: remembered(desktop).get(second.origin) == second.url("/"), PAGE_TIMEOUT,
                   "the second server's page to be remembered")
    finally:
        if tracer.poll() is None:
            tracer.send_signal(signal.SIGINT)
        _, tracer_errors = tracer.communicate(timeout=30)

    calls = trace.read_text().splitlines()
    own_directories = [str(d / APP_ID) for d in (desktop.config_home, desktop.data_home,
                                                 desktop.cache_home)]
    waiting = [c for c in calls if re.match(r"(fsync|fdatasync|sync_file_range|rename\w*)\(", c)]
    own_files = [c for c in calls if any(f'"{d}' in c for d in own_directories)]
    server_file = [c for c in own_files if str(desktop.server_file) in c]
    assert (waiting, own_files) == ([], []), (
        f"the UI thread waited for the disk {len(waiting)} times and opened the program's files "
        f"{len(own_files)} times, server.json {len(server_file)} times ({len(calls)} traced calls; "
        f"strace said {tracer_errors!r})")
    # The trace followed the thread: its main loop polled all along.
    assert any(re.match(r"p?poll\(", c) for c in calls), f"strace recorded {calls[:5]} ({tracer_errors!r})"
    # And the work was done on other threads: the chosen server and the zoom are stored.
    assert desktop.server_file_bytes() == ('{"url":"%s"}' % second.origin).encode()
    wait_until(lambda: abs(zoom_of(desktop, second.origin) - 1.1) < 0.01, PAGE_TIMEOUT,
               "the second server's zoom to be stored")
