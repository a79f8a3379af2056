"""The failure page, shown while the stored server cannot be reached, worked as a user works
it: Retry loads the server once it is back, "Choose another server" leads to the setup page,
and an empty error answer gives the failure page and no download."""

from __future__ import annotations

from typing import Callable

import pytest

from accessibility import named, wait_for_shown_page
from conftest import PAGE_TIMEOUT, server_file_for
from desktop_env import DesktopEnv
from desktop_input import click_element
from krt_process import KrtProcess
from pages import reporting_page
from polling import wait_until
from program_pages import (FAILURE_BUTTONS, LOCALES, TEXTS, field_text_for, keep_picture,
                           wait_for_failure_page, wait_for_setup_page)
from servers import EmptyErrorServer, StoppedServer

Launch = Callable[..., KrtProcess]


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
    click_element(app.main_window, retry)

    loaded = revived.wait_for_report(lambda r: r.get("context") == "revived", PAGE_TIMEOUT)
    assert loaded["loaded"] == origin + "/"
    assert wait_for_shown_page(app.pid, origin, PAGE_TIMEOUT).uri == origin + "/"


def test_choose_another_server_on_the_failure_page_leads_to_the_setup_page(
    launch_krt: Launch, desktop: DesktopEnv, stopped_server: StoppedServer
) -> None:
    origin = stopped_server.origin
    desktop.write_server_file(server_file_for(origin))
    app = launch_krt()
    elements = wait_for_failure_page(app, "en")

    choose = named(elements, "push button", FAILURE_BUTTONS["en"][1])
    assert choose is not None
    click_element(app.main_window, choose)

    # The setup page knows the stored server, and Cancel goes back to it once it answers.
    elements = wait_for_setup_page(app, field_text_for(origin))
    revived = stopped_server.revive()
    revived.add_page("/", reporting_page("revived", revived.url("/report")))
    cancel = named(elements, "push button", TEXTS["en"]["cancel"])
    assert cancel is not None
    click_element(app.main_window, cancel)
    loaded = revived.wait_for_report(lambda r: r.get("context") == "revived", PAGE_TIMEOUT)
    assert loaded["loaded"] == origin + "/"
    assert desktop.server_file_bytes() == server_file_for(origin).encode()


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
        elements = wait_for_failure_page(app, "en")
        assert answering.requests >= 1
        assert list(downloads.iterdir()) == []
        if not through_proxy:
            # The server's next answer is a download: once it is saved, a download of the
            # empty answer would have come before it.
            answering.attach("sentinel.txt", b"sentinel")
            retry = named(elements, "push button", FAILURE_BUTTONS["en"][0])
            assert retry is not None
            click_element(app.main_window, retry)
            wait_until(lambda: (downloads / "sentinel.txt").exists()
                       and (downloads / "sentinel.txt").read_bytes() == b"sentinel",
                       PAGE_TIMEOUT, "the sentinel download to be saved")
            assert sorted(p.name for p in downloads.iterdir()) == ["sentinel.txt"]
    finally:
        answering.stop()
