"""open_url from the granted server's page: what it answers, and the exact address the
desktop's default handler receives (the parsed and serialised form, not the text sent)."""

from __future__ import annotations

from collections import Counter
from typing import Callable

from accessibility import wait_for_shown_page
from answers import bridge_error, problems, rejected, resolved
from conftest import PAGE_TIMEOUT
from desktop_env import DesktopEnv
from krt_process import KrtProcess
from pages import open_url_page
from stand_in_server import StandInServer

Launch = Callable[..., KrtProcess]

OPENED_AS = [
    # (address sent, address the desktop is asked to open)
    ("https://example.com/a b", "https://example.com/a%20b"),
    ("HTTPS://EXAMPLE.COM", "https://example.com/"),
    ("mailto:reader@example.com", "mailto:reader@example.com"),
    ("mailto:Reader@Example.com?subject=Hello there", "mailto:Reader@Example.com?subject=Hello%20there"),
    ("http://example.com/x?q=1#part", "http://example.com/x?q=1#part"),
    ("  https://example.com/trimmed \n", "https://example.com/trimmed"),
    ("https://bücher.example/", "https://xn--bcher-kva.example/"),
    ("https://example.com:443/a/../b", "https://example.com/b"),
]

REFUSED = [
    # (address sent, error)
    ("ftp://example.com/file", "only web and mail links"),
    ("file:///etc/passwd", "only web and mail links"),
    ("data:text/plain,hello", "only web and mail links"),
    ("javascript:alert(1)", "only web and mail links"),
    ("tel:+4930123456", "only web and mail links"),
    ("krt://app/index.html", "only web and mail links"),
    ("example.com", "invalid url"),
    ("/relative/path", "invalid url"),
    ("", "invalid url"),
    ("https://", "invalid url"),
    ("https://exa mple.com/", "invalid url"),
    ("http://[::1", "invalid url"),
    ("https://example.com:99999/", "invalid url"),
]


def test_open_url_answers_and_hands_the_serialised_address_to_the_desktop(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer
) -> None:
    sent = [url for url, _ in OPENED_AS] + [url for url, _ in REFUSED]
    server.add_page("/", open_url_page(sent, server.url("/report")))
    app = launch_krt(server)

    seen = server.wait_for_report(lambda r: r.get("context") == "open_url", PAGE_TIMEOUT)

    expectations = {url: resolved(None) for url, _ in OPENED_AS}
    expectations.update({url: rejected(error) for url, error in REFUSED})
    answers = dict(zip(sent, seen["answers"]))
    found = problems(expectations, answers)
    # Without the argument, or with a number in its place, the bridge's argument check
    # answers and the command does not run.
    found += problems(
        {"missing": bridge_error("invoke"), "notAString": bridge_error("invoke")},
        {"missing": seen["missing"], "notAString": seen["notAString"]},
    )
    assert found == []

    expected = [opened for _, opened in OPENED_AS]
    for url in expected:
        desktop.wait_for_opened(url)
    assert Counter(desktop.opened()) == Counter(expected)
    # The window was not touched.
    assert wait_for_shown_page(app.pid, server.origin, PAGE_TIMEOUT).uri == server.origin + "/"
