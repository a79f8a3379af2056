"""The remembered window geometry: `.window-state.json` written when the window closes, and
restored at the next start, checked against what the window manager (openbox) reports."""

from __future__ import annotations

import json
import os
import signal
import threading
import time
from dataclasses import dataclass
from typing import Callable

import x11
from desktop_input import minimize_window, move_window, resize_window
from desktop_env import DesktopEnv
from krt_process import KrtProcess
from polling import wait_until
from stand_in_server import StandInServer

Launch = Callable[..., KrtProcess]

MEMBERS = ["width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible", "decorated",
           "fullscreen"]
# The test display is one 1920 x 1080 monitor (tests/e2e/run) at scale 1, so logical and
# physical pixels are the same.
SCREEN = (1920, 1080)
WAIT = 30.0


def record(width: int, height: int, x: int, y: int, prev_x: int | None = None,
           prev_y: int | None = None, *, maximized: bool = False) -> dict[str, object]:
    return {
        "width": width, "height": height, "x": x, "y": y,
        "prev_x": x if prev_x is None else prev_x, "prev_y": y if prev_y is None else prev_y,
        "maximized": maximized, "visible": True, "decorated": True, "fullscreen": False,
    }


def state_file(desktop: DesktopEnv):
    return desktop.app_config_dir / ".window-state.json"


def write_state(desktop: DesktopEnv, table: dict[str, object]) -> None:
    desktop.app_config_dir.mkdir(parents=True, exist_ok=True)
    state_file(desktop).write_text(json.dumps(table, indent=2))


def read_state(desktop: DesktopEnv) -> dict[str, dict[str, object]]:
    """The saved table, after checking that the file has exactly the written form."""
    text = state_file(desktop).read_text()
    table = json.loads(text)
    # Two-space indent, `"name": value`, members in the record's order, no final line break:
    # what Python writes with indent=2 for the same values in the same order.
    assert text == json.dumps(table, indent=2), text
    for label, saved in table.items():
        assert list(saved) == MEMBERS, (label, list(saved))
    return table


# -- what the window manager says about a window ----------------------------------------


@dataclass(frozen=True)
class Placement:
    """The inner size and the outer (frame) top-left corner of a window."""

    width: int
    height: int
    x: int
    y: int


def placement(window: int) -> Placement:
    inside = x11.client_area(window)
    left, _right, top, _bottom = x11.frame_extents(window) or (0, 0, 0, 0)
    return Placement(inside.width, inside.height, inside.x - left, inside.y - top)


def wait_for_placement(window: int, wanted: Callable[[Placement], bool], what: str) -> Placement:
    return wait_until(lambda: (lambda p: p if wanted(p) else None)(placement(window)), WAIT,
                      lambda: f"{what} (the window is at {placement(window)})")


def wait_for_settled_placement(window: int,
                               wanted: Callable[[Placement], bool] = lambda _: True) -> Placement:
    """The placement once two readings in a row agree and the frame is known. While the
    window manager is still changing the frame, a reading may mix the old frame with the new
    place."""
    seen: list[Placement] = []

    def settled() -> Placement | None:
        seen.append(placement(window))
        framed = x11.frame_extents(window) is not None
        agreed = framed and len(seen) > 1 and seen[-1] == seen[-2]
        return seen[-1] if agreed and wanted(seen[-1]) else None

    return wait_until(settled, WAIT, "the window to be placed by the window manager")


# -- the window manager's modes ------------------------------------------------------------


MAXIMIZED = {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}


def wait_for_maximized(window: int, maximized: bool) -> None:
    wait_until(lambda: (MAXIMIZED <= x11.window_state(window)) == maximized, WAIT,
               lambda: f"the window to be {'maximized' if maximized else 'unmaximized'} "
                       f"(its state: {x11.window_state(window)})")


def close_and_check(app: KrtProcess) -> None:
    ended = app.close()
    assert (ended.status, ended.stdout, ended.stderr) == (0, "", "")


# -- the tests ------------------------------------------------------------------------------


def test_the_first_run_saves_the_last_size_and_position_under_main(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer
) -> None:
    assert not state_file(desktop).exists()
    app = launch_krt(server)
    seen = wait_for_settled_placement(app.main_window)
    assert (seen.width, seen.height) == (1280, 840)

    close_and_check(app)

    table = read_state(desktop)
    assert list(table) == ["main"]
    saved = table["main"]
    assert (saved["width"], saved["height"], saved["x"], saved["y"]) == (1280, 840, seen.x, seen.y)
    assert (saved["maximized"], saved["visible"], saved["decorated"], saved["fullscreen"]) == (
        False, True, True, False)


def test_a_saved_size_and_position_are_restored_and_saved_again(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer
) -> None:
    write_state(desktop, {"main": record(900, 600, 150, 120)})
    app = launch_krt(server)

    wait_for_placement(app.main_window, lambda p: p == Placement(900, 600, 150, 120),
                       "the saved geometry 900 x 600 at (150, 120)")
    assert "_NET_WM_STATE_MAXIMIZED_VERT" not in x11.window_state(app.main_window)
    close_and_check(app)

    saved = read_state(desktop)["main"]
    assert {k: saved[k] for k in ("width", "height", "x", "y", "maximized", "visible")} == {
        "width": 900, "height": 600, "x": 150, "y": 120, "maximized": False, "visible": True}


def test_a_move_by_the_user_is_saved_with_the_place_it_came_from(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer
) -> None:
    write_state(desktop, {"main": record(900, 600, 150, 120, 7, 8)})
    app = launch_krt(server)
    wait_for_placement(app.main_window, lambda p: p == Placement(900, 600, 150, 120),
                       "the saved geometry")

    move_window(app.main_window, 400, 300)
    wait_for_placement(app.main_window, lambda p: (p.x, p.y) == (400, 300),
                       "the window at (400, 300)")
    close_and_check(app)

    saved = read_state(desktop)["main"]
    assert (saved["x"], saved["y"], saved["prev_x"], saved["prev_y"]) == (400, 300, 150, 120)
    assert (saved["width"], saved["height"]) == (900, 600)


def test_a_maximized_close_keeps_the_earlier_size_and_the_next_start_maximizes_there(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer
) -> None:
    write_state(desktop, {"main": record(900, 600, 150, 120)})
    app = launch_krt(server)
    wait_for_placement(app.main_window, lambda p: p == Placement(900, 600, 150, 120),
                       "the saved geometry")

    x11.set_maximized(app.main_window, True)
    wait_for_maximized(app.main_window, True)
    maximized_at = wait_for_settled_placement(app.main_window, lambda p: p.width > 900)
    close_and_check(app)

    saved = read_state(desktop)["main"]
    assert saved["maximized"] is True
    assert (saved["width"], saved["height"]) == (900, 600)
    # Maximizing moved the window; the place it came from is kept.
    assert (saved["prev_x"], saved["prev_y"]) == (150, 120)
    assert (saved["x"], saved["y"]) == (maximized_at.x, maximized_at.y)

    again = launch_krt(server)
    wait_for_maximized(again.main_window, True)
    x11.set_maximized(again.main_window, False)
    wait_for_maximized(again.main_window, False)
    wait_for_placement(again.main_window, lambda p: p == Placement(900, 600, 150, 120),
                       "the unmaximized window back at 900 x 600 at (150, 120)")


def test_a_window_manager_slow_to_show_the_window_changes_nothing_of_the_saved_state(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer
) -> None:
    """A busy window manager may take seconds to show a new window. Until it has, the window
    stands nowhere, and nothing read from it then is taken for the place it was given."""
    write_state(desktop, {"main": record(900, 600, 150, 120)})
    window_manager = int(os.environ["KRT_E2E_WM_PID"])
    os.kill(window_manager, signal.SIGSTOP)
    resume = threading.Timer(3.0, os.kill, (window_manager, signal.SIGCONT))
    resume.start()
    try:
        app = launch_krt(server)
    finally:
        resume.cancel()
        os.kill(window_manager, signal.SIGCONT)
    wait_for_placement(app.main_window, lambda p: p == Placement(900, 600, 150, 120),
                       "the saved geometry")
    # Maximized at once: the restored size is never seen again before the close.
    x11.set_maximized(app.main_window, True)
    wait_for_maximized(app.main_window, True)
    close_and_check(app)

    saved = read_state(desktop)["main"]
    assert (saved["width"], saved["height"], saved["prev_x"], saved["prev_y"]) == (
        900, 600, 150, 120)


def test_a_record_on_no_monitor_restores_the_size_and_leaves_the_position_to_the_window_manager(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer
) -> None:
    write_state(desktop, {"main": record(900, 600, 5000, 3000)})
    app = launch_krt(server)

    seen = wait_for_placement(app.main_window, lambda p: (p.width, p.height) == (900, 600),
                              "the saved size 900 x 600")
    assert 0 <= seen.x < SCREEN[0] and 0 <= seen.y < SCREEN[1], seen


def test_a_record_lacking_prev_y_is_ignored_and_rewritten_at_the_next_exit(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer
) -> None:
    broken = record(900, 600, 150, 120)
    del broken["prev_y"]
    write_state(desktop, {"main": broken})
    app = launch_krt(server)

    seen = wait_for_settled_placement(app.main_window)
    assert (seen.width, seen.height) == (1280, 840)
    # The file is left alone while the program runs.
    assert json.loads(state_file(desktop).read_text()) == {"main": broken}
    close_and_check(app)

    saved = read_state(desktop)["main"]
    assert (saved["width"], saved["height"], saved["x"], saved["y"]) == (1280, 840, seen.x, seen.y)


def test_a_minimized_close_keeps_the_geometry_seen_before(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer
) -> None:
    write_state(desktop, {"main": record(900, 600, 150, 120)})
    app = launch_krt(server)
    wait_for_placement(app.main_window, lambda p: p == Placement(900, 600, 150, 120),
                       "the saved geometry")

    minimize_window(app.main_window)
    wait_until(lambda: "_NET_WM_STATE_HIDDEN" in x11.window_state(app.main_window), WAIT,
               "the window to be minimized")
    close_and_check(app)

    saved = read_state(desktop)["main"]
    assert {k: saved[k] for k in ("width", "height", "x", "y", "maximized", "visible")} == {
        "width": 900, "height": 600, "x": 150, "y": 120, "maximized": False, "visible": True}


# A user's pause between letting go of the resized frame and clicking the maximize button;
# longer than the keeper waits for a window to come to rest.
USER_PAUSE = 2.0


def test_a_size_given_before_maximizing_is_where_the_next_start_unmaximizes_to(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer
) -> None:
    write_state(desktop, {"main": record(900, 600, 150, 120)})
    app = launch_krt(server)
    wait_for_placement(app.main_window, lambda p: p == Placement(900, 600, 150, 120),
                       "the saved geometry")

    resize_window(app.main_window, 1000, 700)
    resized = wait_for_settled_placement(app.main_window,
                                         lambda p: (p.width, p.height) == (1000, 700))
    time.sleep(USER_PAUSE)
    x11.set_maximized(app.main_window, True)
    wait_for_maximized(app.main_window, True)
    wait_for_placement(app.main_window, lambda p: p.width > 1000, "the window to fill the screen")
    close_and_check(app)

    saved = read_state(desktop)["main"]
    assert saved["maximized"] is True
    assert (saved["width"], saved["height"]) == (1000, 700)
    assert (saved["prev_x"], saved["prev_y"]) == (resized.x, resized.y)

    again = launch_krt(server)
    wait_for_maximized(again.main_window, True)
    x11.set_maximized(again.main_window, False)
    wait_for_maximized(again.main_window, False)
    wait_for_placement(again.main_window, lambda p: p == Placement(1000, 700, resized.x, resized.y),
                       f"the unmaximized window back at 1000 x 700 at ({resized.x}, {resized.y})")
