"""The reader's page, on which the window's keys are tried (test_reader_window.py, and under
Wayland test_wayland_keys.py): text to find, a link to follow, and probes/reader.js, which
reports the page's layout width and every key the page sees."""

from __future__ import annotations

from conftest import PAGE_TIMEOUT
from pages import page, probe
from polling import wait_until
from stand_in_server import StandInServer

BODY = "<p>" + " ".join(["apple pear"] * 17) + "</p><p><a href='/second'>second</a></p>"


def reader_page(title: str, report_url: str, body: str = BODY, *, own_find: bool = False) -> str:
    """The reader's page; with `own_find` the page keeps Ctrl+F for itself."""
    return page(title, probe("reader", {"ownFind": own_find}), report_url, body)


def serve_reader(server: StandInServer) -> None:
    """The reader's page at / and a second page at /second, which its link leads to."""
    server.add_page("/", reader_page("KRT reader", server.url("/report")))
    server.add_page("/second", reader_page("KRT second", server.url("/report"), "<p>2</p>"))


def widths(server: StandInServer) -> list[int]:
    """The layout widths the reader's pages reported, in order."""
    return [r["width"] for r in server.reports if r.get("context") == "width"]


def wait_for_width(server: StandInServer, expected: float, what: str) -> None:
    wait_until(lambda: widths(server) and abs(widths(server)[-1] - expected) <= 2, PAGE_TIMEOUT,
               lambda: f"{what}: the page to be {expected:.0f} px wide (widths {widths(server)})")
