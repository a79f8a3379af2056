"""The program's own pages as a user meets them: the server setup page (krt://app/index.html)
and the failure page (krt://app/failure.html), their texts in each language, and the waits for
them, read through the accessibility bus. Also the colour a page is painted in, and a
screenshot of the window beside the test's files for a person to look at."""

from __future__ import annotations

import subprocess
from typing import Callable
from urllib.parse import parse_qs, urlsplit

from accessibility import Element, named, wait_for_elements, wait_for_shown_page, with_role
from conftest import PAGE_TIMEOUT
from desktop_env import DesktopEnv
from desktop_input import click_element
from krt_process import KrtProcess
from pages import choose_server_page
from polling import wait_until
from stand_in_server import StandInServer

Launch = Callable[..., KrtProcess]

# The setup page, in the program's language: its language code follows.
SETUP_PAGE = "krt://app/index.html?lang="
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

# The failure page's texts: its buttons, its titles by what failed ("server", "site", "ended",
# "keeps-ending"), and what it says about a refused certificate.
FAILURE_TEXTS = {
    "de": {
        "retry": "Erneut versuchen",
        "choose": "Anderen Server wählen",
        "back": "Zurück zu KRT",
        "server": "KRT ist nicht erreichbar",
        "site": "Diese Seite konnte nicht geladen werden",
        "ended": "Die Seite wurde unerwartet beendet",
        "keeps-ending": "KRT kann keine Seiten anzeigen",
        "unknown-issuer": "Dem Zertifikat des Servers wird nicht vertraut",
        "changed": "Das Zertifikat des Servers hat sich geändert",
        "wrong-host": "Das Zertifikat gilt für eine andere Adresse",
        "expired": "Das Zertifikat ist abgelaufen",
        "not-private": "Die Verbindung ist nicht privat",
        "site certificate": "Dem Zertifikat dieser Seite wird nicht vertraut",
        "certificate": "Zertifikat",
        "trust": "Diesem Zertifikat für {server} vertrauen",
        "question": "Dem Zertifikat von {server} vertrauen?",
        "trust button": "Vertrauen",
        "trusted fingerprint": "Fingerabdruck des vertrauten Zertifikats",
    },
    "en": {
        "retry": "Retry",
        "choose": "Choose another server",
        "back": "Back to KRT",
        "server": "KRT cannot be reached",
        "site": "This page could not be loaded",
        "ended": "The page stopped unexpectedly",
        "keeps-ending": "KRT cannot show pages",
        "unknown-issuer": "The server's certificate is not trusted",
        "changed": "The server's certificate has changed",
        "wrong-host": "The certificate is for another address",
        "expired": "The certificate has expired",
        "not-private": "Your connection is not private",
        "site certificate": "This site's certificate is not trusted",
        "certificate": "Certificate",
        "trust": "Trust this certificate for {server}",
        "question": "Trust the certificate of {server}?",
        "trust button": "Trust",
        "trusted fingerprint": "Fingerprint of the trusted certificate",
    },
}

# The buttons of the failure page about the chosen server: Retry, Choose another server.
FAILURE_BUTTONS = {language: (texts["retry"], texts["choose"])
                   for language, texts in FAILURE_TEXTS.items()}

LOCALES = {"de": {"LANG": "de_DE.UTF-8"}, "en": {"LANG": "en_US.UTF-8"}}


def field_text_for(origin: str) -> str:
    """What the address field shows for a stored origin: the host alone for https."""
    return origin.removeprefix("https://") if origin.startswith("https://") else origin


def buttons_of(elements: list[Element]) -> list[str]:
    return [e.name for e in with_role(elements, "push button")]


def field_of(elements: list[Element]) -> Element | None:
    fields = with_role(elements, "entry")
    return fields[0] if len(fields) == 1 else None


def wait_for_setup_page(app: KrtProcess, field_text: str, language: str = "en") -> list[Element]:
    """Wait until the setup page has its texts and has filled its field from server_info."""
    wait_for_shown_page(app.pid, SETUP_PAGE + language, PAGE_TIMEOUT)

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
    return app, wait_for_setup_page(app, field_text_for(server.origin), language)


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


def failure_query(app: KrtProcess, language: str = "en") -> dict[str, str]:
    """Wait for the failure page in `language` and return its query."""
    address = wait_for_shown_page(app.pid, f"{FAILURE_PAGE}?lang={language}&", PAGE_TIMEOUT).uri
    return {name: values[0] for name, values in parse_qs(urlsplit(address).query).items()}


def wait_for_failure_page(app: KrtProcess, language: str) -> list[Element]:
    # The language comes first; what failed follows in the rest of the query.
    wait_for_shown_page(app.pid, f"{FAILURE_PAGE}?lang={language}&", PAGE_TIMEOUT)
    retry, choose = FAILURE_BUTTONS[language]
    return wait_for_elements(
        app.pid,
        lambda elements: buttons_of(elements) == [retry, choose],
        PAGE_TIMEOUT,
        f"the failure page's buttons {retry!r} and {choose!r}",
    )


def through_the_failure_page(app: KrtProcess, field_text: str) -> list[Element]:
    """From the failure page on to the setup page, as a user whose server is unreachable."""
    elements = wait_for_failure_page(app, "en")
    choose = named(elements, "push button", FAILURE_BUTTONS["en"][1])
    assert choose is not None
    click_element(app.main_window, choose)
    return wait_for_setup_page(app, field_text)


def default_host(default_server: str) -> str:
    return default_server.removeprefix("https://").rstrip("/")
