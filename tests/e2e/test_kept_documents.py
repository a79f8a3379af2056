"""Documents kept on this computer: the shelf's switch keeps one, pruning spares it however old
it is, and it stays listed and opens offline after the others are gone; and the shelf's search,
which finds a document by a word inside it, offline."""

from __future__ import annotations

import os
import time
from typing import Callable

from accessibility import wait_for_elements, wait_for_shown_page, with_role
from cached_documents import cache_document, documents_dir
from conftest import PAGE_TIMEOUT, server_file_for
from desktop_env import DesktopEnv
from desktop_input import click_element, press_keys, replace_text
from krt_process import KrtProcess
from pages import reporting_page
from pdf_documents import pdf_with_pages
from program_pages import FAILURE_PAGE
from servers import StoppedServer
from stand_in_server import StandInServer
from test_reader_day import RECENT_PAGE, document_buttons, wait_for_shelf

Launch = Callable[..., KrtProcess]

EIGHT_DAYS = 8 * 86400


def keep_switches(elements: list) -> dict[str, bool]:
    """The shelf's keep switches by name, and whether each is on."""
    return {e.name: "pressed" in e.states or "checked" in e.states
            for e in with_role(elements, "toggle button")}


def test_a_kept_document_outlives_the_seven_days_and_opens_offline(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer
) -> None:
    now = time.time()
    paths = {name: cache_document(desktop, server.origin, document, "1", name, opened=now - age)
             for document, name, age in [("minutes", "Minutes.pdf", 60),
                                         ("budget", "Budget.pdf", 120),
                                         ("slides", "Slides.pdf", 180)]}
    server.add_page("/", reporting_page("server", server.url("/report")))
    app = launch_krt(server)
    server.wait_for_report(lambda r: r.get("context") == "server", PAGE_TIMEOUT)
    assert app.main_window is not None
    press_keys(app.main_window, "ctrl+shift+o")
    wait_for_shown_page(app.pid, RECENT_PAGE, PAGE_TIMEOUT)
    elements = wait_for_shelf(app, 3)
    assert keep_switches(elements) == {f"Keep {name} on this computer": False
                                       for name in ("Minutes.pdf", "Budget.pdf", "Slides.pdf")}
    switch = next(e for e in with_role(elements, "toggle button") if "Budget.pdf" in e.name)
    click_element(app.main_window, switch)
    elements = wait_for_elements(
        app.pid, lambda shown: keep_switches(shown).get("Keep Budget.pdf on this computer"),
        PAGE_TIMEOUT, "Budget.pdf to be kept")
    assert [name for name in document_buttons(elements) if name.endswith(" · kept")] == [
        next(name for name in document_buttons(elements) if name.startswith("Budget.pdf"))]
    assert (documents_dir(desktop, server.origin) / "budget" / ".kept").exists()
    assert app.close().status == 0
    server.stop()

    # Eight days later, by the files' times.
    for path in paths.values():
        for dated in (path, path.parent):
            os.utime(dated, (now - EIGHT_DAYS, now - EIGHT_DAYS), follow_symlinks=False)

    app = launch_krt()
    wait_for_shown_page(app.pid, f"{FAILURE_PAGE}?lang=en&", PAGE_TIMEOUT)
    elements = wait_for_shelf(app, 1)
    assert document_buttons(elements)[0].startswith("Budget.pdf, ")
    # The shelf says what the cache holds: the one kept document, 15 bytes.
    assert any(e.text.startswith("On this computer: 15 B, 15 B of it kept (at most ")
               or e.name.startswith("On this computer: 15 B, 15 B of it kept (at most ")
               for e in elements), [e.text for e in elements if e.text]
    assert not paths["Minutes.pdf"].exists() and not paths["Slides.pdf"].exists()
    assert app.main_window is not None
    click_element(app.main_window, next(e for e in with_role(elements, "push button")
                                        if e.name.startswith("Budget.pdf")))
    desktop.wait_for_opened(str(paths["Budget.pdf"]))


def test_a_word_only_inside_a_pdf_finds_it_offline_with_its_excerpt(
    launch_krt: Launch, desktop: DesktopEnv, stopped_server: StoppedServer
) -> None:
    origin = stopped_server.origin
    report = cache_document(desktop, origin, "report", "3", "Annual report.pdf", pdf_with_pages([
        "Annual report\nVisitors came from far away.",
        "Collections\nThe zebrafish collection grew by forty volumes.",
    ]))
    cache_document(desktop, origin, "notes", "1", "Notes.txt", b"Nothing about fish here.\n")
    desktop.write_server_file(server_file_for(origin))
    app = launch_krt()
    wait_for_shown_page(app.pid, f"{FAILURE_PAGE}?lang=en&", PAGE_TIMEOUT)
    elements = wait_for_shelf(app, 2)
    field = next(e for e in elements if e.role == "entry" and e.name == "Search documents")
    assert app.main_window is not None
    replace_text(app.main_window, field, "zebra")

    # Found while typing, by the beginning of a word that only the PDF's second page holds.
    def found(shown: list) -> list:
        return [e for e in with_role(shown, "push button") if e.name.startswith("Annual report.pdf: ")]

    elements = wait_for_elements(app.pid, found, 3 * PAGE_TIMEOUT, "the PDF among the results")
    assert len([e for e in with_role(elements, "push button") if ": " in e.name]) == 1
    assert "zebrafish collection grew" in found(elements)[0].name
    press_keys(app.main_window, "Return")
    desktop.wait_for_opened(str(report))


def test_a_hostile_pdf_leaves_the_program_and_its_shelf_working_and_is_found_by_name(
    launch_krt: Launch, desktop: DesktopEnv, stopped_server: StoppedServer
) -> None:
    origin = stopped_server.origin
    # A PDF whose pages refer to each other without end, and one cut off in its middle.
    looping = (b"%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
               b"2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
               b"3 0 obj << /Type /Pages /Kids [2 0 R 3 0 R] /Count 1 /Parent 3 0 R >> endobj\n"
               b"trailer << /Root 1 0 R >>\n%%EOF\n")
    whole = pdf_with_pages(["The seahorse chapter."])
    cache_document(desktop, origin, "loop", "1", "Looping minutes.pdf", looping)
    cache_document(desktop, origin, "cut", "1", "Cut minutes.pdf", whole[: len(whole) // 2])
    cache_document(desktop, origin, "fine", "1", "Fine.pdf", whole)
    desktop.write_server_file(server_file_for(origin))
    app = launch_krt()
    wait_for_shown_page(app.pid, f"{FAILURE_PAGE}?lang=en&", PAGE_TIMEOUT)
    elements = wait_for_shelf(app, 3)
    field = next(e for e in elements if e.role == "entry" and e.name == "Search documents")
    assert app.main_window is not None
    replace_text(app.main_window, field, "minutes")
    elements = wait_for_elements(
        app.pid,
        lambda shown: sorted(e.name for e in with_role(shown, "push button")
                             if e.name.endswith("minutes.pdf")) == ["Cut minutes.pdf",
                                                                    "Looping minutes.pdf"],
        3 * PAGE_TIMEOUT, "both broken PDFs found by their names")
    # The intact one is found by its words, so the reading went on past the broken ones.
    field = next(e for e in elements if e.role == "entry" and e.name == "Search documents")
    replace_text(app.main_window, field, "seahorse")
    wait_for_elements(app.pid, lambda shown: any(e.name.startswith("Fine.pdf: ")
                                                 for e in with_role(shown, "push button")),
                      3 * PAGE_TIMEOUT, "the intact PDF found by a word inside")
    assert app.running()
    assert app.close().status == 0
