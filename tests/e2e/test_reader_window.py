"""What a reader does all day in the app window, with real key presses: zoom (remembered per
server across starts), find in page, reload, back and forward, full screen. The page has the
first say: a key it handles itself does nothing else."""

from __future__ import annotations

import base64
import struct
import subprocess
import zlib
from dataclasses import dataclass
from pathlib import Path
from typing import Callable

import pytest

import x11
from accessibility import Atspi, find_text, menu_items, wait_for_focus, wait_for_text
from conftest import PAGE_TIMEOUT
from desktop_env import DesktopEnv
from desktop_input import (click_in_window, click_widget, give_input, press_keys,
                           right_click_in_window, type_text)
from krt_process import KrtProcess
from pages import SENTINEL_URL, page, probe
from polling import wait_until
from reader_page import reader_page, serve_reader, wait_for_width, widths
from stand_in_server import StandInServer

Launch = Callable[..., KrtProcess]


def is_full_screen(window: int) -> bool:
    return "_NET_WM_STATE_FULLSCREEN" in x11.window_state(window)


def test_zoom_keys_step_like_a_browser_and_the_zoom_is_remembered_per_server(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer
) -> None:
    serve_reader(server)
    app = launch_krt(server)
    wait_until(lambda: widths(server), PAGE_TIMEOUT, "the page to report its width")
    full = widths(server)[0]

    for keys, zoom in [(["ctrl+plus"], 1.1), (["ctrl+equal"], 1.2), (["ctrl+KP_Add"], 1.33),
                       (["ctrl+minus"], 1.2), (["ctrl+KP_Subtract"], 1.1), (["ctrl+0"], 1.0),
                       (["ctrl+minus"] * 2, 0.8), (["ctrl+minus"] * 9, 0.3),
                       (["ctrl+0"] + ["ctrl+plus"] * 20, 3.0), (["ctrl+0", "ctrl+plus"], 1.1)]:
        press_keys(app.main_window, *keys)
        wait_for_width(server, full / zoom, f"after {keys}")

    # Ctrl with the wheel: up zooms in, down zooms out.
    for button, zoom in [(4, 1.2), (5, 1.1)]:
        click_in_window(app.main_window, 200, 200, button, holding="ctrl")
        wait_for_width(server, full / zoom, f"after Ctrl and wheel button {button}")

    ended = app.close()
    assert (ended.status, ended.stdout, ended.stderr) == (0, "", "")
    settings = desktop.app_config_dir / "settings.json"
    assert settings.exists()

    seen = len(server.reports)
    launch_krt(server)
    wait_until(lambda: any(r.get("at") == "/" for r in server.reports[seen:]), PAGE_TIMEOUT,
               "the page to report its width again")
    first = next(r["width"] for r in server.reports[seen:] if r.get("at") == "/")
    assert abs(first - full / 1.1) <= 2, (first, full)


FIND_IN_PAGE = {"of": "Find in page", "von": "Auf der Seite suchen"}


@pytest.mark.parametrize("locale, of", [("en_US.UTF-8", "of"), ("de_DE.UTF-8", "von")])
def test_find_bar_counts_matches_and_gives_the_keys_back_to_the_page_when_closed(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer, locale: str, of: str
) -> None:
    desktop.extra_variables["LANG"] = locale
    serve_reader(server)
    app = launch_krt(server)
    wait_until(lambda: widths(server), PAGE_TIMEOUT, "the page to load")

    press_keys(app.main_window, "ctrl+f")
    # The bar takes the keys once its field has the focus; typed before, on a busy machine,
    # they reach the page.
    wait_for_text(app.pid, FIND_IN_PAGE[of], PAGE_TIMEOUT)
    wait_for_focus(app.pid, FIND_IN_PAGE[of], PAGE_TIMEOUT)
    type_text("APPLE")
    wait_for_text(app.pid, f"1 {of} 17", PAGE_TIMEOUT)
    press_keys(app.main_window, "Return")
    wait_for_text(app.pid, f"2 {of} 17", PAGE_TIMEOUT)
    press_keys(app.main_window, "shift+F3")
    press_keys(app.main_window, "shift+Return")
    wait_for_text(app.pid, f"17 {of} 17", PAGE_TIMEOUT)
    press_keys(app.main_window, "F3")
    wait_for_text(app.pid, f"1 {of} 17", PAGE_TIMEOUT)
    press_keys(app.main_window, "Escape")
    wait_until(lambda: find_text(app.pid, f"1 {of} 17") is None, PAGE_TIMEOUT, "the find bar to close")
    # The focus is back in the page: its keys reach the page again.
    press_keys(app.main_window, "x")
    server.wait_for_report(lambda r: r.get("context") == "key" and r.get("key") == "x", PAGE_TIMEOUT)
    # Ctrl+G opens the bar again at the next match of the same text.
    press_keys(app.main_window, "ctrl+g")
    wait_for_text(app.pid, f" {of} 17", PAGE_TIMEOUT)



def test_a_page_that_handles_ctrl_f_itself_keeps_it(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer
) -> None:
    server.add_page("/", reader_page("KRT own find", server.url("/report"), own_find=True))
    app = launch_krt(server)
    wait_until(lambda: widths(server), PAGE_TIMEOUT, "the page to load")

    press_keys(app.main_window, "ctrl+f")
    server.wait_for_report(lambda r: r.get("context") == "key" and r.get("mine"), PAGE_TIMEOUT)
    type_text("pear")
    # The letters reach the page, not a find field, and no count ever shows.
    server.wait_for_report(lambda r: r.get("context") == "key" and r.get("key") == "r",
                           PAGE_TIMEOUT)
    assert find_text(app.pid, "of 17") is None
    assert find_text(app.pid, "No matches") is None


def test_reload_history_and_full_screen_keys(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer
) -> None:
    serve_reader(server)
    app = launch_krt(server)
    wait_until(lambda: widths(server), PAGE_TIMEOUT, "the page to load")

    def loads(path: str) -> int:
        return len(server.requests_for(path, "GET"))

    for keys in (["F5"], ["ctrl+r"], ["ctrl+shift+r"], ["shift+F5"]):
        before = loads("/")
        press_keys(app.main_window, *keys)
        wait_until(lambda: loads("/") > before, PAGE_TIMEOUT, f"{keys} to reload the page")

    press_keys(app.main_window, "Tab", "Return")  # follows the page's only link
    server.wait_for_report(lambda r: r.get("at") == "/second", PAGE_TIMEOUT)
    def shown(path: str) -> list[dict]:
        return [r for r in server.reports if r.get("context") == "shown" and r["path"] == path]

    loaded = {path: loads(path) for path in ("/", "/second")}
    for keys, path in [("alt+Left", "/"), ("alt+Right", "/second"), ("alt+KP_Left", "/")]:
        before = len(shown(path))
        press_keys(app.main_window, keys)
        wait_until(lambda: len(shown(path)) > before, PAGE_TIMEOUT, f"{keys} to show {path}")
        # As in a browser, the pages just left are kept for going back and forth: shown again
        # as they were, not loaded anew.
        assert shown(path)[-1]["kept"] is True, keys
    assert {path: loads(path) for path in loaded} == loaded
    # The mouse's forward (9) and back (8) buttons.
    for button, path in [(9, "/second"), (8, "/")]:
        before = len(shown(path))
        click_in_window(app.main_window, 200, 200, button)
        wait_until(lambda: len(shown(path)) > before, PAGE_TIMEOUT,
                   f"mouse button {button} to show {path}")

    press_keys(app.main_window, "F11")
    wait_until(lambda: is_full_screen(app.main_window), PAGE_TIMEOUT, "F11 to make the window full screen")
    press_keys(app.main_window, "F11")
    wait_until(lambda: not is_full_screen(app.main_window), PAGE_TIMEOUT, "F11 to leave full screen")


# -- the context menu, spelling and the clipboard ------------------------------------------

# A red square, so the image has something to copy.
PIXEL = ("data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8Dw"
         "HwAFgwJ/l7bd6gAAAABJRU5ErkJggg==")

MENU_BODY = f"""
<a id="link" href="https://example.com/elsewhere" target="_blank"
   style="position:absolute;left:20px;top:20px;font-size:30px">A link</a>
<img id="image" src="{PIXEL}" style="position:absolute;left:20px;top:100px;width:120px;height:120px">
<textarea id="note" spellcheck="true" style="position:absolute;left:20px;top:260px;width:400px;height:60px;font-size:24px">Thiss</textarea>
<p style="position:absolute;left:20px;top:380px;font-size:24px">Plain text to read.</p>
<button id="copy" style="position:absolute;left:20px;top:460px;width:200px;height:50px">Copy</button>
<button id="read" style="position:absolute;left:260px;top:460px;width:200px;height:50px">Read</button>
"""

MENU_SCRIPT = """
document.getElementById("copy").addEventListener("click", async () => {
  const written = await navigator.clipboard.writeText("copied by the page").then(
      () => "written", error => String(error));
  krtTest.report({context: "clipboard", written});
});
document.getElementById("read").addEventListener("click", async () => {
  const read = await navigator.clipboard.readText().then(text => "read " + text,
      error => "refused");
  krtTest.report({context: "clipboard", read});
});
krtTest.report({context: "menu-page"});
"""

ENGLISH_MENUS = {
    "link": ["Open link in browser", "Copy link address"],
    "image": ["Copy image", "Save image"],
    "text": ["Back", "Forward", "Reload"],
}


def open_menu(app: KrtProcess, x: int, y: int) -> list[str]:
    assert app.main_window is not None
    right_click_in_window(app.main_window, x, y)
    items = wait_until(lambda: menu_items(app.pid), PAGE_TIMEOUT, f"a context menu at {x},{y}")
    press_keys(app.main_window, "Escape")
    wait_until(lambda: not menu_items(app.pid), PAGE_TIMEOUT, "the menu to close")
    return items


def choose_from_menu(app: KrtProcess, x: int, y: int, item: str) -> None:
    """Opens the context menu at `x`, `y` and clicks its item `item`."""
    assert app.main_window is not None
    right_click_in_window(app.main_window, x, y)
    click_widget(app.pid, item, PAGE_TIMEOUT, Atspi.Role.MENU_ITEM)


def test_the_context_menu_offers_what_a_reader_uses_and_never_a_new_window(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer
) -> None:
    desktop.extra_variables["LANG"] = "en_US.UTF-8"
    server.add_page("/", page("KRT menus", MENU_SCRIPT, server.url("/report"), MENU_BODY))
    app = launch_krt(server)
    server.wait_for_report(lambda r: r.get("context") == "menu-page", PAGE_TIMEOUT)

    link = open_menu(app, 60, 40)
    assert link[:2] == ENGLISH_MENUS["link"], link
    image = open_menu(app, 60, 150)
    assert set(ENGLISH_MENUS["image"]) <= set(image), image
    text = open_menu(app, 300, 395)
    assert set(ENGLISH_MENUS["text"]) <= set(text), text
    for items in (link, image, text):
        assert not any("window" in item.lower() or "inspect" in item.lower() for item in items)

    # The misspelt word in the note gets suggestions.
    assert app.main_window is not None
    click_in_window(app.main_window, 300, 290)
    press_keys(app.main_window, "End", "space", "w", "o", "r", "l", "d", "d", "space")
    note = open_menu(app, 50, 280)
    assert "This" in note, note

    # "Copy link address" and "Copy image" fill the clipboard.
    def clipboard(target: str = "UTF8_STRING") -> str:
        return subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", target],
                              capture_output=True, text=True, timeout=30).stdout

    for x, y, item, copied in [(60, 40, "Copy link address",
                                lambda: clipboard() == "https://example.com/elsewhere"),
                               (60, 150, "Copy image",
                                lambda: "image/png" in clipboard("TARGETS").split())]:
        choose_from_menu(app, x, y, item)
        wait_until(copied, PAGE_TIMEOUT, f"{item} to fill the clipboard")

    # "Open link in browser" hands the link to the desktop's browser.
    assert app.main_window is not None
    right_click_in_window(app.main_window, 60, 40)
    wait_until(lambda: menu_items(app.pid), PAGE_TIMEOUT, "the link's menu")
    press_keys(app.main_window, "Down", "Return")
    desktop.wait_for_opened("https://example.com/elsewhere")


def png(width: int, height: int, rgb: tuple[int, int, int]) -> bytes:
    """A PNG image of one colour."""
    def chunk(kind: bytes, data: bytes) -> bytes:
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    rows = b"".join(b"\0" + bytes(rgb) * width for _ in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows))
            + chunk(b"IEND", b""))


# An image of the server's own, so the saved file can be compared byte for byte.
COVER_PNG = png(40, 40, (20, 90, 160))


def test_save_image_puts_the_image_in_the_download_directory(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer, download_dir: Path
) -> None:
    desktop.extra_variables["LANG"] = "en_US.UTF-8"
    server.add_page("/pictures/cover.png", COVER_PNG, "image/png")
    body = ("<img src='/pictures/cover.png' style='position:absolute;left:20px;top:20px;"
            "width:200px;height:200px'>")
    script = 'krtTest.report({context: "menu-page"});\n' + probe("sentinel", {"sentinel": SENTINEL_URL})
    server.add_page("/", page("KRT image", script, server.url("/report"), body))
    app = launch_krt(server)
    server.wait_for_report(lambda r: r.get("context") == "menu-page", PAGE_TIMEOUT)
    assert app.main_window is not None

    for count in (1, 2):
        choose_from_menu(app, 100, 100, "Save image")
        wait_until(lambda: len(list(download_dir.iterdir())) == count, PAGE_TIMEOUT,
                   lambda: f"save {count} in the download directory ({sorted(download_dir.iterdir())})")

    wait_until(lambda: sorted(p.name for p in download_dir.iterdir()) == ["cover (1).png", "cover.png"],
               PAGE_TIMEOUT, lambda: f"both saves under their own names ({sorted(download_dir.iterdir())})")
    for name in ("cover.png", "cover (1).png"):
        wait_until(lambda: (download_dir / name).read_bytes() == COVER_PNG, PAGE_TIMEOUT,
                   f"{name} to hold the image")
    # Saved, not handed to the desktop's handlers: the page's own address opened after the
    # saves is the first the desktop was given.
    give_input(app.main_window, server, "sentinel", PAGE_TIMEOUT)
    desktop.wait_for_opened(SENTINEL_URL)
    assert desktop.opened() == [SENTINEL_URL]


@dataclass(frozen=True)
class ImageSource:
    name: str
    # The image's address in the page, given the stand-in server and the test's desktop.
    address: Callable[[StandInServer, DesktopEnv], str]
    # Whether "Save image" is offered; it then saves the image's bytes.
    offered: bool
    # Whether the page turns the image into a blob: address of its own before it is ready.
    as_blob: bool = False


def local_picture(server: StandInServer, desktop: DesktopEnv) -> str:
    """A picture among the user's own files, as a page could guess its path."""
    picture = desktop.home / "Pictures" / "private.png"
    picture.parent.mkdir(exist_ok=True)
    picture.write_bytes(COVER_PNG)
    return picture.as_uri()


COVER_DATA = "data:image/png;base64," + base64.b64encode(COVER_PNG).decode()

IMAGE_SOURCES = [
    ImageSource("an image of the server", lambda server, _: server.url("/pictures/cover.png"),
                offered=True),
    ImageSource("a data address", lambda *_: COVER_DATA, offered=True),
    ImageSource("an image made in the page (blob)", lambda *_: COVER_DATA, offered=True,
                as_blob=True),
    ImageSource("a file of the user", local_picture, offered=False),
    ImageSource("a page of the program's own", lambda *_: "krt://app/setup/icon.svg", offered=False),
]


@pytest.mark.parametrize("source", IMAGE_SOURCES, ids=[s.name for s in IMAGE_SOURCES])
def test_save_image_is_offered_only_for_images_of_the_web(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer, download_dir: Path,
    source: ImageSource,
) -> None:
    desktop.extra_variables["LANG"] = "en_US.UTF-8"
    server.add_page("/pictures/cover.png", COVER_PNG, "image/png")
    # The image keeps its box whether or not the engine loads it. It is a link as well, so the
    # menu opens even where it offers nothing for the image.
    body = (f"<a href='/elsewhere'><img src='{source.address(server, desktop)}' "
            "style='position:absolute;left:20px;top:20px;width:200px;height:200px'></a>")
    server.add_page("/", page("KRT image", probe("image_menu", {"asBlob": source.as_blob}),
                              server.url("/report"), body))
    app = launch_krt(server)
    ready = server.wait_for_report(lambda r: r.get("context") == "menu-page", PAGE_TIMEOUT)
    assert app.main_window is not None

    right_click_in_window(app.main_window, 100, 100)
    items = wait_until(lambda: [i for i in [menu_items(app.pid)] if "Copy link address" in i],
                       PAGE_TIMEOUT, "the image link's menu")[0]
    press_keys(app.main_window, "Escape")
    wait_until(lambda: not menu_items(app.pid), PAGE_TIMEOUT, "the menu to close")
    assert ("Save image" in items) == source.offered, (ready["image"], items)
    if not source.offered:
        return

    def saved_whole() -> bool:
        files = list(download_dir.iterdir())
        try:
            return len(files) == 1 and files[0].read_bytes() == COVER_PNG
        except FileNotFoundError:  # a file the download was still moving into place
            return False

    choose_from_menu(app, 100, 100, "Save image")
    wait_until(saved_whole, PAGE_TIMEOUT,
               lambda: f"one file holding the image ({sorted(download_dir.iterdir())})")


def test_the_page_writes_the_clipboard_from_a_click_but_cannot_read_it(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer
) -> None:
    server.add_page("/", page("KRT menus", MENU_SCRIPT, server.url("/report"), MENU_BODY))
    app = launch_krt(server)
    server.wait_for_report(lambda r: r.get("context") == "menu-page", PAGE_TIMEOUT)
    assert app.main_window is not None
    click_in_window(app.main_window, 100, 485)
    answer = server.wait_for_report(lambda r: r.get("written"), PAGE_TIMEOUT)
    assert answer["written"] == "written"
    copied = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True,
                            text=True, timeout=30).stdout
    assert copied == "copied by the page"

    # What the reader copied elsewhere stays theirs.
    subprocess.run(["xclip", "-selection", "clipboard"], input=b"the reader's own text",
                   check=True, timeout=30)
    click_in_window(app.main_window, 340, 485)
    answer = server.wait_for_report(lambda r: r.get("read"), PAGE_TIMEOUT)
    assert answer["read"] == "refused"


# -- printing and full screen ---------------------------------------------------------------

PRINT_BODY = """<h1>Quarterly reading list</h1>
<button id="print" style="position:absolute;left:20px;top:300px;width:200px;height:50px">Print</button>"""
PRINT_SCRIPT = """
document.getElementById("print").addEventListener("click", () => window.print());
krtTest.report({context: "print-page"});
"""


def printed_pdf(desktop: DesktopEnv) -> Path | None:
    found = sorted(desktop.root.rglob("*.pdf"))
    return found[0] if found else None


def print_to_file(app: KrtProcess, desktop: DesktopEnv) -> str:
    """Confirms the print dialog, whose printer is "Print to File" here, and reads the PDF."""
    wait_until(lambda: find_text(app.pid, "Print to File"), PAGE_TIMEOUT, "the print dialog")
    click_widget(app.pid, "Print to File", PAGE_TIMEOUT, Atspi.Role.TABLE_CELL)
    click_widget(app.pid, "Print", PAGE_TIMEOUT)
    pdf = wait_until(lambda: printed_pdf(desktop), PAGE_TIMEOUT, "the printed PDF")
    text = wait_until(lambda: subprocess.run(["pdftotext", str(pdf), "-"], capture_output=True,
                                             text=True, timeout=30).stdout.strip(),
                      PAGE_TIMEOUT, "the PDF to be written")
    pdf.unlink()
    return text


def test_ctrl_p_and_the_pages_print_call_print_the_page_to_a_pdf(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer
) -> None:
    server.add_page("/", page("KRT printing", PRINT_SCRIPT, server.url("/report"), PRINT_BODY))
    app = launch_krt(server)
    server.wait_for_report(lambda r: r.get("context") == "print-page", PAGE_TIMEOUT)
    assert app.main_window is not None

    press_keys(app.main_window, "ctrl+p")
    assert "Quarterly reading list" in print_to_file(app, desktop)

    click_in_window(app.main_window, 100, 325)
    assert "Quarterly reading list" in print_to_file(app, desktop)


FULL_SCREEN_SCRIPT = """
document.getElementById("print").addEventListener("click",
    () => document.documentElement.requestFullscreen().then(
        () => krtTest.report({context: "fullscreen", on: true}),
        error => krtTest.report({context: "fullscreen", error: String(error)})));
document.addEventListener("fullscreenchange",
    () => krtTest.report({context: "change", on: document.fullscreenElement !== null}));
krtTest.report({context: "print-page"});
"""


def test_the_pages_full_screen_request_works_and_escape_leaves_it(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer
) -> None:
    server.add_page("/", page("KRT full", FULL_SCREEN_SCRIPT, server.url("/report"), PRINT_BODY))
    app = launch_krt(server)
    server.wait_for_report(lambda r: r.get("context") == "print-page", PAGE_TIMEOUT)
    assert app.main_window is not None

    click_in_window(app.main_window, 100, 325)
    server.wait_for_report(lambda r: r.get("context") == "change" and r["on"], PAGE_TIMEOUT)
    wait_until(lambda: is_full_screen(app.main_window), PAGE_TIMEOUT, "the window to be full screen")
    press_keys(app.main_window, "Escape")
    server.wait_for_report(lambda r: r.get("context") == "change" and not r["on"], PAGE_TIMEOUT)
    wait_until(lambda: not is_full_screen(app.main_window), PAGE_TIMEOUT, "the window to leave full screen")


def test_the_context_menu_speaks_german_and_offers_the_inspector_only_when_asked_for(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer
) -> None:
    desktop.extra_variables["LANG"] = "de_DE.UTF-8"
    server.add_page("/", page("KRT menus", MENU_SCRIPT, server.url("/report"),
                              MENU_BODY.replace(">Thiss<", ">Hauss<")))
    # Not asked for: no menu offers the inspector.
    app = launch_krt(server)
    server.wait_for_report(lambda r: r.get("context") == "menu-page", PAGE_TIMEOUT)
    for x, y in [(60, 40), (300, 395)]:
        items = open_menu(app, x, y)
        assert "Zurück" in items or "Link-Adresse kopieren" in items, items
        assert "Element untersuchen" not in items, items
    ended = app.close()
    assert (ended.status, ended.stdout, ended.stderr) == (0, "", "")

    desktop.extra_variables["KRT_DEVTOOLS"] = "1"
    seen = len(server.reports)
    app = launch_krt(server)
    wait_until(lambda: any(r.get("context") == "menu-page" for r in server.reports[seen:]),
               PAGE_TIMEOUT, "the page to load again")

    link = open_menu(app, 60, 40)
    assert link[:2] == ["Link im Browser öffnen", "Link-Adresse kopieren"], link
    # A misspelt German word gets German suggestions.
    note = open_menu(app, 50, 280)
    assert "Haus" in note, note
    assert "Element untersuchen" in link
    text = open_menu(app, 300, 395)
    assert {"Zurück", "Vor", "Neu laden", "Element untersuchen"} <= set(text), text
