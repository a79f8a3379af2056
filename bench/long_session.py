"""A reader's long day in one window: a chain of pages, each with text, three images of its
own and some script state, each moving on to the next once it is painted with its images, as
a reader goes from document to document. Measured per program start: the memory after the
first page settled, the pages per second along the chain, and the memory after the chain
and a quiet spell, summed over the process tree and split by process."""

from __future__ import annotations

import json
import struct
import tempfile
import time
import zlib
from dataclasses import dataclass, field
from pathlib import Path

import procstat
from browsers import Program, Running
from desktop_env import DesktopEnv

SETTLE_SECONDS = 10.0
PAGE_TIMEOUT = 60.0
IMAGE_WIDTH = 640
IMAGE_HEIGHT = 480

# Every page of the chain: its number and the run come from its address. It reports once
# it is painted with its images (the load event, then two animation frames), waits on the
# first page for the harness's word at /long/go, and goes on by following a link, so the
# history grows as a reader's does.
PAGE = """<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>Document __N__</title>
<style>
body { font: 16px/1.5 sans-serif; margin: 2rem auto; max-width: 48rem; color: #222; }
img { display: block; width: 100%; height: auto; margin: 1rem 0; }
</style></head>
<body>
<h1>Document __N__ of the day</h1>
__TEXT__
<img src="/long/img/__N__-0.png" width="640" height="480" alt="Figure 1">
<img src="/long/img/__N__-1.png" width="640" height="480" alt="Figure 2">
<img src="/long/img/__N__-2.png" width="640" height="480" alt="Figure 3">
<p><a id="next" href="/long/__NEXT__">Next document</a></p>
<script>
(() => {
  const run = new URLSearchParams(location.search).get("run");
  // What a reader's page keeps in its script: an index of its text.
  window.documentIndex = Array.from({length: 20000},
      (_, i) => ({entry: i, words: "document __N__ entry " + i, seen: i % 3 === 0}));
  function report(value) {
    return fetch("/report", {method: "POST", headers: {"content-type": "text/plain"},
                             body: JSON.stringify(Object.assign({context: "long", run}, value))});
  }
  addEventListener("load", () => requestAnimationFrame(() => requestAnimationFrame(async () => {
    await report({n: __N__, time: performance.timeOrigin + performance.now(),
                  indexed: window.documentIndex.length});
    if (__N__ === __LAST__) return;
    if (__N__ === 0) {
      while (!(await fetch("/long/go?run=" + run, {cache: "no-store"})).ok) {
        await new Promise(resolve => setTimeout(resolve, 100));
      }
    }
    const next = document.getElementById("next");
    next.href = next.getAttribute("href") + "?run=" + encodeURIComponent(run);
    next.click();
  })));
})();
</script>
</body>
</html>
"""

PARAGRAPH = ("<p>Paragraph {k} of document {n}: the figures of the quarter, the notes of the "
             "meeting and the decisions taken, as the reader finds them in every document of "
             "the library, with a sentence or two more so that the page has text to lay out "
             "and to search.</p>")


def _png(width: int, height: int, seed: int) -> bytes:
    """A PNG of its own for every seed: bands and a gradient, cheap to make and to compress,
    as large as any photograph once decoded."""
    base = bytearray(
        ((x * (seed % 7 + 1) + seed * 37) % 256) if c == 0 else
        ((x // 3 + seed * 11) % 256) if c == 1 else ((seed * 53 + x // 5) % 256)
        for x in range(width) for c in range(3)
    )
    rows = bytearray()
    for y in range(height):
        shift = (y * (seed % 5 + 1) * 3) % len(base)
        rows += b"\x00" + base[shift:] + base[:shift]

    def chunk(kind: bytes, data: bytes) -> bytes:
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(bytes(rows), 1)) + chunk(b"IEND", b""))


def add_pages(server, pages: int) -> None:
    """The chain's pages and their images on the stand-in server: /long/0 to /long/N-1."""
    text = "".join(PARAGRAPH.format(k=k, n="{n}") for k in range(8))
    for n in range(pages):
        page = (PAGE.replace("__TEXT__", text.replace("{n}", str(n)))
                .replace("__NEXT__", str(n + 1)).replace("__LAST__", str(pages - 1))
                .replace("__N__", str(n)))
        server.add_page(f"/long/{n}", page)
        for k in range(3):
            server.add_page(f"/long/img/{n}-{k}.png",
                            _png(IMAGE_WIDTH, IMAGE_HEIGHT, n * 3 + k), "image/png")


@dataclass
class Sample:
    after_load: int  # PSS bytes of the tree once the first page settled
    pages_per_second: float
    after_idle: int  # PSS bytes of the tree after the chain and the quiet spell
    by_process: dict[str, int]  # after the quiet spell: "own" and each helper by name


@dataclass
class Figures:
    samples: list[Sample] = field(default_factory=list)

    def values(self, name: str) -> list[float]:
        return [getattr(s, name) for s in self.samples]

    def process_values(self, name: str) -> list[int]:
        return [s.by_process.get(name, 0) for s in self.samples]


def pss_by_process(root: int) -> dict[str, int]:
    """The tree's PSS by process: the program's own process as "own", the others summed by
    their program's name (WebKitWebProcess, WebKitNetworkProcess, chromium's helpers, ...)."""
    split: dict[str, int] = {}
    for pid in procstat.process_tree(root):
        try:
            pss = procstat.pss_bytes(pid)
            # Chromium's helpers rewrite their command line into one text with spaces.
            command = Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0", 1)[0]
            program = command.split(b" ", 1)[0].decode(errors="replace")
            name = "own" if pid == root else Path(program).name
        except (OSError, ValueError):
            continue
        split[name] = split.get(name, 0) + pss
    return split


def measure_once(program: Program, server, run: str, pages: int, idle_seconds: float) -> Sample:
    with tempfile.TemporaryDirectory(prefix="krt-bench-") as root:
        desktop = DesktopEnv(Path(root))
        first = server.url(f"/long/0?run={run}")
        if program.is_krt:
            # The program opens the stored server's root; the chain starts there.
            server.add_page("/", f'<!doctype html><meta http-equiv="refresh" content="0; '
                                 f'url={json.dumps(first)[1:-1]}">')
            desktop.write_server_file(json.dumps({"url": server.origin}))
        running = Running(program, desktop, first)
        try:
            def reported(n: int):
                return server.wait_for_report(
                    lambda r: r.get("context") == "long" and r.get("run") == run
                    and r.get("n") == n, PAGE_TIMEOUT * (1 if n == 0 else pages))

            reported(0)
            time.sleep(SETTLE_SECONDS)
            running.check_running()
            after_load = procstat.tree_pss_bytes(running.pid)
            server.add_page("/long/go", "go", "text/plain")
            first_after = reported(1)
            last = reported(pages - 1)
            server.add_page("/long/go", "wait", "text/plain", status=404)
            rate = (pages - 2) / ((last["time"] - first_after["time"]) / 1000)
            time.sleep(idle_seconds)
            running.check_running()
            by_process = pss_by_process(running.pid)
            after_idle = sum(by_process.values())
        finally:
            running.stop()
    return Sample(after_load, rate, after_idle, by_process)


def run(programs: list[Program], server, runs: int, pages: int, idle_seconds: float,
        log) -> dict[str, Figures]:
    """Each program once to warm up, then `runs` times in a rotating order."""
    log(f"long session: making {pages} pages with {pages * 3} images")
    add_pages(server, pages)
    server.add_page("/long/go", "wait", "text/plain", status=404)
    figures = {p.key: Figures() for p in programs}
    for round_number in range(runs + 1):
        shift = round_number % len(programs)
        for program in programs[shift:] + programs[:shift]:
            run_id = f"long-{program.key}-{round_number}"
            sample = measure_once(program, server, run_id, pages, idle_seconds)
            split = ", ".join(f"{name} {value / 2**20:.0f}" for name, value in
                              sorted(sample.by_process.items(), key=lambda i: -i[1])[:4])
            log(f"{run_id}: after load {sample.after_load / 2**20:.0f} MiB, "
                f"{sample.pages_per_second:.1f} pages/s, after {pages} pages and "
                f"{idle_seconds:g} s idle {sample.after_idle / 2**20:.0f} MiB ({split})")
            if round_number > 0:
                figures[program.key].samples.append(sample)
    return figures
