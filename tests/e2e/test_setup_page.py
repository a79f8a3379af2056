"""The server setup page worked as a user works it: keys typed and buttons clicked on the real
X display, and the page read back through the accessibility bus. It speaks the locale's
language, refuses an address it cannot use and says why, stores another server (whose page
then holds the bridge, and the old server's no longer), forgets the stored server, and goes
back to the server on Cancel."""

from __future__ import annotations

import re
from typing import Callable

import pytest

from accessibility import (Element, named, page_elements, texts_of, wait_for_elements,
                           wait_for_shown_page, with_role)
from answers import COMMANDS, bridge_error, problems, resolved
from conftest import PAGE_TIMEOUT, server_file_for
from desktop_env import DesktopEnv
from desktop_input import click_element, press_keys, replace_text
from krt_process import KrtProcess
from loopback_callback import RETURN_PATTERN, browser_request, refuses_connections
from pages import page, probe, reporting_page
from polling import wait_until
from program_pages import (LOCALES, SETUP_PAGE, TEXTS, buttons_of, error_texts, field_of,
                           field_text_for, keep_picture, open_setup_page, wait_for_setup_page)
from stand_in_server import StandInServer

Launch = Callable[..., KrtProcess]


# -- language ------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "environment, language",
    [
        ({"LANG": "de_DE.UTF-8"}, "de"),
        ({"LANG": "en_GB.UTF-8"}, "en"),
        ({"LANG": "C.UTF-8"}, "en"),
        ({"LANGUAGE": "en_US:de", "LANG": "de_DE.UTF-8"}, "en"),
        ({"LANGUAGE": "de", "LC_ALL": "C"}, "de"),
    ],
    ids=["LANG-de", "LANG-en", "LANG-C", "LANGUAGE-en-before-LANG-de", "LANGUAGE-de-before-LC_ALL-C"],
)
def test_the_setup_page_speaks_the_language_of_the_locale(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer, environment: dict[str, str],
    language: str,
) -> None:
    desktop.extra_variables.update(environment)

    app, elements = open_setup_page(launch_krt, server, language)

    texts = TEXTS[language]
    field = field_of(elements)
    assert field is not None
    assert {
        "title": texts_of(elements, "heading"),
        "paragraphs": texts_of(elements, "paragraph"),
        "label": texts_of(elements, "label"),
        "field": (field.name, field.text),
        "buttons": buttons_of(elements),
    } == {
        "title": [texts["title"]],
        # The error paragraph is hidden, so only the lead is read.
        "paragraphs": [texts["lead"]],
        "label": [texts["label"]],
        "field": (texts["label"], field_text_for(server.origin)),
        "buttons": [texts["connect"], texts["useDefault"], texts["cancel"]],
    }
    keep_picture(app, desktop, f"setup-page-{language}.png")


# -- connecting ----------------------------------------------------------------------------


@pytest.mark.parametrize("language", ["de", "en"])
def test_connect_with_a_refused_address_shows_why_and_stays(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer, language: str
) -> None:
    desktop.extra_variables.update(LOCALES[language])
    app, _ = open_setup_page(launch_krt, server, language)
    stored = desktop.server_file_bytes()
    texts = TEXTS[language]

    # Each answer differs from the one before, so every new text on the page is the answer
    # to the address just typed.
    for typed, answer in [
        ("http://example.com", "insecure"),
        ("exa mple.com", "invalid"),
        ("http://krt.example.org:8080/app", "insecure"),
        ("   ", "invalid"),
    ]:
        field = field_of(page_elements(app.pid) or [])
        assert field is not None, "the setup page has no address field"
        replace_text(app.main_window, field, typed)
        press_keys(app.main_window, "Return")

        def answered(elements: list[Element]) -> bool:
            field_now = field_of(elements)
            return (
                error_texts(elements, language) == [texts[answer]]
                and field_now is not None
                and field_now.text == typed
                and all(e.enabled for e in with_role(elements, "push button"))
            )

        wait_for_elements(app.pid, answered, PAGE_TIMEOUT, f"the answer {texts[answer]!r} to {typed!r}")

    # The page stayed, nothing was stored and the server was not asked again.
    assert wait_for_shown_page(app.pid, SETUP_PAGE, PAGE_TIMEOUT).uri == SETUP_PAGE + language
    assert desktop.server_file_bytes() == stored
    assert len(server.requests_for("/", "GET")) == 1


# The old server's page: shown first, it listens and asks for the setup page; shown again (by its
# address "?again" from the new server's page, or reloaded), it tries every command and
# listening.
OLD_SERVER_SCRIPT = """
const shownBefore = sessionStorage.getItem("shown") === "yes" || location.search === "?again";
sessionStorage.setItem("shown", "yes");
async function firstShow() {
  await window.__KRT__.listen("browser-sign-in", message =>
      krtTest.report({context: "old event", message}));
  await krtTest.report({context: "old", step: "listening"});
  await krtTest.invoke("choose_server", {});
}
async function shownAgain() {
  const results = await krtTest.callEach(krtTest.tracingCalls("old"));
  const listen = await krtTest.listen("browser-sign-in");
  await krtTest.report({context: "old", step: "again", origin: self.origin, results, listen});
}
if (shownBefore) shownAgain(); else firstShow();
"""


def test_connect_stores_another_server_and_the_old_one_loses_its_grant(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer, make_stand_in
) -> None:
    second = make_stand_in()
    start = second.url("/api/auth/mobile/start")
    server.add_page("/", page("KRT old server", OLD_SERVER_SCRIPT, server.url("/report")))
    second.add_page("/", page("KRT new server",
                              probe("new_server", {"start": start, "old": server.url("/?again")}),
                              second.url("/report")))
    app = launch_krt(server)
    server.wait_for_report(lambda r: r.get("context") == "old" and r["step"] == "listening", PAGE_TIMEOUT)
    elements = wait_for_setup_page(app, field_text_for(server.origin))

    field = field_of(elements)
    assert field is not None
    replace_text(app.main_window, field, second.origin)
    press_keys(app.main_window, "Return")

    first = second.wait_for_request(lambda r: r.method == "GET", PAGE_TIMEOUT)
    assert first.path == "/"
    assert desktop.server_file_bytes() == server_file_for(second.origin).encode()
    arrived = second.wait_for_report(lambda r: r.get("context") == "new", PAGE_TIMEOUT)
    assert problems({"sign-in": resolved(None)}, {"sign-in": arrived["answer"]}) == []
    # The new server's pages start a history of their own: the old server's are not in it.
    assert arrived["historyLength"] == 1

    # On the old server's page again: it holds no command and cannot listen.
    seen = server.wait_for_report(lambda r: r.get("context") == "old" and r["step"] == "again",
                                  PAGE_TIMEOUT)
    assert seen["origin"] == server.origin
    found = []
    for via in ("invoke", "fetch"):
        found += [f"{via} {cell}" for cell in
                  problems({c: bridge_error(via) for c in COMMANDS}, seen["results"][via])]
    found += problems({"listen": bridge_error("invoke")}, {"listen": seen["listen"]})
    assert found == []
    assert [item for item in desktop.opened() if "refused" in item] == []
    assert desktop.server_file_bytes() == server_file_for(second.origin).encode()

    # The new server's sign-in comes back while the old server's page is shown: it learns
    # nothing, however it listened before.
    opened = wait_until(lambda: next((o for o in desktop.opened() if o.startswith(start + "?")), None),
                        PAGE_TIMEOUT, "the new server's sign-in to open the browser")
    port = int(re.search(RETURN_PATTERN, opened).group(1))
    answer = browser_request(port, "GET /callback?to=auth&token=for-the-new-server HTTP/1.1")
    assert answer.startswith(b"HTTP/1.1 200 ")
    # The outcome is on its way once the callback server closed; the old page's next report,
    # from a reload queued after it, comes after any delivery.
    wait_until(lambda: refuses_connections(port), PAGE_TIMEOUT, f"port {port} to close")
    press_keys(app.main_window, "F5")
    wait_until(lambda: len([r for r in server.reports
                            if r.get("context") == "old" and r["step"] == "again"]) == 2,
               PAGE_TIMEOUT, "the old server's page to be reloaded")
    assert [r for r in server.reports if r.get("context") == "old event"] == []
    assert [r for r in second.reports if r.get("context") == "new event"] == []


def test_use_the_default_server_forgets_the_stored_server(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer, make_stand_in,
    default_server: str,
) -> None:
    # The default server cannot be reached from the tests; as the web view's HTTPS proxy the
    # stand-in sees the program ask for it.
    proxy = make_stand_in()
    desktop.extra_variables["https_proxy"] = proxy.origin
    app, elements = open_setup_page(launch_krt, server)
    assert desktop.server_file_bytes() is not None

    # On a server that is not the default, the button is there whatever the field holds.
    button = named(elements, "push button", TEXTS["en"]["useDefault"])
    assert button is not None and button.enabled
    click_element(app.main_window, button)

    host = default_server.removeprefix("https://").split("/")[0]
    target = host if ":" in host else f"{host}:443"
    proxy.wait_for_request(lambda r: r.method == "CONNECT" and r.path == target, PAGE_TIMEOUT)
    wait_until(lambda: desktop.server_file_bytes() is None, PAGE_TIMEOUT, "server.json to be deleted")
    assert not desktop.server_file.exists()


def test_cancel_returns_to_the_server(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer
) -> None:
    app, elements = open_setup_page(launch_krt, server)
    stored = desktop.server_file_bytes()
    server.add_page("/", reporting_page("back", server.url("/report")))

    button = named(elements, "push button", TEXTS["en"]["cancel"])
    assert button is not None
    click_element(app.main_window, button)

    back = server.wait_for_report(lambda r: r.get("context") == "back", PAGE_TIMEOUT)
    assert back["loaded"] == server.url("/")
    assert wait_for_shown_page(app.pid, server.origin, PAGE_TIMEOUT).uri == server.url("/")
    assert desktop.server_file_bytes() == stored
