"""Requests for a new window: window.open and links with target=_blank, each set off by a
real click (the web view lets scripts open windows only on a user gesture). Web and mail
addresses go to the desktop's default handler, every other address nowhere, and the
program never shows a second window."""

from __future__ import annotations

from typing import Callable

from accessibility import wait_for_shown_page
from conftest import PAGE_TIMEOUT
from desktop_env import DesktopEnv
from desktop_input import click_in_window
from krt_process import KrtProcess
from pages import new_window_page
from stand_in_server import StandInServer

Launch = Callable[..., KrtProcess]

# The addresses that must reach nothing come first: by the time the last web address has
# been handed to the desktop, anything an earlier click opened would have been recorded.
STEPS = [
    # (kind, address, what the desktop is asked to open or None)
    ("open", "file:///etc/hostname", None),
    ("link", "file:///etc/hostname", None),
    ("open", "ftp://example.com/file", None),
    ("link", "ftp://example.com/file", None),
    ("open", "https://example.com/by-window-open", "https://example.com/by-window-open"),
    ("link", "https://example.com/by-link", "https://example.com/by-link"),
    ("open", "http://example.com/plain", "http://example.com/plain"),
    ("open", "mailto:reader@example.com", "mailto:reader@example.com"),
    ("link", "mailto:reader@example.com?subject=Link", "mailto:reader@example.com?subject=Link"),
]


def test_new_window_requests_go_to_the_desktop_and_never_open_a_window(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer
) -> None:
    steps = [{"kind": kind, "url": url} for kind, url, _ in STEPS]
    server.add_page("/", new_window_page(steps, server.url("/report")))
    app = launch_krt(server)
    ready = server.wait_for_report(lambda r: r.get("context") == "new-window" and "ready" in r, PAGE_TIMEOUT)
    centre = (ready["width"] // 2, ready["height"] // 2)
    page_url = server.origin + "/"

    for index, (kind, url, opened) in enumerate(STEPS):
        click_in_window(app.main_window, *centre)
        step = server.wait_for_report(
            lambda r: r.get("context") == "new-window" and r.get("step") == index, PAGE_TIMEOUT
        )
        assert (step["kind"], step["url"], step["location"]) == (kind, url, page_url)
        if kind == "open":
            # The page is told that no window was opened.
            assert step["returned"] == "null", url
        if opened is not None:
            desktop.wait_for_opened(opened)
        assert app.visible_windows() == [app.main_window], f"after {kind} {url}"

    assert desktop.opened() == [opened for _, _, opened in STEPS if opened is not None]
    assert wait_for_shown_page(app.pid, page_url, PAGE_TIMEOUT).uri == page_url
    assert app.visible_windows() == [app.main_window]
