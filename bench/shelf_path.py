"""The shelf on the reader's path: how long the real program takes from Ctrl+Shift+O on the
server's page to the shelf's first entries painted, with 10 000 documents in its cache, against
the same with 50 documents (the same first answer and the same 50 entries on the page, so the
ratio shows what the size of the cache costs), and against the goal of 100 ms.

Every start is from a fresh profile whose cache holds the documents of bench/shelf.py's
build_cache, in the program's layout
($XDG_CACHE_HOME/<app>/servers/<scheme>_<host>_<port>/documents/<id>/<version>/<file name>),
all of them the chosen server's, as a first run of the program on them left it: with their
search index complete and the shelf's list for the next start (copied from a template made once
for each cache size) (a stand-in server on 127.0.0.1 serving the start-up benchmark's
page, which reports its first paint). The reader's settings let the cache hold them all
(cache_limit_mib), so that the start's reading lists every document instead of removing most
of them for space. Two cases, each its own session:

  - at first paint: the key is pressed as soon as the server's page reports its first paint.
    The reading of the cache the program starts at start-up may still run then, and whatever
    the shelf waits for it is part of the figure;
  - settled: the key is pressed once that reading is done. From outside the program this is
    when the shelf's list for the next start has been written by this run, which the program
    does once its reading of the cache is done.

The key chord is pressed through XTEST (what xdotool uses) by the harness itself, the wall-clock
time noted just before the first press: xdotool's own start, connecting to the display and
looking up the keys, would otherwise be counted (measured beside it and logged). The end mark
is a screen-level one: a recorder on a thread of its own gets the X server's DAMAGE events for
the screen, and after each one copies the region where the shelf's first entry shows its name
(from a warm-up session of the same cache, read through the accessibility bus). The figure ends
at the first damage event after which that region holds exactly the pixels it holds once the
shelf is shown and checked; nothing reads the accessibility bus before that moment, so the
program's accessibility tree is not built while it is timed. Afterwards the shelf is read
through the accessibility bus and checked: the recent documents page, its first entries the
newest documents of the cache built, in order (the most recently opened first), the count on
"Show more", the first entry where the warm-up found it, its pixels the ones matched.
"""

from __future__ import annotations

import json
import statistics
import subprocess
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

import shelf
import startup
import x11
from accessibility import wait_for_elements, wait_for_shown_page, with_role
from browsers import Program, Running
from cached_documents import documents_dir
from desktop_env import DesktopEnv, server_directory_name
from polling import wait_until
from screen_marks import DamageRecorder, Region, press_chord, screen_pixels
from server_switch import WindowManager
from stand_in_server import StandInServer

PAGE_TIMEOUT = startup.PAGE_TIMEOUT
DOCUMENTS = 10_000
FEW_DOCUMENTS = 50  # as many as the page asks for at a time: the same first answer
RECENT_PAGE = "krt://app/recent.html?lang=en"
SHORTCUT = ("Control_L", "Shift_L", "o")
CASES = ("first-paint", "settled")
# The most the reader's settings allow (reader_settings.h): the built cache fits.
CACHE_LIMIT_MIB = 1 << 20
SEED = 1
# The shelf's list that each run leaves for the next start (documents/shelf_list.h), written
# once the start's reading of the cache is done.
SHELF_LIST = "shelf.tsv"


@dataclass(frozen=True)
class Reference:
    """Where the shelf's first entry shows its name, and its pixels once shown."""

    region: Region
    pixels: bytes


@dataclass
class Sample:
    shown: float  # seconds from the key press to the first entries painted
    after_paint: float  # seconds from the server page's first paint to the key press
    spread: float  # seconds between the end mark and the copy that showed it


@dataclass
class Figures:
    samples: dict[tuple[int, str], list[Sample]] = field(default_factory=dict)
    xdotool: list[float] = field(default_factory=list)  # seconds, `xdotool key shift` alone

    def values(self, documents: int, case: str, name: str) -> list[float]:
        return [getattr(s, name) for s in self.samples[(documents, case)]]


def document_buttons(elements) -> list[str]:
    """The names of the shelf's entries, in order: the file's name, then its size and when it
    was opened, after a comma."""
    return [e.name for e in with_role(elements, "push button") if ", " in e.name]


@dataclass(frozen=True)
class Template:
    """A profile's cache as a run of the program left it: the documents, the search index and
    the shelf's list for the next start; and the shelf's entries, newest first."""

    cache_dir: Path
    expected: list[dict]


def _choose(desktop: DesktopEnv, server: StandInServer) -> None:
    desktop.write_server_file(json.dumps({"url": server.origin}))
    (desktop.app_config_dir / "settings.json").write_text(
        json.dumps({"cache_limit_mib": CACHE_LIMIT_MIB}))


def _template(krt: Program, server: StandInServer, documents: int, root: Path) -> Template:
    """The cache of `documents` documents built, then read once by the program, which leaves
    its search index and the shelf's list beside it, as a reader's cache is at a start."""
    desktop = DesktopEnv(root)
    _choose(desktop, server)
    directory = documents_dir(desktop, server.origin)
    directory.mkdir(parents=True)
    expected = shelf.build_cache(directory, documents, SEED)
    held = sum(e["size"] for e in expected)
    if held > CACHE_LIMIT_MIB << 20:
        raise SystemExit(f"the cache built holds {held} bytes, more than the limit allows")
    server.add_page("/", startup.page(f"shelf-path-template-{documents}"))
    running = Running(krt, desktop, server.url("/"))
    index = desktop.server_cache_dir(server.origin) / "index.sqlite"
    versions = sum(1 for _ in directory.glob("*/*"))
    try:
        wait_for_reading(running, desktop, server)

        def indexed() -> bool:
            running.check_running()
            complete, count = startup._indexed(index)
            return complete and count == versions

        wait_until(indexed, startup.INDEX_TIMEOUT, f"the index to hold {versions} versions")
    finally:
        running.stop()
    return Template(desktop.app_cache_dir, expected)


def _profile(desktop: DesktopEnv, server: StandInServer, template: Template) -> list[dict]:
    """The profile of one session: the server chosen, the template's cache (`cp -a` keeps the
    files sparse and their times as they were); returns the entries of the shelf, newest
    first."""
    _choose(desktop, server)
    desktop.app_cache_dir.mkdir(parents=True, exist_ok=True)
    subprocess.run(["cp", "-a", "--", f"{template.cache_dir}/.", str(desktop.app_cache_dir)],
                   check=True)
    return template.expected


def wait_for_reading(running: Running, desktop: DesktopEnv, server: StandInServer) -> None:
    """Waits until the start's reading of the cache is done (see the module's text)."""
    index = desktop.app_cache_dir / "servers" / server_directory_name(server.origin) / \
        "index.sqlite"
    listed = desktop.app_cache_dir / "servers" / SHELF_LIST

    def done() -> bool:
        running.check_running()
        try:
            written = listed.stat().st_mtime
        except FileNotFoundError:
            return False
        return index.exists() and written >= running.started_at

    wait_until(done, PAGE_TIMEOUT, "the program's reading of the cache to end")


def _check_shelf(running: Running, expected: list[dict]) -> list:
    """The shelf as the accessibility bus shows it, once it lists its first entries: the
    newest documents of the cache, in order, and the rest offered."""
    wait_for_shown_page(running.pid, RECENT_PAGE, PAGE_TIMEOUT)
    first = min(len(expected), shelf.PAGE_ENTRIES)
    elements = wait_for_elements(running.pid, lambda e: len(document_buttons(e)) >= first,
                                 PAGE_TIMEOUT, f"{first} documents on the shelf")
    names = document_buttons(elements)
    wanted = [e["name"] for e in expected[:first]]
    if len(names) != first or not all(n.startswith(f"{w}, ") for n, w in zip(names, wanted)):
        raise RuntimeError(f"the shelf shows {names[:3]}... ({len(names)}), not the newest "
                           f"documents {wanted[:3]}... ({first})")
    left = len(expected) - first
    offers = [e.name for e in with_role(elements, "push button") if e.name.startswith("Show more")]
    if offers != ([f"Show more ({left})"] if left else []):
        raise RuntimeError(f"the shelf offers {offers}, with {left} documents left")
    return elements


def _stable_pixels(region: Region) -> bytes:
    """The pixels of `region` once two copies in a row agree."""
    last: list[bytes | None] = [None]

    def stable() -> bytes | None:
        pixels = screen_pixels(region)
        previous, last[0] = last[0], pixels
        return pixels if pixels == previous else None

    return wait_until(stable, PAGE_TIMEOUT, f"the screen at {region} to settle")


def _name_region(elements) -> Region:
    """The first line of the shelf's first entry: its file's name (the line below tells when
    it was opened, which changes with the clock)."""
    entry = next(e for e in with_role(elements, "push button") if ", " in e.name)
    if entry.width <= 0 or entry.height <= 0:
        raise RuntimeError(f"the shelf's first entry is not laid out: {entry}")
    return Region(entry.x, entry.y, entry.width, entry.height // 2)


def session(krt: Program, server: StandInServer, template: Template, case: str, run: str,
            reference: Reference | None) -> tuple[Sample | None, Reference]:
    """One start of the program with a cache of `documents` documents and Ctrl+Shift+O pressed
    in `case`. Without a `reference` (a warm-up) nothing is timed: the shelf is checked and
    where its first entry shows its name is learnt."""
    with tempfile.TemporaryDirectory(prefix="krt-bench-shelf-path-") as root:
        desktop = DesktopEnv(Path(root))
        expected = _profile(desktop, server, template)
        server.add_page("/", startup.page(run))
        # The pointer rests outside the page, where no entry shows it hovered.
        width, height = x11.screen_size()
        subprocess.run(["xdotool", "mousemove", str(width - 1), str(height - 1)], check=True)
        running = Running(krt, desktop, server.url("/"))
        try:
            window = wait_until(lambda: (x11.visible_windows_of(running.pid) or [None])[0],
                                PAGE_TIMEOUT, "the program's window to appear")
            subprocess.run(["xdotool", "windowactivate", "--sync", str(window)], check=True,
                           capture_output=True, timeout=60)
            report = server.wait_for_report(
                lambda r: isinstance(r, dict) and r.get("context") == "startup"
                and r.get("run") == run, PAGE_TIMEOUT)
            painted = (report["timeOrigin"] + report["time"]) / 1000
            if case == "settled":
                wait_for_reading(running, desktop, server)
            wait_until(lambda: x11.active_window() == window, PAGE_TIMEOUT,
                       "the program's window to take the keys")
            recorder = None
            if reference is not None:
                recorder = DamageRecorder(reference.region,
                                          lambda pixels: pixels == reference.pixels).start()
            pressed = press_chord(*SHORTCUT)
            try:
                if recorder is not None and not recorder.matched.wait(PAGE_TIMEOUT):
                    raise RuntimeError("the shelf's first entry was never painted as in the "
                                       "warm-up")
            finally:
                changes = recorder.stop() if recorder is not None else []
            elements = _check_shelf(running, expected)
            region = _name_region(elements)
            pixels = _stable_pixels(region)
            running.check_running()
        finally:
            running.stop()
    if reference is None:
        return None, Reference(region, pixels)
    if region != reference.region or pixels != reference.pixels:
        raise RuntimeError(f"the shelf's first entry shows at {region}, not at "
                           f"{reference.region} as in the warm-up, or other pixels")
    shown = next(c for c in changes if c.pixels == reference.pixels)
    if shown.first < pressed:
        raise RuntimeError("the shelf's first entry showed before the key was pressed")
    return Sample(shown.first - pressed, pressed - painted, shown.copied - shown.first), reference


def xdotool_start() -> float:
    """Seconds `xdotool key shift` takes by itself: its start, the display and the keyboard
    looked up, a key that nothing takes as a shortcut, its end."""
    started = time.time()
    subprocess.run(["xdotool", "key", "shift"], check=True, capture_output=True, timeout=60)
    return time.time() - started


def run(krt: Program, runs: int, log) -> Figures:
    """A warm-up session for each cache size, which also learns where the first entry shows,
    then `runs` rounds of the four sessions (two cache sizes, two cases) in an order that
    turns from round to round."""
    figures = Figures()
    configurations = [(n, case) for n in (DOCUMENTS, FEW_DOCUMENTS) for case in CASES]
    server = StandInServer(default_page=False).start()
    try:
        with WindowManager(), tempfile.TemporaryDirectory(prefix="krt-bench-shelf-cache-") as root:
            templates = {}
            references = {}
            for documents in (DOCUMENTS, FEW_DOCUMENTS):
                templates[documents] = _template(krt, server, documents,
                                                 Path(root) / str(documents))
                _, references[documents] = session(krt, server, templates[documents], "settled",
                                                   f"shelf-path-warm-{documents}", None)
                log(f"shelf-path: warm-up with {documents} documents: the first entry's name "
                    f"at {references[documents].region}")
            for round_number in range(runs):
                turn = round_number % len(configurations)
                for documents, case in configurations[turn:] + configurations[:turn]:
                    sample, _ = session(krt, server, templates[documents], case,
                                        f"shelf-path-{round_number}-{documents}-{case}",
                                        references[documents])
                    figures.samples.setdefault((documents, case), []).append(sample)
                    log(f"shelf-path: round {round_number}, {documents} documents, {case}: "
                        f"{sample.shown * 1000:.1f} ms (pressed {sample.after_paint * 1000:.0f}"
                        f" ms after the first paint; copied {sample.spread * 1000:.1f} ms "
                        f"after the damage)")
                figures.xdotool.append(xdotool_start())
    finally:
        server.stop()
    log(f"shelf-path: xdotool key by itself takes {statistics.median(figures.xdotool) * 1000:.1f}"
        f" ms (runs {min(figures.xdotool) * 1000:.1f} to {max(figures.xdotool) * 1000:.1f}), "
        f"not counted")
    return figures
