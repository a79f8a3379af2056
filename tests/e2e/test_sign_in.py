"""Signing in through the system browser, end to end: the server's page listens for the
browser-sign-in event and calls sign_in_in_browser; the desktop's browser (the recording
handler) is asked to open the start address with the return address added; the test then
plays the browser coming back to the program's loopback server, byte for byte.
"""

from __future__ import annotations

import re
import time
from typing import Any, Callable

import pytest

from answers import problems, rejected, resolved
import x11
from conftest import PAGE_TIMEOUT
from desktop_env import DesktopEnv
from desktop_input import give_input, minimize_window, press_keys
from krt_process import KrtProcess
from loopback_callback import RETURN_PATTERN, browser_request, refuses_connections
from pages import SENTINEL_URL, page, probe
from polling import wait_until
from stand_in_server import StandInServer

Launch = Callable[..., KrtProcess]

START_PATH = "/api/auth/mobile/start"

PAGE_TEXTS = {
    ("en", False): ("Back to KRT", "You can close this window and carry on in the KRT app."),
    ("en", True): (
        "Not signed in",
        "Signing in did not work. Close this window \u2014 the KRT app says why.",
    ),
    ("de", False): (
        "Zur\u00fcck zu KRT",
        "Sie k\u00f6nnen dieses Fenster schlie\u00dfen und in der KRT-App weitermachen.",
    ),
    ("de", True): (
        "Nicht angemeldet",
        "Die Anmeldung hat nicht geklappt. Schlie\u00dfen Sie dieses Fenster \u2014 die KRT-App "
        "sagt, warum.",
    ),
}

LOCALES = {"de": "de_DE.UTF-8", "en": "en_US.UTF-8"}


def result_page(language: str, failed: bool) -> str:
    heading, paragraph = PAGE_TEXTS[(language, failed)]
    return (
        '<!doctype html><html><head><meta charset="utf-8">'
        f'<title>{heading}</title><meta name="viewport" content="width=device-width"></head>'
        '<body style="font:15px system-ui,sans-serif;display:grid;place-items:center;'
        'height:100vh;margin:0;color:#1f2937"><main style="max-width:28rem;text-align:center">'
        f'<h1 style="font-size:20px">{heading}</h1><p>{paragraph}</p></main></body></html>'
    )


def answer(status: str, body: str = "") -> bytes:
    data = body.encode("utf-8")
    head = (
        f"HTTP/1.1 {status}\r\nContent-Type: text/html; charset=utf-8\r\n"
        f"Content-Length: {len(data)}\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n"
    )
    return head.encode("ascii") + data


NOT_FOUND = answer("404 Not Found")


def sign_in_page(starts: list[str], report_url: str) -> str:
    script = probe("sign_ins", {"starts": starts, "sentinel": SENTINEL_URL})
    return page("KRT test sign-in", script, report_url)


def start_sign_ins(launch: Launch, server: StandInServer, starts: list[str]) -> tuple[KrtProcess, dict]:
    server.add_page("/", sign_in_page(starts, server.url("/report")))
    app = launch(server)
    assert app.main_window is not None
    # The first sign-in needs no input; the later ones and the sentinel each get a key press.
    for label in [f"start {index}" for index in range(1, len(starts))] + ["sentinel"]:
        give_input(app.main_window, server, label, PAGE_TIMEOUT)
    seen = server.wait_for_report(lambda r: r.get("context") == "sign-in", PAGE_TIMEOUT)
    assert seen["listening"] == "listening"
    return app, seen


def opened_start(desktop: DesktopEnv, prefix: str, suffix: str = "") -> tuple[str, int]:
    """The address the browser was asked to open for a start address of `prefix`, and the
    port of its return address; the return parameter must follow `prefix` directly."""
    pattern = re.compile(re.escape(prefix) + RETURN_PATTERN + re.escape(suffix) + "$")

    def found() -> tuple[str, int] | None:
        for item in desktop.opened():
            match = pattern.match(item)
            if match:
                return item, int(match.group(1))
        return None

    return wait_until(
        found, PAGE_TIMEOUT,
        lambda: f"the browser to be asked for {pattern.pattern!r} (it was asked for {desktop.opened()!r})",
    )


def events(server: StandInServer) -> list[Any]:
    return [r["message"] for r in server.reports if r.get("context") == "event"]


def wait_for_event(server: StandInServer) -> Any:
    return server.wait_for_report(lambda r: r.get("context") == "event", PAGE_TIMEOUT)["message"]


# -- the whole sign-in ---------------------------------------------------------------------


@pytest.mark.parametrize(
    "language, query, failed, payload",
    [
        ("en", "to=auth&token=abc%2Bdef+ghi", False, {"to": "auth", "token": "abc+def ghi", "error": None}),
        ("de", "to=auth&token=abc%2Bdef+ghi", False, {"to": "auth", "token": "abc+def ghi", "error": None}),
        ("en", "to=open&error=denied", True, {"to": "open", "token": None, "error": "denied"}),
        ("de", "to=auth&error=&to=open", True, {"to": "auth", "token": None, "error": ""}),
    ],
    ids=["token-en", "token-de", "error-en", "empty-error-de"],
)
def test_the_browser_returns_to_the_program_and_the_page_gets_the_outcome(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer, language: str, query: str,
    failed: bool, payload: dict,
) -> None:
    desktop.extra_variables["LANG"] = LOCALES[language]
    start = server.url(START_PATH + "?x=1")
    app, seen = start_sign_ins(launch_krt, server, [start])
    assert problems({"answer": resolved(None)}, {"answer": seen["answers"][0]}) == []

    # The return address is appended to the start address's own query.
    opened, port = opened_start(desktop, start + "&")
    assert opened == f"{start}&return=http%3A%2F%2F127.0.0.1%3A{port}%2Fcallback"
    assert app.main_window is not None
    minimize_window(app.main_window)
    wait_until(lambda: app.main_window not in app.visible_windows(), PAGE_TIMEOUT, "the window to be minimized")

    received = browser_request(port, f"GET /callback?{query} HTTP/1.1")

    assert received == answer("200 OK", result_page(language, failed))
    message = wait_for_event(server)
    assert message == {"event": "browser-sign-in", "payload": payload}
    assert list(message["payload"]) == ["to", "token", "error"]
    # The window came forward, and the loopback server ended after its one callback.
    wait_until(lambda: app.main_window in app.visible_windows(), PAGE_TIMEOUT, "the window to come back")
    wait_until(lambda: refuses_connections(port), PAGE_TIMEOUT, f"port {port} to close")
    assert events(server) == [message]


def test_refused_callbacks_get_404_and_no_event_and_the_server_keeps_waiting(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer
) -> None:
    start = server.url(START_PATH)
    app, seen = start_sign_ins(launch_krt, server, [start])
    _, port = opened_start(desktop, start + "?")

    refused = {
        # A page on a name that resolves to this machine could send the browser here.
        "a foreign host": browser_request(port, "GET /callback?to=auth&token=forged HTTP/1.1", "evil.example:%d" % port),
        "localhost": browser_request(port, "GET /callback?to=auth&token=forged HTTP/1.1", f"localhost:{port}"),
        "another port": browser_request(port, "GET /callback?to=auth&token=forged HTTP/1.1", "127.0.0.1:1"),
        "a trailing slash": browser_request(port, "GET /callback/?to=auth&token=forged HTTP/1.1"),
        "upper-case to": browser_request(port, "GET /callback?to=AUTH&token=forged HTTP/1.1"),
        "no to": browser_request(port, "GET /callback?token=forged HTTP/1.1"),
        "POST": browser_request(port, "POST /callback?to=auth&token=forged HTTP/1.1"),
        "lower-case get": browser_request(port, "get /callback?to=auth&token=forged HTTP/1.1"),
        "two spaces after GET": browser_request(port, "GET  /callback?to=auth&token=forged HTTP/1.1"),
    }
    assert {what: got for what, got in refused.items() if got != NOT_FOUND} == {}

    # Without a Host header the request line alone counts; the server was still waiting.
    received = browser_request(port, "GET /callback?to=open&token=real HTTP/1.1", host=None)

    assert received == answer("200 OK", result_page("en", failed=False))
    message = wait_for_event(server)
    assert message == {"event": "browser-sign-in", "payload": {"to": "open", "token": "real", "error": None}}
    wait_until(lambda: refuses_connections(port), PAGE_TIMEOUT, f"port {port} to close")
    assert events(server) == [message]


# -- the start address ---------------------------------------------------------------------

INVALID_STARTS = [
    START_PATH,
    "http://127.0.0.2" + START_PATH,
    "http://example.com" + START_PATH,
    "https://example.com" + START_PATH + "/",
    "https://example.com/API/auth/mobile/start",
    "https://example.com/api/auth/mobile",
    "ftp://127.0.0.1" + START_PATH,
    "file://" + START_PATH,
    "javascript:alert(1)//" + START_PATH,
    "not an address",
    "",
]

# (start address, what the browser is asked for before and after the return parameter)
VALID_STARTS = [
    ("https://example.com" + START_PATH + "?lang=de", "https://example.com" + START_PATH + "?lang=de&", ""),
    ("http://localhost:3000" + START_PATH + "#after", "http://localhost:3000" + START_PATH + "?", "#after"),
    ("HTTPS://Example.COM:443" + START_PATH, "https://example.com" + START_PATH + "?", ""),
    ("http://[::1]:8080" + START_PATH + "?", "http://[::1]:8080" + START_PATH + "?", ""),
]


def test_sign_in_in_browser_checks_the_start_address(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer
) -> None:
    starts = INVALID_STARTS + [start for start, _, _ in VALID_STARTS]
    app, seen = start_sign_ins(launch_krt, server, starts)

    expectations = {start: rejected("invalid start") for start in INVALID_STARTS}
    expectations.update({start: resolved(None) for start, _, _ in VALID_STARTS})
    assert problems(expectations, dict(zip(starts, seen["answers"]))) == []

    desktop.wait_for_opened(SENTINEL_URL)
    ports = [opened_start(desktop, prefix, suffix)[1] for _, prefix, suffix in VALID_STARTS]
    # Only the accepted starts reached the browser.
    assert len(desktop.opened()) == len(VALID_STARTS) + 1
    assert len(set(ports)) == len(ports)

    # Each sign-in replaced the one before: only the last return address still listens.
    for port in ports[:-1]:
        wait_until(lambda: refuses_connections(port), PAGE_TIMEOUT, f"the older port {port} to close")
    assert browser_request(ports[-1], "GET /probe HTTP/1.1") == NOT_FOUND
    assert events(server) == []


# -- without the user's input ---------------------------------------------------------------


def test_a_page_starts_one_sign_in_at_each_load_and_no_more_without_an_input(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer
) -> None:
    start = server.url(START_PATH)
    settings = {"start": start, "sentinel": SENTINEL_URL}
    server.add_page("/", page("KRT test signing in", probe("signing_in_at_will", settings),
                              server.url("/report")))
    app = launch_krt(server)
    assert app.main_window is not None

    # Of fifty sign-ins in a loop, the first of each load starts; the others need a click.
    for load in (1, 2):
        seen = server.wait_for_report(
            lambda r: r.get("context") == "signing in" and r.get("load") == load, PAGE_TIMEOUT)
        expected = {"0": resolved(None)}
        expected.update({str(i): rejected("needs a click") for i in range(1, 50)})
        assert problems(expected, {str(i): a for i, a in enumerate(seen["answers"])}) == [], load

    give_input(app.main_window, server, "sentinel", PAGE_TIMEOUT)
    finished = server.wait_for_report(
        lambda r: r.get("context") == "signing in" and "sentinel" in r, PAGE_TIMEOUT)
    assert finished["sentinel"] == {"outcome": "resolved", "value": None}
    opened = desktop.wait_for_opened(SENTINEL_URL)
    assert [item.startswith(start + "?return=") for item in opened].count(True) == 2, opened
    assert len(opened) == 3, opened


# -- the end of the program ----------------------------------------------------------------


@pytest.mark.parametrize("delay", [0.0, 0.005, 0.02, 0.05, 0.15])
def test_a_callback_arriving_while_the_window_closes_leaves_a_clean_exit(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer, delay: float
) -> None:
    start = server.url(START_PATH)
    app, _ = start_sign_ins(launch_krt, server, [start])
    _, port = opened_start(desktop, start + "?")
    assert app.main_window is not None

    # The browser comes back just as the user closes the window: the callback's window and
    # event work meets the end of the event loop.
    x11.request_close(app.main_window)
    time.sleep(delay)
    try:
        browser_request(port, "GET /callback?to=auth&token=late HTTP/1.1")
    except OSError:
        pass  # the process may already be gone
    ended = app.close()
    assert (ended.status, ended.stdout, ended.stderr) == (0, "", "")


# -- who receives the outcome ---------------------------------------------------------------

# A document of the server with an opaque origin, as an uploaded HTML file or an attachment
# preview is served. It listens for every name the outcome could travel under, on the window and
# the document, and through the bridge itself; once reloaded it goes back to the server's page.
SANDBOXED_SCRIPT = """
const names = ["krt-bridge-event", "krt-event", "krt:event", "krt", "browser-sign-in",
               "sign-in", "message", "__KRT__", "bridge-event"];
for (const target of [window, document]) {
  for (const name of names) {
    target.addEventListener(name, event => krtTest.report(
        {context: "sandboxed learned", name, detail: String(event.detail ?? event.data)}), true);
  }
}
let listening = "no bridge";
try {
  listening = String(window.__KRT__.listen("browser-sign-in", message =>
      krtTest.report({context: "sandboxed learned", via: "listen", message})));
} catch (error) {
  listening = String(error);
}
const reloaded = performance.getEntriesByType("navigation")[0].type === "reload";
krtTest.report({context: "sandboxed", origin: self.origin, reloaded, listening}).then(() => {
  if (reloaded) location.href = "/?back";
});
"""


def test_a_sandboxed_document_of_the_server_receives_no_outcome(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer
) -> None:
    start = server.url(START_PATH)
    server.add_page("/", page("KRT listening", probe("listening_then_moving", {"start": start}),
                              server.url("/report")))
    server.add_page("/sandboxed", page("KRT attachment", SANDBOXED_SCRIPT, server.url("/report")),
                    headers={"Content-Security-Policy": "sandbox allow-scripts"})
    app = launch_krt(server)
    _, port = opened_start(desktop, start + "?")
    shown = server.wait_for_report(lambda r: r.get("context") == "sandboxed", PAGE_TIMEOUT)
    assert (shown["origin"], shown["reloaded"]) == ("null", False)

    # The browser comes back while the sandboxed document is shown. Once the callback server
    # closed, the outcome is on its way to the window; a reload queued after it lets it reach
    # the document first, if it ever would.
    assert browser_request(port, "GET /callback?to=auth&token=secret HTTP/1.1").startswith(b"HTTP/1.1 200 ")
    wait_until(lambda: refuses_connections(port), PAGE_TIMEOUT, f"port {port} to close")
    assert app.main_window is not None
    press_keys(app.main_window, "F5")
    server.wait_for_report(lambda r: r.get("context") == "sandboxed" and r["reloaded"], PAGE_TIMEOUT)

    # The server's page, shown again, still gets the outcome of its next sign-in.
    server.wait_for_report(lambda r: r.get("context") == "started" and r["back"], PAGE_TIMEOUT)
    wait_until(lambda: len(desktop.opened()) == 2, PAGE_TIMEOUT, "the second sign-in to open the browser")
    later_port = int(re.search(RETURN_PATTERN, desktop.opened()[-1]).group(1))
    assert later_port != port
    browser_request(later_port, "GET /callback?to=auth&token=later HTTP/1.1")
    message = wait_for_event(server)

    assert message == {"event": "browser-sign-in", "payload": {"to": "auth", "token": "later", "error": None}}
    assert [r for r in server.reports if r.get("context") == "sandboxed learned"] == []
    assert events(server) == [message]
