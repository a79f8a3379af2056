"""Indexing a long PDF while the window keeps drawing: a page of the stand-in server hands a
1000-page PDF with text to the program with open_document, and the harness follows it into
the server's search index (index.sqlite in the server's cache directory, read-only), until a
word that only its last page holds is found there.

Measured from outside the program, each start from a fresh profile:
  - the UI thread's main loop, by pinging the window (bench/ui_ping.py) every 5 ms: the
    longest answer from the hand-over to the document being indexed, against the longest over
    an idle window of the same length just before it;
  - the program's own process's memory: its peak resident size (VmHWM) is reset just before
    the hand-over and read once the document is indexed, less its VmRSS before; and its VmRSS
    then, less the same;
  - the time from the call to the document being found in the index.

Each round starts the program twice, in a rotating order: once for the PDF, once for random
bytes of the same size under a PDF's name, which the extractor refuses at once, so that its
figures are what the hand-over and the indexing of a name cost without any text. In both,
a one-page PDF is handed over and indexed first, so that the index exists as it does for a
reader who has documents already, and the hand-over path has run once.
"""

from __future__ import annotations

import json
import os
import sqlite3
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

import procstat
from browsers import Program, Running
from desktop_env import DesktopEnv
from pdf_book import FIRST_PAGE_WORD, LAST_PAGE_WORD, book
from pdf_documents import pdf_with_pages

HERE = Path(__file__).resolve().parent
TIMEOUT = 180.0
POLL_S = 0.02
# The shortest quiet spell before the hand-over; it is made longer than the indexing takes.
QUIET_S = 3.0
LEAD_WORD = "Vorlaufdokumentmarkierung"

PAGE = """<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>KRT indexing</title></head>
<body><p>Handing over a long document.</p>
<script>
(async () => {
  const plan = __PLAN__;
  const report = value => fetch("/report", {method: "POST",
      headers: {"content-type": "text/plain"}, body: JSON.stringify(value)});
  const pause = ms => new Promise(resolve => setTimeout(resolve, ms));
  const bodies = [];
  for (const step of plan) bodies.push(await (await fetch(step.path)).arrayBuffer());
  for (const [index, step] of plan.entries()) {
    await report({context: "index-pdf", ready: step.step});
    while (!(await fetch("/go/" + step.step, {cache: "no-store"})).ok) await pause(10);
    const headers = {"x-krt-document": step.id, "x-krt-version": step.version,
                     "x-krt-file-name": step.name};
    let answer;
    const start = performance.now();
    try {
      answer = {ok: true, value: await window.__KRT__.invoke("open_document", bodies[index],
                                                             headers)};
    } catch (error) {
      answer = {ok: false, error: String(error)};
    }
    const end = performance.now();
    await report({context: "index-pdf", done: step.step, answer,
                  start: performance.timeOrigin + start, end: performance.timeOrigin + end});
  }
})();
</script></body></html>
"""


@dataclass
class Start:
    """One hand-over followed into the index."""

    kind: str  # "book" or "noise"
    call_s: float  # the call to its answer
    indexed_s: float  # the call to the document found in the index
    stall_s: float  # longest ping answer from the call until the memory settled after it
    stall_call_s: float  # the same within the call alone
    idle_stall_s: float  # longest ping answer over as long an idle window just before
    idle_window_s: float
    peak_growth: int  # VmHWM once indexed and settled, less VmRSS before the call
    resident_growth: int  # VmRSS once indexed and settled, less VmRSS before the call
    pings: int


@dataclass
class Figures:
    pages: int
    book_bytes: int
    text_bytes: int
    starts: list[Start] = field(default_factory=list)

    def of(self, kind: str) -> list[Start]:
        return [s for s in self.starts if s.kind == kind]


def _rss_bytes(pid: int) -> int:
    for line in (Path("/proc") / str(pid) / "status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) * 1024
    raise ValueError(f"no VmRSS for process {pid}")


def _settled_rss_bytes(pid: int) -> int:
    """VmRSS once three readings 50 ms apart are within 64 KiB of each other (the kernel sums
    its counters lazily), at most 5 s later."""
    readings = [_rss_bytes(pid)]
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        time.sleep(0.05)
        readings.append(_rss_bytes(pid))
        if len(readings) >= 3 and max(readings[-3:]) - min(readings[-3:]) <= 64 * 1024:
            break
    return readings[-1]


class IndexWatch:
    """The server's index.sqlite, read-only, in autocommit: every query sees the index as the
    program last committed it, and holds no lock past its own end."""

    def __init__(self, path: Path) -> None:
        self.path = path
        self.connection: sqlite3.Connection | None = None

    def _query(self, sql: str, arguments: tuple) -> int:
        if self.connection is None:
            if not self.path.exists():
                return 0
            self.connection = sqlite3.connect(f"file:{self.path}?mode=ro", uri=True,
                                              isolation_level=None, timeout=1.0)
        try:
            return self.connection.execute(sql, arguments).fetchone()[0]
        except sqlite3.OperationalError:
            return 0  # the tables are being made

    def has_word(self, document: str, word: str) -> bool:
        # The full-text table needs the program's own tokenizer, which this connection lacks;
        # its content table is a plain one, written in the same transaction as the words. A
        # long text is kept there in several rows (its parts), each cut at white space, so a
        # word is whole in one of them.
        return self._query("SELECT count(*) FROM fulltext_content WHERE c0 = ? AND instr(c3, ?) > 0",
                           (document, word)) > 0

    def has_entry(self, document: str) -> bool:
        return self._query("SELECT count(*) FROM entries WHERE document = ?", (document,)) > 0

    def close(self) -> None:
        if self.connection is not None:
            self.connection.close()


class UiPing:
    """bench/ui_ping.py on the program's window, for the whole start."""

    def __init__(self, pid: int) -> None:
        self.process = subprocess.Popen([sys.executable, str(HERE / "ui_ping.py"), str(pid)],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if not line.startswith("window "):
            self.process.kill()
            raise RuntimeError(f"ui_ping found no window: {line!r}")

    def stop(self) -> list[tuple[float, float]]:
        """(sent, answered) of every ping, answered -1 where none came."""
        out, _ = self.process.communicate("", timeout=30)
        pings = []
        for line in out.splitlines():
            sent, answered = line.split()
            pings.append((float(sent), float(answered)))
        return pings


def longest_answer(pings: list[tuple[float, float]], start: float, end: float,
                   stopped: float) -> tuple[float, int]:
    """The longest answer time of the pings sent from `start` to `end` (monotonic), a ping
    never answered counting until `stopped`; and how many pings that was."""
    within = [(s, a if a >= 0 else stopped) for s, a in pings if start <= s < end]
    return max((a - s for s, a in within), default=float("nan")), len(within)


def _step(n: int, path: str, name: str) -> dict:
    return {"step": n, "path": path, "name": name, "id": f"index-pdf-{n}-{time.time_ns()}",
            "version": f"v{time.time_ns()}"}


def _one_start(krt: Program, server, kind: str, quiet_s: float, number: int) -> Start:
    # The stand-in server keeps its pages and reports from start to start: each start's steps
    # have numbers of their own.
    lead, main = 2 * number, 2 * number + 1
    plan = [_step(lead, "/index-pdf/lead", "Vorlauf.pdf"),
            _step(main, f"/index-pdf/{kind}", "Handbuch.pdf")]
    with tempfile.TemporaryDirectory(prefix="krt-bench-") as root:
        desktop = DesktopEnv(Path(root) / "desktop")
        desktop.write_server_file(json.dumps({"url": server.origin}))
        server.add_page("/", PAGE.replace("__PLAN__", json.dumps(plan)))
        running = Running(krt, desktop, server.url("/"))
        watch = IndexWatch(desktop.server_cache_dir(server.origin) / "index.sqlite")
        ping = None
        try:
            _hand_over(server, running, lead)
            _wait(running, lambda: watch.has_word(plan[0]["id"], LEAD_WORD), "the lead document")
            ping = UiPing(running.pid)
            _wait_report(server, running, {"ready": main})
            time.sleep(quiet_s)  # the idle window the indexing is compared with
            procstat.reset_peak_rss(running.pid)
            before = _rss_bytes(running.pid)
            wall, mono = time.time(), time.monotonic()
            server.add_page(f"/go/{main}", "go", "text/plain")
            if kind == "book":
                _wait(running, lambda: watch.has_word(plan[1]["id"], LAST_PAGE_WORD), "the book")
            else:
                _wait(running, lambda: watch.has_entry(plan[1]["id"]), "the random bytes")
            indexed_mono = time.monotonic()
            after = _settled_rss_bytes(running.pid)
            settled_mono = time.monotonic()
            peak = procstat.peak_rss_bytes(running.pid)
            done = _wait_report(server, running, {"done": main})
            if not (done["answer"]["ok"] and done["answer"]["value"] is None):
                raise RuntimeError(f"open_document failed: {done['answer']}")
            if kind == "book" and not watch.has_word(plan[1]["id"], FIRST_PAGE_WORD):
                raise RuntimeError("the book's first page is not in the index")
            pings, stopped = ping.stop(), time.monotonic()
            ping = None
        finally:
            if ping is not None:
                ping.stop()
            watch.close()
            running.stop()
    # The page's clock is the wall clock; the pings' is the monotonic one.
    call_start = mono + (done["start"] / 1000 - wall)
    call_end = mono + (done["end"] / 1000 - wall)
    indexed_s = indexed_mono - call_start
    # The program may still give memory back once the document is in the index; the UI thread
    # is watched until its memory has settled.
    watched_s = settled_mono - call_start
    idle_window = min(watched_s, quiet_s)
    stall, count = longest_answer(pings, call_start, settled_mono, stopped)
    stall_call, _ = longest_answer(pings, call_start, call_end, stopped)
    idle_stall, _ = longest_answer(pings, call_start - idle_window, call_start, stopped)
    return Start(kind, call_end - call_start, indexed_s, stall, stall_call, idle_stall,
                 idle_window, peak - before, after - before, count)


def _wait(running: Running, ready, what: str) -> None:
    deadline = time.monotonic() + TIMEOUT
    while not ready():
        running.check_running()
        if time.monotonic() > deadline:
            raise RuntimeError(f"{what} did not reach the index within {TIMEOUT:g} s")
        time.sleep(POLL_S)


def _wait_report(server, running: Running, fields: dict) -> dict:
    running.check_running()
    return server.wait_for_report(
        lambda r: r.get("context") == "index-pdf" and all(r.get(k) == v for k, v in fields.items()),
        TIMEOUT)


def _hand_over(server, running: Running, n: int) -> None:
    _wait_report(server, running, {"ready": n})
    server.add_page(f"/go/{n}", "go", "text/plain")
    done = _wait_report(server, running, {"done": n})
    if not (done["answer"]["ok"] and done["answer"]["value"] is None):
        raise RuntimeError(f"open_document failed: {done['answer']}")


def extracted_bytes(krt: Program, pdf: bytes) -> int:
    """The bytes of text the program's own extractor, beside it, gives of `pdf`."""
    extractor = Path(krt.argv[0]).with_name("krt-extract-text")
    with tempfile.NamedTemporaryFile(suffix=".pdf") as file:
        file.write(pdf)
        file.flush()
        result = subprocess.run([str(extractor), "--", file.name], capture_output=True,
                                check=True)
    return len(result.stdout)


def run(krt: Program, server, pages: int, runs: int, log) -> Figures:
    pdf = book(pages, 300)
    figures = Figures(pages, len(pdf), extracted_bytes(krt, pdf))
    log(f"index-pdf: {pages} pages, {len(pdf) / 10**6:.1f} MB, "
        f"{figures.text_bytes / 10**6:.1f} MB of text")
    server.add_page("/index-pdf/lead", pdf_with_pages([f"Vorlauf {LEAD_WORD}"]),
                    "application/octet-stream")
    server.add_page("/index-pdf/book", pdf, "application/octet-stream")
    server.add_page("/index-pdf/noise", os.urandom(len(pdf)), "application/octet-stream")
    quiet_s = QUIET_S
    number = 0
    for round_number in range(runs + 1):
        kinds = ["book", "noise"] if round_number % 2 == 0 else ["noise", "book"]
        for kind in kinds:
            start = _one_start(krt, server, kind, quiet_s, number)
            number += 1
            log(f"index-pdf round {round_number} {kind}: indexed in {start.indexed_s:.2f} s "
                f"(call {start.call_s * 1000:.0f} ms), longest UI stall "
                f"{start.stall_s * 1000:.1f} ms (in the call {start.stall_call_s * 1000:.1f} ms;"
                f" idle {start.idle_stall_s * 1000:.1f} ms over {start.idle_window_s:.1f} s), "
                f"{start.pings} pings, peak growth {start.peak_growth / 10**6:.1f} MB, "
                f"resident {start.resident_growth / 10**6:.1f} MB")
            if round_number == 0 and kind == "book":
                # Every later idle window is at least as long as the indexing it precedes.
                quiet_s = max(QUIET_S, 1.5 * start.indexed_s)
            elif round_number > 0:
                figures.starts.append(start)
    return figures
