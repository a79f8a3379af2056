"""The setup page reached through the failure page, as a user whose server cannot be reached
reaches it, with every HTTPS server out of reach: the address field shows the stored server
as it would be typed, the default button is there only off the default server, and Connect
says it failed when the choice cannot be stored."""

from __future__ import annotations

from typing import Callable

import pytest

from accessibility import Element, named, wait_for_elements, wait_for_shown_page, with_role
from conftest import PAGE_TIMEOUT, server_file_for
from desktop_env import DesktopEnv
from desktop_input import click_element, press_keys, replace_text
from krt_process import KrtProcess
from program_pages import (FAILURE_BUTTONS, LOCALES, SETUP_PAGE, TEXTS, default_host,
                           error_texts, field_of, through_the_failure_page,
                           wait_for_failure_page, wait_for_setup_page)
from servers import ClosingProxy, StoppedServer

Launch = Callable[..., KrtProcess]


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
    click_element(app.main_window, default_button(elements) or button)

    # The field has the default server back and the button is disabled again; the program
    # was not asked for anything, so the window stays and the default server is not loaded.
    wait_for_elements(
        app.pid,
        lambda now: (field_of(now) or text_field).text == host
        and not (default_button(now) or button).enabled,
        PAGE_TIMEOUT,
        "the default host back in the field and the default button disabled",
    )
    assert wait_for_shown_page(app.pid, SETUP_PAGE, PAGE_TIMEOUT).uri == SETUP_PAGE + "en"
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
    click_element(app.main_window, named(elements, "push button", FAILURE_BUTTONS[language][1]))
    elements = wait_for_setup_page(app, default_host(default_server), language)

    text_field = field_of(elements)
    assert text_field is not None
    replace_text(app.main_window, text_field, "https://other.example")
    press_keys(app.main_window, "Return")

    wait_for_elements(
        app.pid,
        lambda now: error_texts(now, language) == [TEXTS[language]["failed"]],
        PAGE_TIMEOUT,
        f"the text {TEXTS[language]['failed']!r}",
    )
    assert wait_for_shown_page(app.pid, SETUP_PAGE, PAGE_TIMEOUT).uri == SETUP_PAGE + language
    assert desktop.app_config_dir.read_text() == "not a directory"
