"""A reader's day in the real program: it opens where the reader left off, it offers the
documents kept on this computer when the server is away (and on Ctrl+Shift+O), and the page's
own address is at hand in the context menu."""

from __future__ import annotations

import json
import re
import subprocess
import time
from pathlib import Path
from typing import Callable

import pytest

from accessibility import Atspi, Element, wait_for_elements, wait_for_shown_page, with_role
from cached_documents import cache_document, documents_dir
from conftest import PAGE_TIMEOUT, server_file_for
from desktop_env import DesktopEnv
from desktop_input import (click_element, click_widget, give_input, press_keys, replace_text,
                           right_click_in_window)
from krt_process import KrtProcess
from pages import choose_server_page, page, reporting_page
from polling import wait_until
from program_pages import FAILURE_PAGE, LOCALES, field_of, field_text_for, wait_for_setup_page
from servers import StoppedServer
from stand_in_server import StandInServer
from test_documents import associate_with_recording_opener, hand_over_page, headers, opened_paths
from test_reader_window import open_menu

Launch = Callable[..., KrtProcess]

RECENT_PAGE = "krt://app/recent.html"


def remembered(desktop: DesktopEnv) -> dict[str, str]:
    """The last pages the settings file holds, by server origin."""
    path = desktop.app_config_dir / "settings.json"
    try:
        return json.loads(path.read_text()).get("last_page", {})
    except (FileNotFoundError, json.JSONDecodeError):
        return {}


def wait_until_remembered(desktop: DesktopEnv, origin: str, address: str) -> None:
    wait_until(lambda: remembered(desktop).get(origin) == address, PAGE_TIMEOUT,
               lambda: f"the settings file to remember {address} (it holds {remembered(desktop)})")


def start_on(launch_krt: Launch, desktop: DesktopEnv, server: StandInServer) -> KrtProcess:
    """The program on `server`, without waiting for its root: it may start elsewhere."""
    desktop.write_server_file(server_file_for(server.origin))
    return launch_krt()


def page_requests(server: StandInServer, since: int) -> list[str]:
    """The paths of the pages (not the reports) the server was asked for since request
    number `since`."""
    return [r.path for r in server.requests[since:] if r.method == "GET"]


def reports_of(server: StandInServer, context: str) -> list[dict]:
    return [r for r in server.reports if r.get("context") == context]


PUSHING_SCRIPT = """
(async () => {
  await krtTest.report({context: "deep", loaded: location.href});
  history.pushState({}, "", "/library/42/page/7");
  await krtTest.report({context: "pushed", shown: location.href});
})();
"""


# -- back where the reader left off --------------------------------------------------------


def test_the_window_opens_on_the_page_the_reader_left(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer
) -> None:
    report = server.url("/report")
    server.add_page("/", reporting_page("root", report, go_to="/library/42"))
    server.add_page("/library/42", page("KRT deep", PUSHING_SCRIPT, report))
    server.add_page("/library/42/page/7", reporting_page("resumed", report))
    app = launch_krt(server)
    server.wait_for_report(lambda r: r.get("context") == "pushed", PAGE_TIMEOUT)
    # The page's own history change counts, not only the load before it.
    wait_until_remembered(desktop, server.origin, server.url("/library/42/page/7"))
    ended = app.close()
    assert (ended.status, ended.stdout, ended.stderr) == (0, "", "")

    since = len(server.requests)
    start_on(launch_krt, desktop, server)
    server.wait_for_report(lambda r: r.get("context") == "resumed", PAGE_TIMEOUT)
    assert page_requests(server, since)[0] == "/library/42/page/7"
    assert "/" not in page_requests(server, since)


@pytest.mark.parametrize("status", [404, 410])
def test_a_remembered_page_that_is_gone_gives_way_to_the_servers_root_once(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer, status: int
) -> None:
    report = server.url("/report")
    server.add_page("/", reporting_page("root", report))
    # The server's own error page would report if the window showed it.
    server.add_page("/library/gone", reporting_page("gone", report), status=status)
    (desktop.app_config_dir).mkdir(parents=True, exist_ok=True)
    (desktop.app_config_dir / "settings.json").write_text(
        json.dumps({"last_page": {server.origin: server.url("/library/gone")}}))

    app = start_on(launch_krt, desktop, server)
    server.wait_for_report(lambda r: r.get("context") == "root", PAGE_TIMEOUT)
    assert page_requests(server, 0)[:2] == ["/library/gone", "/"]
    wait_until_remembered(desktop, server.origin, server.url("/"))
    assert reports_of(server, "gone") == []

    # Once only: a page of the server that is gone later is the server's to show.
    since = len(server.requests)
    assert app.main_window is not None
    server.add_page("/", reporting_page("root again", report, go_to="/library/gone"))
    press_keys(app.main_window, "F5")
    server.wait_for_report(lambda r: r.get("context") == "gone", PAGE_TIMEOUT)
    assert page_requests(server, since)[:2] == ["/", "/library/gone"]


def test_a_link_to_another_site_leaves_the_servers_last_page_remembered(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer,
    make_stand_in: Callable[[], StandInServer]
) -> None:
    other = make_stand_in()
    report = server.url("/report")
    server.add_page("/", reporting_page("root", report, go_to="/read"))
    server.add_page("/read", reporting_page("read", report, go_to=other.url("/elsewhere")))
    other.add_page("/elsewhere", reporting_page("elsewhere", other.url("/report")))
    app = launch_krt(server)
    other.wait_for_report(lambda r: r.get("context") == "elsewhere", PAGE_TIMEOUT)
    ended = app.close()
    assert ended.status == 0
    assert remembered(desktop) == {server.origin: server.url("/read")}


LONG_ADDRESS_SCRIPT = """
(async () => {
  history.pushState({}, "", "/library/42/page/7");
  await krtTest.report({context: "pushed", shown: location.href});
  history.pushState({}, "", "/library/42/page/8?" + "q".repeat(5000));
  // The program hears of the new address before the call that follows it.
  const answer = await krtTest.invoke("no_such_command", {});
  await krtTest.report({context: "too long", shown: location.href, answer});
})();
"""


def test_an_address_too_long_to_remember_leaves_the_one_before_it(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer
) -> None:
    report = server.url("/report")
    server.add_page("/", reporting_page("root", report, go_to="/library/42"))
    server.add_page("/library/42", page("KRT deep", LONG_ADDRESS_SCRIPT, report))
    app = launch_krt(server)
    reported = server.wait_for_report(lambda r: r.get("context") == "too long", PAGE_TIMEOUT)
    assert reported["answer"]["outcome"] == "rejected"
    ended = app.close()
    assert ended.status == 0
    assert remembered(desktop) == {server.origin: server.url("/library/42/page/7")}


def test_an_abrupt_end_soon_after_a_navigation_still_resumes_there(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer
) -> None:
    report = server.url("/report")
    server.add_page("/", reporting_page("root", report, go_to="/chapter/3"))
    server.add_page("/chapter/3", reporting_page("chapter", report))
    app = launch_krt(server)
    server.wait_for_report(lambda r: r.get("context") == "chapter", PAGE_TIMEOUT)
    # Written while the program runs, not only when it ends.
    wait_until_remembered(desktop, server.origin, server.url("/chapter/3"))
    app.kill_on_purpose()

    since = len(server.requests)
    start_on(launch_krt, desktop, server)
    wait_until(lambda: len(reports_of(server, "chapter")) == 2, PAGE_TIMEOUT,
               "the chapter to load again")
    assert page_requests(server, since)[0] == "/chapter/3"
    assert "/" not in page_requests(server, since)


def test_each_server_keeps_the_page_the_reader_saw_last_there(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer,
    make_stand_in: Callable[[], StandInServer]
) -> None:
    second = make_stand_in()
    report = server.url("/report")
    server.add_page("/", reporting_page("root", report, go_to="/deep"))
    server.add_page("/deep", choose_server_page(report))
    second.add_page("/", reporting_page("second", second.url("/report")))
    app = launch_krt(server)
    wait_until_remembered(desktop, server.origin, server.url("/deep"))
    elements = wait_for_setup_page(app, field_text_for(server.origin))
    field = field_of(elements)
    assert field is not None and app.main_window is not None
    replace_text(app.main_window, field, second.origin)
    press_keys(app.main_window, "Return")
    second.wait_for_report(lambda r: r.get("context") == "second", PAGE_TIMEOUT)
    assert app.close().status == 0
    assert remembered(desktop) == {server.origin: server.url("/deep"),
                                   second.origin: second.url("/")}

    # Back on the first server, the reader is where they were there.
    since = len(server.requests)
    start_on(launch_krt, desktop, server)
    wait_until(lambda: page_requests(server, since), PAGE_TIMEOUT, "the first server's page")
    assert page_requests(server, since)[0] == "/deep"


# -- the shelf -----------------------------------------------------------------------------


def document_buttons(elements: list[Element]) -> list[str]:
    """The names of the shelf's entries, in order: their names start with the file's name
    and go on with its size and when it was opened."""
    return [e.name for e in with_role(elements, "push button") if ", " in e.name]


def wait_for_shelf(app: KrtProcess, count: int) -> list[Element]:
    return wait_for_elements(app.pid, lambda elements: len(document_buttons(elements)) == count,
                             PAGE_TIMEOUT, f"{count} documents on the shelf")


def test_the_failure_page_offers_the_documents_kept_on_this_computer(
    launch_krt: Launch, desktop: DesktopEnv, stopped_server: StoppedServer, tmp_path: Path
) -> None:
    associate_with_recording_opener(desktop, ["application/vnd.oasis.opendocument.presentation"])
    server = stopped_server.revive()
    for name in ("one", "two", "three"):
        server.add_page(f"/files/{name}", f"%PDF-1.4 {name}".encode(), "application/octet-stream")
    plan = [
        {"source": "/files/one", "body": "buffer", "headers": headers("report", "v1", "Bericht%202025.pdf")},
        {"source": "/files/two", "body": "buffer", "headers": headers("slides", "1", "Folien.odp")},
        {"source": "/files/three", "body": "buffer", "headers": headers("report", "v2", "Bericht%202026.pdf")},
    ]
    server.add_page("/", hand_over_page(plan, server.url("/report")))
    app = launch_krt(server)
    assert app.main_window is not None
    # The page opens its sentinel address last, after a key press.
    give_input(app.main_window, server, "sentinel", 3 * PAGE_TIMEOUT)
    server.wait_for_report(lambda r: r.get("context") == "documents", 3 * PAGE_TIMEOUT)
    wait_until(lambda: len(opened_paths(desktop)) == 3, PAGE_TIMEOUT, "the three documents to open")
    assert app.close().status == 0
    documents = documents_dir(desktop, server.origin)
    server.stop()

    # Neither a link out of the cache nor a file in another place is on the shelf.
    outside = tmp_path / "outside"
    (outside / "v").mkdir(parents=True)
    (outside / "v" / "private.pdf").write_bytes(b"not a cached document")
    (documents / "linked").symlink_to(outside, target_is_directory=True)
    (documents / "planted.pdf").write_bytes(b"planted")
    (documents / "slides" / "1" / "deeper").mkdir()
    (documents / "slides" / "1" / "deeper" / "hidden.pdf").write_bytes(b"deeper")

    opened_before = len(opened_paths(desktop))
    app = launch_krt()
    wait_for_shown_page(app.pid, f"{FAILURE_PAGE}?lang=en&", PAGE_TIMEOUT)
    elements = wait_for_shelf(app, 2)
    names = [name.split(", ")[0] for name in document_buttons(elements)]
    assert names == ["Bericht 2026.pdf", "Folien.odp"]
    # Opened moments ago: today at a time (yesterday only when the day has just changed).
    assert re.fullmatch(r"Bericht 2026\.pdf, 14 B · (today \d\d:\d\d|yesterday)",
                        document_buttons(elements)[0]), document_buttons(elements)[0]
    assert app.main_window is not None
    entry = next(e for e in with_role(elements, "push button") if e.name.startswith("Folien.odp"))
    click_element(app.main_window, entry)
    wanted = str(documents / "slides" / "1" / "Folien.odp")
    wait_until(lambda: opened_paths(desktop)[opened_before:] == [wanted], PAGE_TIMEOUT,
               lambda: f"the desktop to open {wanted} (asked for {opened_paths(desktop)[opened_before:]})")


EARLIER_DOCUMENTS = 5000


def test_the_shelf_of_the_last_run_gives_way_to_the_cache_as_read(
    launch_krt: Launch, desktop: DesktopEnv, stopped_server: StoppedServer
) -> None:
    # The list the last run left names a document that has left the cache since, as the
    # newest; the cache holds another. Whether the page first shows the list or not, what it
    # ends with is the cache as read.
    server = stopped_server.revive()
    origin = server.origin
    server.stop()
    cache_document(desktop, origin, "minutes", "3", "Minutes.pdf", opened=time.time() - 3600)
    # Enough older documents that the page asks before the cache is read.
    for n in range(EARLIER_DOCUMENTS):
        cache_document(desktop, origin, f"earlier-{n}", "1", f"Earlier {n}.pdf", b"%PDF-1.4",
                       opened=time.time() - 7200 - n)
    now_ns = time.time_ns()
    (desktop.app_cache_dir / "servers" / "shelf.tsv").write_text(
        "krt-shelf 1\n28 0 1000000\n"
        f"{origin}\tgone\t1\t14\t{now_ns}\t{now_ns}\t0\tGone since.pdf\n"
        f"{origin}\tminutes\t3\t14\t{now_ns - 3_600_000_000_000}\t{now_ns}\t0\tMinutes.pdf\n")
    app = launch_krt()
    wait_for_shown_page(app.pid, f"{FAILURE_PAGE}?lang=en&", PAGE_TIMEOUT)

    # The last run's list begins with the document gone since; the cache as read, with the
    # newest of its documents.
    def first_entry(elements: list[Element]) -> bool:
        names = document_buttons(elements)
        return len(names) == 50 and names[0].startswith("Minutes.pdf, ")

    wait_for_elements(app.pid, first_entry, PAGE_TIMEOUT, "the cache's newest document first")
    names = [name.split(", ")[0] for name in document_buttons(wait_for_shelf(app, 50))]
    assert names[:2] == ["Minutes.pdf", "Earlier 0.pdf"] and "Gone since.pdf" not in names
    # The next start's list is the cache's.
    listed = desktop.app_cache_dir / "servers" / "shelf.tsv"
    wait_until(lambda: "Gone since.pdf" not in listed.read_text(),
               PAGE_TIMEOUT, "the list of the next start to be written")
    assert "\tMinutes.pdf\n" in listed.read_text()


SHELF_TEXTS = {
    "en": {"title": "Recent documents", "back": "Back",
           "empty": "No documents are kept on this computer yet."},
    "de": {"title": "Zuletzt geöffnete Dokumente", "back": "Zurück",
           "empty": "Auf diesem Computer sind noch keine Dokumente gespeichert."},
}


@pytest.mark.parametrize("language, cached", [("en", True), ("de", False)])
def test_ctrl_shift_o_shows_the_shelf_while_the_server_is_up(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer, language: str, cached: bool
) -> None:
    desktop.extra_variables.update(LOCALES[language])
    associate_with_recording_opener(
        desktop, ["application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"])
    if cached:
        cache_document(desktop, server.origin, "minutes", "3", "Minutes.pdf", opened=time.time() - 3 * 86400)
        cache_document(desktop, server.origin, "budget", "7", "Budget.xlsx", b"PK budget")
    server.add_page("/", reporting_page("server", server.url("/report")))
    app = launch_krt(server)
    server.wait_for_report(lambda r: r.get("context") == "server", PAGE_TIMEOUT)
    assert app.main_window is not None

    press_keys(app.main_window, "ctrl+shift+o")
    wait_for_shown_page(app.pid, f"{RECENT_PAGE}?lang={language}", PAGE_TIMEOUT)
    texts = SHELF_TEXTS[language]
    if cached:
        elements = wait_for_shelf(app, 2)
        names = [name.split(", ")[0] for name in document_buttons(elements)]
        assert names == ["Budget.xlsx", "Minutes.pdf"]
        # Three days ago is a date, not "today" or "yesterday".
        assert "today" not in document_buttons(elements)[1]
        click_element(app.main_window, next(e for e in with_role(elements, "push button")
                                            if e.name.startswith("Minutes.pdf")))
        desktop.wait_for_opened(str(documents_dir(desktop, server.origin) / "minutes" / "3" / "Minutes.pdf"))
    else:
        elements = wait_for_elements(
            app.pid, lambda elements: any(e.text == texts["empty"] for e in elements),
            PAGE_TIMEOUT, "the shelf to say that it is empty")
    assert any(e.name == texts["title"] or e.text == texts["title"] for e in elements)
    back = next(e for e in with_role(elements, "push button") if e.name == texts["back"])
    click_element(app.main_window, back)
    wait_for_shown_page(app.pid, server.url("/"), PAGE_TIMEOUT)


# -- the page's address at hand ------------------------------------------------------------


def clipboard() -> str:
    return subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True,
                          text=True, timeout=30).stdout


PAGE_MENU = {
    "en": ["Copy page address", "Open page in browser"],
    "de": ["Seitenadresse kopieren", "Seite im Browser öffnen"],
}


@pytest.mark.parametrize("language", ["en", "de"])
def test_the_page_menu_copies_and_opens_the_pages_address(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer, language: str
) -> None:
    desktop.extra_variables.update(LOCALES[language])
    report = server.url("/report")
    server.add_page("/", reporting_page("root", report, go_to="/library/42?view=pages"))
    server.add_page("/library/42", page("KRT reading", 'krtTest.report({context: "reading"});',
                                        report, "<p style='font-size:24px'>A page to read.</p>"))
    app = launch_krt(server)
    server.wait_for_report(lambda r: r.get("context") == "reading", PAGE_TIMEOUT)
    address = server.url("/library/42?view=pages")
    copy, open_in_browser = PAGE_MENU[language]

    items = open_menu(app, 400, 400)
    assert items[-2:] == [copy, open_in_browser], items

    assert app.main_window is not None
    right_click_in_window(app.main_window, 400, 400)
    click_widget(app.pid, copy, PAGE_TIMEOUT, Atspi.Role.MENU_ITEM)

    wait_until(lambda: clipboard() == address, PAGE_TIMEOUT, "the page's address in the clipboard")
    right_click_in_window(app.main_window, 400, 400)
    click_widget(app.pid, open_in_browser, PAGE_TIMEOUT, Atspi.Role.MENU_ITEM)
    desktop.wait_for_opened(address)

    # The program's own pages have no address to hand out.
    press_keys(app.main_window, "ctrl+shift+o")
    wait_for_shown_page(app.pid, RECENT_PAGE, PAGE_TIMEOUT)
    wait_for_elements(app.pid, lambda elements: len(with_role(elements, "push button")) >= 1,
                      PAGE_TIMEOUT, "the recent documents page")
    own = open_menu(app, 20, 400)
    assert copy not in own and open_in_browser not in own, own


@pytest.mark.parametrize("item", ["copy", "open"])
def test_a_page_loading_another_address_cannot_make_the_menu_hand_that_one_out(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer, item: str
) -> None:
    # Once shown, the page asks for an address that leads on to one that answers only long after
    # the test has ended: while that one loads, the window still shows the page, and the menu
    # offers the page's address, not the one the engine was led to.
    report = server.url("/report")
    server.add_page("/", page("KRT reading",
                              'krtTest.report({context: "reading"}).then(() => '
                              'location.assign("/moving"));',
                              report, "<p style='font-size:24px'>A page to read.</p>"))
    server.add_redirect("/moving", "/elsewhere")
    server.add_page("/elsewhere", page("KRT elsewhere", "", report), delay=600)
    app = launch_krt(server)
    server.wait_for_request(lambda r: r.path == "/elsewhere", timeout=PAGE_TIMEOUT)
    copy, open_in_browser = PAGE_MENU["en"]
    assert app.main_window is not None

    # The engine shows one menu while a load is under way, so each item has a run of its own.
    right_click_in_window(app.main_window, 400, 400)
    if item == "copy":
        click_widget(app.pid, copy, PAGE_TIMEOUT, Atspi.Role.MENU_ITEM)
        wait_until(lambda: clipboard() == server.url("/"), PAGE_TIMEOUT,
                   "the shown page's address in the clipboard")
    else:
        click_widget(app.pid, open_in_browser, PAGE_TIMEOUT, Atspi.Role.MENU_ITEM)
        assert desktop.wait_for_opened(server.url("/")) == [server.url("/")]
