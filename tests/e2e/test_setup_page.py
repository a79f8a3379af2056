"""The server setup page and the failure page, worked as a user works them: keys typed and
buttons clicked on the real X display (xdotool), and the page read back through the
accessibility bus. Also the colour scheme, which follows the desktop portal's setting live.
"""

from __future__ import annotations

import re
import socket
import subprocess
import threading
from typing import Callable, Iterator

import pytest

from answers import COMMANDS, bridge_error, problems, resolved
from conftest import PAGE_TIMEOUT, server_file_for
from desktop_env import DesktopEnv
from fake_portal import FakePortal
from krt_process import KrtProcess
from loopback_callback import RETURN_PATTERN, browser_request, refuses_connections
from page_elements import (
    Element,
    click,
    named,
    page_elements,
    press,
    replace_text,
    texts_of,
    wait_for_address,
    wait_for_elements,
    with_role,
)
from pages import choose_server_page, js, page
from polling import wait_until
from stand_in_server import StandInServer

Launch = Callable[..., KrtProcess]

SETUP_PAGE = "krt://app/index.html"
FAILURE_PAGE = "krt://app/failure.html"

TEXTS = {
    "de": {
        "title": "Mit KRT verbinden",
        "lead": "Ein anderer KRT als der, mit dem die App kommt: die Adresse, unter der Sie ihn "
        "im Browser öffnen.",
        "label": "Adresse",
        "connect": "Verbinden",
        "useDefault": "Standardserver verwenden",
        "cancel": "Abbrechen",
        "invalid": "Das ist keine gültige Adresse.",
        "insecure": "Die Adresse muss mit https:// beginnen.",
        "failed": "Die Verbindung ist fehlgeschlagen.",
    },
    "en": {
        "title": "Connect to KRT",
        "lead": "Another KRT than the one the app comes with: the address you open it at in "
        "your browser.",
        "label": "Address",
        "connect": "Connect",
        "useDefault": "Use the default server",
        "cancel": "Cancel",
        "invalid": "That is not a valid address.",
        "insecure": "The address must start with https://.",
        "failed": "Could not connect.",
    },
}

FAILURE_BUTTONS = {
    "de": ("Erneut versuchen", "Anderen Server wählen"),
    "en": ("Retry", "Choose another server"),
}

LOCALES = {"de": {"LANG": "de_DE.UTF-8"}, "en": {"LANG": "en_US.UTF-8"}}


def shown(origin: str) -> str:
    """What the address field shows for a stored origin: the host alone for https."""
    return origin.removeprefix("https://") if origin.startswith("https://") else origin


def buttons_of(elements: list[Element]) -> list[str]:
    return [e.name for e in with_role(elements, "push button")]


def field_of(elements: list[Element]) -> Element | None:
    fields = with_role(elements, "entry")
    return fields[0] if len(fields) == 1 else None


def wait_for_setup_page(app: KrtProcess, field_text: str, language: str = "en") -> list[Element]:
    """Wait until the setup page has its texts and has filled its field from server_info."""
    wait_for_address(app.pid, SETUP_PAGE, PAGE_TIMEOUT)

    def ready(elements: list[Element]) -> bool:
        field = field_of(elements)
        return (
            field is not None
            and field.text == field_text
            and TEXTS[language]["connect"] in buttons_of(elements)
        )

    return wait_for_elements(app.pid, ready, PAGE_TIMEOUT, f"the setup page with {field_text!r}")


def open_setup_page(launch: Launch, server: StandInServer, language: str = "en") -> tuple[KrtProcess, list[Element]]:
    """The program on `server`, whose page asks for the setup page straight away."""
    server.add_page("/", choose_server_page(server.url("/report")))
    app = launch(server)
    return app, wait_for_setup_page(app, shown(server.origin), language)


def reporting_page(context: str, report_url: str, script: str = "") -> str:
    """A server page that reports that it loaded, then runs `script`."""
    return page(
        f"KRT test {context}",
        f"""
(async () => {{
  await krtTest.report({{context: {js(context)}, loaded: location.href}});
  {script}
}})();
""",
        report_url,
    )


LIGHT_BACKGROUND = "#f8fafc"
DARK_BACKGROUND = "#0f172a"


def top_left_colour(window: int) -> str:
    """The colour of the pixel at (8, 8) in `window`, as #rrggbb."""
    pixel = subprocess.run(
        ["import", "-window", str(window), "-crop", "1x1+8+8", "-depth", "8", "rgb:-"],
        check=True, timeout=60, capture_output=True,
    ).stdout
    return "#" + pixel[:3].hex()


def wait_for_background(app: KrtProcess, background: str) -> None:
    """Wait until the window shows the page's background colour: the page is painted."""
    assert app.main_window is not None
    window = app.main_window
    seen: list[str] = []
    wait_until(
        lambda: seen.append(top_left_colour(window)) or seen[-1] == background,
        PAGE_TIMEOUT,
        lambda: f"the page's background {background} in the window (last seen {seen[-1:]})",
    )


def keep_picture(app: KrtProcess, desktop: DesktopEnv, name: str,
                 background: str = LIGHT_BACKGROUND) -> None:
    """Once the page is painted in `background`, a screenshot of the window beside the
    test's other files, for a person to look at."""
    wait_for_background(app, background)
    subprocess.run(["import", "-window", str(app.main_window), str(desktop.root / name)],
                   check=True, timeout=60, capture_output=True)


def error_texts(elements: list[Element], language: str) -> list[str]:
    """The error texts of the setup page that are on the page now."""
    errors = {TEXTS[language][key] for key in ("invalid", "insecure", "failed")}
    return [e.text for e in elements if e.text in errors]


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
        "field": (texts["label"], shown(server.origin)),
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
        press(app.main_window, "Return")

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
    assert wait_for_address(app.pid, SETUP_PAGE, PAGE_TIMEOUT) == SETUP_PAGE
    assert desktop.server_file_bytes() == stored
    assert len(server.requests_for("/", "GET")) == 1


# The old server's page: shown first, it listens and asks for the setup page; shown again by
# the history (from the back-forward cache or loaded anew), it tries every command and listening.
OLD_SERVER_SCRIPT = """
const shownBefore = sessionStorage.getItem("shown") === "yes";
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
window.addEventListener("pageshow", event => { if (event.persisted) shownAgain(); });
"""

# The new server's page: it may call its commands, starts a sign-in, and goes back through the
# history to the old server's page.
NEW_SERVER_SCRIPT = """
(async () => {
  await window.__KRT__.listen("browser-sign-in", message =>
      krtTest.report({context: "new event", message}));
  const answer = await krtTest.invoke("sign_in_in_browser", {start: __START__});
  await krtTest.report({context: "new", answer});
  history.go(-2);
})();
"""


def test_connect_stores_another_server_and_the_old_one_loses_its_grant(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer, make_stand_in
) -> None:
    second = make_stand_in()
    start = second.url("/api/auth/mobile/start")
    server.add_page("/", page("KRT old server", OLD_SERVER_SCRIPT, server.url("/report")))
    second.add_page("/", page("KRT new server", NEW_SERVER_SCRIPT.replace("__START__", js(start)),
                              second.url("/report")))
    app = launch_krt(server)
    server.wait_for_report(lambda r: r.get("context") == "old" and r["step"] == "listening", PAGE_TIMEOUT)
    elements = wait_for_setup_page(app, shown(server.origin))

    field = field_of(elements)
    assert field is not None
    replace_text(app.main_window, field, second.origin)
    press(app.main_window, "Return")

    first = second.wait_for_request(lambda r: r.method == "GET", PAGE_TIMEOUT)
    assert first.path == "/"
    assert desktop.server_file_bytes() == server_file_for(second.origin).encode()
    assert problems({"sign-in": resolved(None)},
                    {"sign-in": second.wait_for_report(lambda r: r.get("context") == "new",
                                                       PAGE_TIMEOUT)["answer"]}) == []

    # Back on the old server's page: it holds no command and cannot listen.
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
    press(app.main_window, "F5")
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
    click(app.main_window, button)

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
    click(app.main_window, button)

    back = server.wait_for_report(lambda r: r.get("context") == "back", PAGE_TIMEOUT)
    assert back["loaded"] == server.url("/")
    assert wait_for_address(app.pid, server.origin, PAGE_TIMEOUT) == server.url("/")
    assert desktop.server_file_bytes() == stored


# -- the failure page ----------------------------------------------------------------------


class StoppedServer:
    """A stand-in server's port with nothing listening on it, until `revive` starts a new
    stand-in server there."""

    def __init__(self) -> None:
        first = StandInServer().start()
        self.port = first.port
        first.stop()
        self.origin = f"http://127.0.0.1:{self.port}"
        self.revived: list[StandInServer] = []

    def revive(self) -> StandInServer:
        revived = StandInServer(self.port).start()
        self.revived.append(revived)
        return revived


@pytest.fixture
def stopped_server() -> Iterator[StoppedServer]:
    stopped = StoppedServer()
    yield stopped
    for revived in stopped.revived:
        revived.stop()


def wait_for_failure_page(app: KrtProcess, language: str) -> list[Element]:
    # The language comes first; what failed follows in the rest of the query.
    wait_for_address(app.pid, f"{FAILURE_PAGE}?lang={language}&", PAGE_TIMEOUT)
    retry, choose = FAILURE_BUTTONS[language]
    return wait_for_elements(
        app.pid,
        lambda elements: buttons_of(elements) == [retry, choose],
        PAGE_TIMEOUT,
        f"the failure page's buttons {retry!r} and {choose!r}",
    )


@pytest.mark.parametrize("language", ["de", "en"])
def test_retry_on_the_failure_page_loads_the_server_once_it_is_back(
    launch_krt: Launch, desktop: DesktopEnv, stopped_server: StoppedServer, language: str
) -> None:
    desktop.extra_variables.update(LOCALES[language])
    origin = stopped_server.origin
    desktop.write_server_file(server_file_for(origin))

    app = launch_krt()

    elements = wait_for_failure_page(app, language)
    keep_picture(app, desktop, f"failure-page-{language}.png")
    revived = stopped_server.revive()
    revived.add_page("/", reporting_page("revived", revived.url("/report")))
    retry = named(elements, "push button", FAILURE_BUTTONS[language][0])
    assert retry is not None
    click(app.main_window, retry)

    loaded = revived.wait_for_report(lambda r: r.get("context") == "revived", PAGE_TIMEOUT)
    assert loaded["loaded"] == origin + "/"
    assert wait_for_address(app.pid, origin, PAGE_TIMEOUT) == origin + "/"


def test_choose_another_server_on_the_failure_page_leads_to_the_setup_page(
    launch_krt: Launch, desktop: DesktopEnv, stopped_server: StoppedServer
) -> None:
    origin = stopped_server.origin
    desktop.write_server_file(server_file_for(origin))
    app = launch_krt()
    elements = wait_for_failure_page(app, "en")

    choose = named(elements, "push button", FAILURE_BUTTONS["en"][1])
    assert choose is not None
    click(app.main_window, choose)

    # The setup page knows the stored server, and Cancel goes back to it once it answers.
    elements = wait_for_setup_page(app, shown(origin))
    revived = stopped_server.revive()
    revived.add_page("/", reporting_page("revived", revived.url("/report")))
    cancel = named(elements, "push button", TEXTS["en"]["cancel"])
    assert cancel is not None
    click(app.main_window, cancel)
    loaded = revived.wait_for_report(lambda r: r.get("context") == "revived", PAGE_TIMEOUT)
    assert loaded["loaded"] == origin + "/"
    assert desktop.server_file_bytes() == server_file_for(origin).encode()


class EmptyErrorServer:
    """Answers every request with an empty 502, as a proxy that refuses a tunnel does."""

    def __init__(self) -> None:
        self._listener = socket.create_server(("127.0.0.1", 0))
        self.origin = f"http://127.0.0.1:{self._listener.getsockname()[1]}"
        self.requests = 0
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self) -> None:
        while True:
            try:
                connection, _ = self._listener.accept()
            except OSError:
                return
            with connection:
                connection.recv(65536)
                self.requests += 1
                connection.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n"
                                   b"Connection: close\r\n\r\n")

    def close(self) -> None:
        self._listener.close()


@pytest.mark.parametrize("through_proxy", [False, True], ids=["server", "proxy"])
def test_an_empty_error_answer_gives_the_failure_page_and_no_download(
    launch_krt: Launch, desktop: DesktopEnv, through_proxy: bool
) -> None:
    downloads = desktop.home / "Downloads"
    downloads.mkdir()
    (desktop.config_home / "user-dirs.dirs").write_text('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
    answering = EmptyErrorServer()
    try:
        if through_proxy:
            # The proxy refuses the tunnel to the HTTPS server: the engine gets a 502 of no
            # type, which it would otherwise save as a download.
            desktop.extra_variables["https_proxy"] = answering.origin
            desktop.write_server_file(server_file_for("https://krt.example.org"))
        else:
            desktop.write_server_file(server_file_for(answering.origin))
        app = launch_krt()
        wait_for_failure_page(app, "en")
        assert answering.requests >= 1
        assert list(downloads.iterdir()) == []
    finally:
        answering.close()


# -- the field and the default button, reached through the failure page -------------------


def through_the_failure_page(app: KrtProcess, field_text: str) -> list[Element]:
    """From the failure page on to the setup page, as a user whose server is unreachable."""
    elements = wait_for_failure_page(app, "en")
    choose = named(elements, "push button", FAILURE_BUTTONS["en"][1])
    assert choose is not None
    click(app.main_window, choose)
    return wait_for_setup_page(app, field_text)


class ClosingProxy:
    """An HTTPS proxy for the web view that closes every connection after reading the
    request: HTTPS servers are out of reach from the tests, and this way their pages fail at
    once (a proxy that answered the tunnel request with an error would leave an empty
    window instead). It records the request lines it read."""

    def __init__(self) -> None:
        self._listener = socket.create_server(("127.0.0.1", 0))
        self.origin = f"http://127.0.0.1:{self._listener.getsockname()[1]}"
        self._lock = threading.Lock()
        self._requests: list[str] = []
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self) -> None:
        while True:
            try:
                connection, _ = self._listener.accept()
            except OSError:
                return
            with connection:
                connection.settimeout(10)
                try:
                    head = connection.recv(65536)
                except OSError:
                    head = b""
            with self._lock:
                self._requests.append(head.split(b"\r\n", 1)[0].decode("latin-1"))

    @property
    def requests(self) -> list[str]:
        with self._lock:
            return list(self._requests)

    def stop(self) -> None:
        # Closing alone does not wake an accept() waiting in the other thread; shutting the
        # listener down does.
        try:
            self._listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._listener.close()
        self._thread.join(10)


@pytest.fixture
def https_proxy(desktop: DesktopEnv) -> Iterator[ClosingProxy]:
    proxy = ClosingProxy()
    desktop.extra_variables["https_proxy"] = proxy.origin
    yield proxy
    proxy.stop()


def default_host(default_server: str) -> str:
    return default_server.removeprefix("https://").rstrip("/")


@pytest.mark.parametrize(
    "stored, field",
    [
        ("https://example.com:8443", "example.com:8443"),
        ("https://example.com", "example.com"),
        ("http://localhost:{port}", "http://localhost:{port}"),
        ("http://[::1]:{port}", "http://[::1]:{port}"),
    ],
    ids=["https-with-port", "https", "http-localhost", "http-ipv6-loopback"],
)
def test_the_field_shows_the_stored_server_as_it_would_be_typed(
    launch_krt: Launch, desktop: DesktopEnv, https_proxy: ClosingProxy,
    stopped_server: StoppedServer, default_server: str, stored: str, field: str,
) -> None:
    origin = stored.format(port=stopped_server.port)
    desktop.write_server_file(server_file_for(origin))
    app = launch_krt()

    elements = through_the_failure_page(app, field.format(port=stopped_server.port))

    # Not on the default server, the default button is there whatever the field holds.
    button = named(elements, "push button", TEXTS["en"]["useDefault"])
    assert button is not None and button.enabled
    text_field = field_of(elements)
    assert text_field is not None
    replace_text(app.main_window, text_field, default_host(default_server))
    wait_for_elements(
        app.pid,
        lambda now: (field_of(now) or text_field).text == default_host(default_server)
        and all(e.enabled for e in with_role(now, "push button")),
        PAGE_TIMEOUT,
        "the typed default host with every button enabled",
    )


def test_on_the_default_server_the_default_button_only_refills_the_field(
    launch_krt: Launch, desktop: DesktopEnv, https_proxy: ClosingProxy, default_server: str
) -> None:
    app = launch_krt()
    host = default_host(default_server)

    elements = through_the_failure_page(app, host)
    requests_before = len(https_proxy.requests)

    def default_button(now: list[Element]) -> Element | None:
        return named(now, "push button", TEXTS["en"]["useDefault"])

    button = default_button(elements)
    assert button is not None and not button.enabled
    text_field = field_of(elements)
    assert text_field is not None
    replace_text(app.main_window, text_field, "other.example")
    elements = wait_for_elements(
        app.pid,
        lambda now: (field_of(now) or text_field).text == "other.example"
        and (default_button(now) or button).enabled,
        PAGE_TIMEOUT,
        "the default button enabled by typing another address",
    )
    click(app.main_window, default_button(elements) or button)

    # The field has the default server back and the button is disabled again; the program
    # was not asked for anything, so the window stays and the default server is not loaded.
    wait_for_elements(
        app.pid,
        lambda now: (field_of(now) or text_field).text == host
        and not (default_button(now) or button).enabled,
        PAGE_TIMEOUT,
        "the default host back in the field and the default button disabled",
    )
    assert wait_for_address(app.pid, SETUP_PAGE, PAGE_TIMEOUT) == SETUP_PAGE
    assert len(https_proxy.requests) == requests_before
    assert desktop.server_file_bytes() is None


@pytest.mark.parametrize("language", ["de", "en"])
def test_connect_says_it_failed_when_the_choice_cannot_be_stored(
    launch_krt: Launch, desktop: DesktopEnv, https_proxy: ClosingProxy, default_server: str,
    language: str,
) -> None:
    # A file where the program's configuration directory belongs: nothing can be stored
    # there, whoever runs the test.
    desktop.app_config_dir.write_text("not a directory")
    desktop.extra_variables.update(LOCALES[language])
    app = launch_krt()
    elements = wait_for_failure_page(app, language)
    click(app.main_window, named(elements, "push button", FAILURE_BUTTONS[language][1]))
    elements = wait_for_setup_page(app, default_host(default_server), language)

    text_field = field_of(elements)
    assert text_field is not None
    replace_text(app.main_window, text_field, "https://other.example")
    press(app.main_window, "Return")

    wait_for_elements(
        app.pid,
        lambda now: error_texts(now, language) == [TEXTS[language]["failed"]],
        PAGE_TIMEOUT,
        f"the text {TEXTS[language]['failed']!r}",
    )
    assert wait_for_address(app.pid, SETUP_PAGE, PAGE_TIMEOUT) == SETUP_PAGE
    assert desktop.app_config_dir.read_text() == "not a directory"


# -- the colour scheme ---------------------------------------------------------------------

# Reports the page's colour-scheme preference when it loads and at every change.
SCHEME_SCRIPT = """
const query = matchMedia("(prefers-color-scheme: dark)");
let sequence = 0;
const tell = () => krtTest.report({context: "scheme", sequence: sequence++, dark: query.matches});
query.addEventListener("change", tell);
tell();
"""


def test_pages_follow_the_desktop_color_scheme_live(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer
) -> None:
    server.add_page("/", page("KRT test colour scheme", SCHEME_SCRIPT, server.url("/report")))
    last = [-1]

    def wait_for_scheme(dark: bool) -> None:
        def matches(report: object) -> bool:
            return (
                isinstance(report, dict)
                and report.get("context") == "scheme"
                and report["sequence"] > last[0]
                and report["dark"] is dark
            )

        found = server.wait_for_report(matches, PAGE_TIMEOUT)
        last[0] = found["sequence"]

    with FakePortal(color_scheme=1) as portal:
        launch_krt(server)
        wait_for_scheme(dark=True)

        portal.set_color_scheme(0)
        wait_for_scheme(dark=False)

        portal.set_color_scheme(1)
        wait_for_scheme(dark=True)


def test_without_a_portal_pages_are_light(
    launch_krt: Launch, server: StandInServer
) -> None:
    server.add_page("/", page("KRT test colour scheme", SCHEME_SCRIPT, server.url("/report")))
    launch_krt(server)
    first = server.wait_for_report(lambda r: r.get("context") == "scheme", PAGE_TIMEOUT)
    assert first["dark"] is False


@pytest.mark.parametrize(
    "color_scheme, background",
    [(1, DARK_BACKGROUND), (0, LIGHT_BACKGROUND), (2, LIGHT_BACKGROUND)],
    ids=["prefer-dark", "no-preference", "prefer-light"],
)
def test_the_setup_page_follows_the_desktop_color_scheme(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer, color_scheme: int,
    background: str,
) -> None:
    with FakePortal(color_scheme):
        app, _ = open_setup_page(launch_krt, server)
        keep_picture(app, desktop, f"setup-page-color-scheme-{color_scheme}.png", background)


def test_the_programs_own_pages_follow_the_desktops_text_size(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer
) -> None:
    app, elements = open_setup_page(launch_krt, server)
    field = field_of(elements)
    assert field is not None
    normal = field.height
    app.close()

    # The desktop's text at 150 %.
    desktop.extra_variables["GDK_DPI_SCALE"] = "1.5"
    app = launch_krt(server)
    larger = field_of(wait_for_setup_page(app, shown(server.origin)))
    assert larger is not None
    assert abs(larger.height / normal - 1.5) < 0.1, (normal, larger.height)
