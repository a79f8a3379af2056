"""open_url from the granted server's page: what it answers, the exact address the desktop's
default handler receives (the parsed and serialised form, not the text sent), and that a page
opens one address for each click or key press of the user and none at will."""

from __future__ import annotations

from collections import Counter
from typing import Callable

from accessibility import named, wait_for_elements, wait_for_shown_page
from answers import bridge_error, problems, rejected, resolved
from conftest import PAGE_TIMEOUT
from desktop_env import DesktopEnv
from desktop_input import PAGE_KEY, click_element, give_input, press_keys
from krt_process import KrtProcess
from pages import open_url_page, page, probe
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
    assert app.main_window is not None
    # Each address is sent after a key press, as a user clicks each link.
    for index in range(len(sent)):
        give_input(app.main_window, server, f"url {index}", PAGE_TIMEOUT)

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


# -- only with the user's input --------------------------------------------------------------

OPEN_BUTTON = "Open the links"
CALLS_PER_INPUT = 5


def test_a_page_opens_one_address_for_each_click_or_key_press_and_none_at_will(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer
) -> None:
    settings = {"times": CALLS_PER_INPUT, "base": "https://example.com/opening/"}
    server.add_page("/", page("KRT test opening", probe("opening_at_will", settings),
                              server.url("/report"), body=f'<button id="open">{OPEN_BUTTON}</button>'))
    app = launch_krt(server)
    assert app.main_window is not None

    def round_of(via: str) -> dict:
        seen = server.wait_for_report(
            lambda r: r.get("context") == "opening" and r.get("via") == via, PAGE_TIMEOUT)
        return dict(zip(seen["urls"], seen["answers"]))

    # Fifty calls in a loop at load, and the handlers the page's script ran by clicking its
    # own button and sending itself a key press: none of them had the user's input.
    for via, calls in (("load", 50), ("script click", CALLS_PER_INPUT), ("script key", CALLS_PER_INPUT)):
        answers = round_of(via)
        assert len(answers) == calls, via
        assert problems({url: rejected("needs a click") for url in answers}, answers) == [], via
    assert desktop.opened() == []

    # A real click and a real key press each let one of the calls they started open.
    elements = wait_for_elements(app.pid, lambda e: named(e, "push button", OPEN_BUTTON) is not None,
                                 PAGE_TIMEOUT, "the page's button")
    click_element(app.main_window, named(elements, "push button", OPEN_BUTTON))
    clicked = round_of("click")
    press_keys(app.main_window, PAGE_KEY)
    pressed = round_of("key")

    opened = []
    for answers in (clicked, pressed):
        assert len(answers) == CALLS_PER_INPUT
        first = [url for url, answer in answers.items() if answer == {"outcome": "resolved", "value": None}]
        assert len(first) == 1, answers
        rest = {url: rejected("needs a click") for url in answers if url not in first}
        assert problems(rest, answers) == []
        opened += first
    for url in opened:
        desktop.wait_for_opened(url)
    # Nothing the page asked for at will reached the desktop, before or after.
    assert Counter(desktop.opened()) == Counter(opened)
