"""What the window shows when the server answers with an error, when a page cannot be
loaded, and when the web process ends: the server's own pages are shown whatever their
status and framing; the failure page appears only where nothing can be shown, tells a
failed page of another site from the KRT server, loads the page again when the desktop
reports the network back, and stops restarting a web process that keeps ending."""

from __future__ import annotations

import os
import signal
import time
from pathlib import Path
from typing import Callable

import pytest

from accessibility import (Element, find_text, named, page_elements, texts_of, wait_for_elements,
                           wait_for_shown_page, wait_for_text)
from conftest import PAGE_TIMEOUT, server_file_for
from desktop_env import DesktopEnv
from desktop_input import click_element, click_widget, press_keys
from fake_network_portal import FakeNetworkPortal
from krt_process import KrtProcess, helper_processes_of
from pages import page, probe, reporting_page
from polling import wait_until
from program_pages import FAILURE_BUTTONS, FAILURE_TEXTS, buttons_of, failure_query
from servers import StoppedServer, UpdateServer
from stand_in_server import StandInServer

Launch = Callable[..., KrtProcess]

def wait_for_title(app: KrtProcess, title: str, buttons: list[str]) -> list[Element]:
    return wait_for_elements(
        app.pid,
        lambda elements: title in texts_of(elements, "heading") and buttons_of(elements) == buttons,
        PAGE_TIMEOUT,
        f"the failure page titled {title!r} with the buttons {buttons!r}",
    )


# -- the server's own error pages --------------------------------------------------------


@pytest.mark.parametrize("framing", ["length", "chunked", "close"])
@pytest.mark.parametrize("status", [404, 503])
def test_the_servers_own_error_page_is_shown_with_its_script_running(
    launch_krt: Launch, server: StandInServer, status: int, framing: str
) -> None:
    body = page(f"KRT {status}", probe("error_page", {"status": status}), server.url("/report"),
                body=f"<h1>The server says {status}</h1>")
    server.add_page("/", body, status=status, framing=framing)

    app = launch_krt(server)

    report = server.wait_for_report(lambda r: r.get("context") == "error page", PAGE_TIMEOUT)
    assert report == {"context": "error page", "status": status, "shown": server.origin + "/",
                      "heading": f"The server says {status}"}
    assert wait_for_shown_page(app.pid, server.origin, PAGE_TIMEOUT).uri == server.origin + "/"


def peak_resident_mib(pid: int) -> float:
    """The most memory the process has held resident, in MiB."""
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1]) / 1024
    raise AssertionError(f"no VmHWM for process {pid}")


def test_a_huge_error_page_of_another_site_is_not_copied_into_the_program(
    launch_krt: Launch, server: StandInServer, make_stand_in
) -> None:
    # 50 MB of no announced length, as a hostile site could send; a comment costs the page
    # little to show, and the script after it tells when all of it arrived.
    other = make_stand_in()
    filler = "<!--" + "x" * (50 << 20) + "-->"
    script = 'krtTest.report({context: "huge", navigation: performance.getEntriesByType("navigation")[0].type});'
    other.add_page("/huge", page("Lost", script, other.url("/report"), body="<h1>Not here</h1>" + filler),
                   status=404, framing="close")
    huge = other.origin.replace("127.0.0.1", "localhost") + "/huge"
    server.add_page("/", reporting_page("home", server.url("/report"), go_to=huge))
    app = launch_krt(server)
    server.wait_for_report(lambda r: r.get("context") == "home", PAGE_TIMEOUT)
    before = peak_resident_mib(app.pid)
    other.wait_for_report(lambda r: r.get("context") == "huge", PAGE_TIMEOUT)

    # Whatever the program asked of the page once it had loaded is answered before a reload
    # that the keyboard asks for later; so once the reloaded page reports, it all arrived.
    assert app.main_window is not None
    press_keys(app.main_window, "F5")
    other.wait_for_report(lambda r: r.get("context") == "huge" and r["navigation"] == "reload", PAGE_TIMEOUT)

    # Shown as the site sent it, and the program never held its body.
    assert "Not here" in texts_of(page_elements(app.pid) or [], "heading")
    assert peak_resident_mib(app.pid) - before < 40


# -- the failure page where nothing can be shown -----------------------------------------


@pytest.mark.parametrize(
    "content_type, framing",
    [("text/html; charset=utf-8", "length"), ("text/html; charset=utf-8", "chunked"),
     (None, "chunked"), (None, "close")],
    ids=["html-length-0", "html-chunked", "no-type-chunked", "no-type-close"],
)
def test_an_empty_error_answer_gives_the_failure_page(
    launch_krt: Launch, server: StandInServer, content_type: str | None, framing: str
) -> None:
    server.add_page("/", b"", content_type, status=502, framing=framing)

    app = launch_krt(server)

    query = failure_query(app)
    assert query == {"lang": "en", "about": "server", "kind": "nothing-to-show",
                     "page": server.origin + "/"}
    wait_for_title(app, FAILURE_TEXTS["en"]["server"], list(FAILURE_BUTTONS["en"]))


def test_a_refused_connection_gives_the_failure_page(
    launch_krt: Launch, desktop: DesktopEnv, stopped_server: StoppedServer
) -> None:
    desktop.write_server_file(server_file_for(stopped_server.origin))

    app = launch_krt()

    query = failure_query(app)
    assert query == {"lang": "en", "about": "server", "kind": "not-loaded",
                     "page": stopped_server.origin + "/"}
    wait_for_title(app, FAILURE_TEXTS["en"]["server"], list(FAILURE_BUTTONS["en"]))


def test_the_failure_page_follows_the_desktops_text_size(
    launch_krt: Launch, desktop: DesktopEnv, stopped_server: StoppedServer
) -> None:
    desktop.write_server_file(server_file_for(stopped_server.origin))
    heights = []
    for scale in ("1", "1.5"):
        desktop.extra_variables["GDK_DPI_SCALE"] = scale
        app = launch_krt()
        elements = wait_for_title(app, FAILURE_TEXTS["en"]["server"], list(FAILURE_BUTTONS["en"]))
        heights.append(next(e.height for e in elements if e.role == "heading"))
        ended = app.close()
        assert ended.status == 0
    assert abs(heights[1] / heights[0] - 1.5) < 0.1, heights


def test_a_certificate_the_web_view_does_not_trust_gives_the_failure_page(
    launch_krt: Launch, desktop: DesktopEnv, update_server: UpdateServer
) -> None:
    # The test server's certificate authority is not in the system's store, which is the
    # only one the web view trusts.
    desktop.write_server_file(server_file_for(update_server.origin))
    update_server.set_routes({"/": {"status": 200, "body": "<!doctype html><p>not for you",
                                    "headers": {"Content-Type": "text/html"}}})

    app = launch_krt()

    query = failure_query(app)
    assert query == {"lang": "en", "about": "server", "kind": "not-loaded",
                     "page": update_server.origin + "/", "certificate": "unknown-issuer"}
    retry, choose = FAILURE_BUTTONS["en"]
    trust = f"Trust this certificate for 127.0.0.1:{update_server.port}"
    wait_for_title(app, "The server's certificate is not trusted", [retry, trust, choose])


@pytest.mark.parametrize("language", ["de", "en"])
def test_a_page_of_another_site_that_fails_is_not_called_krt_and_leads_back(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer,
    stopped_server: StoppedServer, language: str,
) -> None:
    desktop.extra_variables["LANG"] = {"de": "de_DE.UTF-8", "en": "en_US.UTF-8"}[language]
    other = stopped_server.origin.replace("127.0.0.1", "localhost") + "/elsewhere"
    server.add_page("/", reporting_page("home", server.url("/report"), go_to=other))

    app = launch_krt(server)

    query = failure_query(app, language)
    assert (query["about"], query["kind"], query["page"]) == ("site", "not-loaded", other)
    retry, _ = FAILURE_BUTTONS[language]
    elements = wait_for_title(app, FAILURE_TEXTS[language]["site"], [retry, FAILURE_TEXTS[language]["back"]])
    # The server's page loads again, and does not send the window away a second time.
    server.add_page("/", reporting_page("home again", server.url("/report")))
    back = named(elements, "push button", FAILURE_TEXTS[language]["back"])
    assert back is not None
    click_element(app.main_window, back)
    server.wait_for_report(lambda r: r.get("context") == "home again", PAGE_TIMEOUT)


# -- the network comes back ---------------------------------------------------------------


def test_the_failed_page_loads_again_when_the_desktop_reports_the_network_back(
    launch_krt: Launch, desktop: DesktopEnv, stopped_server: StoppedServer
) -> None:
    # GIO's own portal network monitor, talking to a stand-in portal on the test's bus.
    desktop.extra_variables.update({"GIO_USE_NETWORK_MONITOR": "portal", "GTK_USE_PORTAL": "1"})
    desktop.write_server_file(server_file_for(stopped_server.origin))
    with FakeNetworkPortal(available=False) as portal:
        app = launch_krt()
        failure_query(app)
        wait_for_title(app, FAILURE_TEXTS["en"]["server"], list(FAILURE_BUTTONS["en"]))
        revived = stopped_server.revive()
        revived.add_page("/", reporting_page("back online", revived.url("/report")))
        # Nothing asks the server again before the desktop says the network is back.
        wait_until(lambda: portal.status_requests() > 0, PAGE_TIMEOUT, "the program to ask the portal")
        assert revived.requests == []

        portal.set_available(True)

        loaded = revived.wait_for_report(lambda r: r.get("context") == "back online", PAGE_TIMEOUT)
        assert loaded["loaded"] == stopped_server.origin + "/"


# -- the web process ends -----------------------------------------------------------------


def web_processes_of(pid: int) -> list[int]:
    return helper_processes_of(pid, "WebKitWebProces")


def end_web_processes(pid: int) -> None:
    processes = wait_until(lambda: web_processes_of(pid), PAGE_TIMEOUT, "a web process")
    for process in processes:
        os.kill(process, signal.SIGKILL)
    wait_until(lambda: not set(processes) & set(web_processes_of(pid)), PAGE_TIMEOUT,
               "the killed web processes to go")


# The window's own panel when not even the failure page can be shown.
PANEL = {
    "de": ("KRT kann keine Seiten anzeigen", "wurde immer wieder beendet (abgestürzt)",
           "Erneut versuchen"),
    "en": ("KRT cannot show pages", "ended again and again (it crashed)", "Retry"),
}


@pytest.mark.parametrize("language", ["de", "en"])
def test_a_web_process_that_keeps_ending_is_not_restarted_forever(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer, language: str
) -> None:
    desktop.extra_variables["LANG"] = {"de": "de_DE.UTF-8", "en": "en_US.UTF-8"}[language]
    server.add_page("/", reporting_page("home", server.url("/report")))
    app = launch_krt(server)
    server.wait_for_report(lambda r: r.get("context") == "home", PAGE_TIMEOUT)

    end_web_processes(app.pid)
    query = failure_query(app, language)
    assert (query["kind"], query["reason"], query["page"]) == ("ended", "crashed", server.origin + "/")
    wait_for_title(app, FAILURE_TEXTS[language]["ended"], list(FAILURE_BUTTONS[language]))

    end_web_processes(app.pid)
    wait_for_title(app, FAILURE_TEXTS[language]["ended"], list(FAILURE_BUTTONS[language]))

    # The third end within a short time: the failure page says why, once.
    end_web_processes(app.pid)
    query = failure_query(app, language)
    assert (query["kind"], query["reason"], query["page"]) == ("keeps-ending", "crashed", server.origin + "/")
    wait_for_title(app, FAILURE_TEXTS[language]["keeps-ending"], list(FAILURE_BUTTONS[language]))

    # The failure page's own process ends too, as where no web process can start at all:
    # nothing is loaded by itself any more, and the window says why without a page.
    end_web_processes(app.pid)
    title, lead, retry = PANEL[language]
    wait_for_text(app.pid, title, PAGE_TIMEOUT)
    wait_for_text(app.pid, lead, PAGE_TIMEOUT)
    time.sleep(5)
    assert web_processes_of(app.pid) == []
    assert app.running()

    # Retry starts afresh: the page that failed is shown, and the panel gives way.
    seen = len(server.reports)
    click_widget(app.pid, retry, PAGE_TIMEOUT)
    wait_until(lambda: any(r.get("context") == "home" for r in server.reports[seen:]),
               PAGE_TIMEOUT, "the server's page to be shown again")
    wait_until(lambda: find_text(app.pid, lead) is None, PAGE_TIMEOUT, "the panel to go")
    assert find_text(app.pid, title) is None
