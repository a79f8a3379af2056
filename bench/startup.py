"""Start-up to first paint, memory after load and idle wake-ups of each program, measured in
one start of it: the page reports when it was first painted, the tree's PSS is taken once
the page settled, and the program's own context switches are counted while nothing
happens. For the start with a large document cache, the cache as a previous run left it is
made once (cache_template) and copied into each fresh profile."""

from __future__ import annotations

import dataclasses
import json
import os
import random
import sqlite3
import subprocess
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable

import procstat
from browsers import Program, Running
from desktop_env import DesktopEnv
from polling import wait_until
from shelf import QUALIFIERS, SUBJECTS

SETTLE_SECONDS = 10.0
PAGE_TIMEOUT = 60.0

# A plain page of a reader's library: text, a list and a little style, no images. Its
# script reports the first contentful paint (or, where the engine does not report paints,
# the end of the load event) with the page's time origin, so the harness can place it on
# the wall clock.
PAGE = """<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>KRT library</title>
<style>
body { font: 16px/1.5 sans-serif; margin: 2rem auto; max-width: 48rem; color: #222; }
li { padding: .25rem 0; border-bottom: 1px solid #ddd; }
</style></head>
<body>
<h1>Library</h1>
<p>Your documents, newest first. Choose one to read it in your desktop's viewer.</p>
<ul>__ITEMS__</ul>
<script>
(() => {
  let sent = false;
  function send(kind, time) {
    if (sent) return;
    sent = true;
    fetch("/report", {method: "POST", headers: {"content-type": "text/plain"},
      body: JSON.stringify({context: "startup", run: "__RUN__", kind, time,
                            timeOrigin: performance.timeOrigin})});
  }
  try {
    new PerformanceObserver(list => {
      for (const entry of list.getEntries()) {
        if (entry.name === "first-contentful-paint") send(entry.name, entry.startTime);
      }
    }).observe({type: "paint", buffered: true});
  } catch (error) {}
  addEventListener("load", () => setTimeout(() => {
    send("load", performance.getEntriesByType("navigation")[0].loadEventEnd);
  }, 2000));
})();
</script>
</body>
</html>
"""


def page(run: str) -> str:
    items = "".join(f"<li>Report {n}: quarterly figures, version {n % 7 + 1}</li>"
                    for n in range(1, 41))
    return PAGE.replace("__ITEMS__", items).replace("__RUN__", run)


@dataclass
class Sample:
    startup: float  # seconds from the process start to the page's first paint
    paint_kind: str  # which moment the page reported
    pss: int  # bytes, the whole process tree
    wakeups: float | None  # per second, the program's own process
    # KRT desktop's start-up timeline: seconds from the process start to each step it noted
    steps: dict[str, float] = field(default_factory=dict)


@dataclass
class Figures:
    startup: list[float] = field(default_factory=list)
    pss: list[int] = field(default_factory=list)
    wakeups: list[float] = field(default_factory=list)
    paint_kinds: set[str] = field(default_factory=set)
    steps: dict[str, list[float]] = field(default_factory=dict)

    def add(self, sample: Sample) -> None:
        self.startup.append(sample.startup)
        for step, offset in sample.steps.items():
            self.steps.setdefault(step, []).append(offset)
        self.pss.append(sample.pss)
        self.paint_kinds.add(sample.paint_kind)
        if sample.wakeups is not None:
            self.wakeups.append(sample.wakeups)


def measure_once(program: Program, server, run: str, idle_seconds: float,
                 prepare: Callable[[DesktopEnv], None] | None = None,
                 memory: bool = True) -> Sample:
    """Starts `program` in a fresh desktop on a page marked `run` and measures it. `prepare`
    puts files into the desktop before the start. Without `memory`, the start ends once the
    program noted the page loaded (its timeline complete), without a memory figure."""
    server.add_page("/", page(run))
    with tempfile.TemporaryDirectory(prefix="krt-bench-") as root:
        desktop = DesktopEnv(Path(root))
        timeline = Path(root) / "startup-timeline"
        if prepare is not None:
            prepare(desktop)
        if program.is_krt:
            desktop.write_server_file(json.dumps({"url": server.origin}))
            program = dataclasses.replace(
                program, env={**program.env, "KRT_STARTUP_TIMELINE": str(timeline)})
        running = Running(program, desktop, server.url("/"))
        try:
            report = server.wait_for_report(
                lambda r: r.get("context") == "startup" and r.get("run") == run, PAGE_TIMEOUT
            )
            startup = (report["timeOrigin"] + report["time"]) / 1000 - running.started_at
            if memory:
                time.sleep(SETTLE_SECONDS)
            else:
                wait_until(lambda: "loaded" in read_timeline(timeline, running.started_at),
                           PAGE_TIMEOUT, "the program to note its first page loaded")
            steps = read_timeline(timeline, running.started_at)
            running.check_running()
            pss = procstat.tree_pss_bytes(running.pid) if memory else 0
            wakeups = None
            if idle_seconds > 0:
                before = procstat.context_switches(running.pid)
                time.sleep(idle_seconds)
                after = procstat.context_switches(running.pid)
                wakeups = procstat.switches_between(before, after) / idle_seconds
        finally:
            running.stop()
    return Sample(startup, report["kind"], pss, wakeups, steps)


def read_timeline(path: Path, started_at: float) -> dict[str, float]:
    """The steps the program noted ("<step> <microseconds since the epoch>" a line), as
    seconds from the harness's start of the process; none for a program that keeps none."""
    try:
        lines = path.read_text().splitlines()
    except FileNotFoundError:
        return {}
    steps = {}
    for line in lines:
        step, micros = line.split()
        steps[step] = int(micros) / 1e6 - started_at
    return steps


def run(programs: list[Program], server, runs: int, idle_seconds: float,
        idle_keys: set[str], log, *,
        prepare: dict[str, Callable[[DesktopEnv], None]] | None = None,
        memory: bool = True) -> dict[str, Figures]:
    """Starts each program once to warm up, then `runs` times in a rotating order; counts
    idle wake-ups of the programs named in `idle_keys`. `prepare` names, by program key, what
    goes into each of its fresh desktops before the start."""
    prepare = prepare or {}
    figures = {p.key: Figures() for p in programs}
    for round_number in range(runs + 1):
        shift = round_number % len(programs)
        for program in programs[shift:] + programs[:shift]:
            run_id = f"{program.key}-{round_number}"
            idle = idle_seconds if program.key in idle_keys and round_number > 0 else 0
            sample = measure_once(program, server, run_id, idle, prepare.get(program.key),
                                  memory)
            log(f"{run_id}: start-up {sample.startup:.3f} s ({sample.paint_kind})"
                + (f", PSS {sample.pss / 2**20:.0f} MiB" if memory else "")
                + (f", {sample.wakeups:.1f} wake-ups/s" if sample.wakeups is not None else "")
                + "".join(f", {step} {offset:.3f}" for step, offset in sample.steps.items()))
            if round_number > 0:
                figures[program.key].add(sample)
    return figures


# The kinds of documents a reader keeps, with a median size in bytes and a weight. Sizes are
# those of office documents, so that 10 000 of them stay well within the cache's limit (a
# tenth of the file system, at most 5 GiB) and a start prunes nothing for space.
CACHE_KINDS = [
    ("pdf", 180_000, 45), ("docx", 45_000, 18), ("xlsx", 40_000, 8), ("odt", 35_000, 4),
    ("doc", 60_000, 3), ("pptx", 400_000, 3), ("jpg", 350_000, 6), ("png", 120_000, 3),
    ("txt", 6_000, 5), ("csv", 15_000, 2), ("eml", 30_000, 3),
]
WORDS = ("Sitzung Antrag Frist Beschluss Gutachten Vertrag Rechnung Anlage Verfahren Termin "
         "report meeting contract invoice figures quarter draft minutes review budget").split()
INDEX_TIMEOUT = 900.0


@dataclass(frozen=True)
class CacheTemplate:
    server_cache: Path  # servers/<server> of a cache as a previous run of the program left it
    documents: int
    versions: int


def _cache_name(rng: random.Random, extension: str) -> str:
    day = f"{rng.randint(2019, 2026)}-{rng.randint(1, 12):02}-{rng.randint(1, 28):02}"
    return f"{rng.choice(SUBJECTS)} {day}{rng.choice(QUALIFIERS)}.{extension}"


def write_documents(documents_dir: Path, documents: int, seed: int) -> int:
    """Writes `documents` documents of 1 to 3 versions each in the program's layout
    (<document id>/<version id>/<file name>, read-only files, stored and last opened within the
    last week, one access time per document); the texts are small real files, the others
    sparse files of their size. Returns the number of versions."""
    rng = random.Random(seed)
    now_ns = time.time_ns()
    week_ns = 7 * 86_400 * 10**9
    alphabet = "abcdefghijklmnopqrstuvwxyz0123456789"
    versions = 0
    for number in range(documents):
        document = "".join(rng.choice(alphabet) for _ in range(8)) + f"-{number:06}"
        extension, median, _ = rng.choices(CACHE_KINDS, weights=[k[2] for k in CACHE_KINDS])[0]
        name = _cache_name(rng, extension)
        opened = now_ns - rng.randrange(week_ns // 2)
        count = rng.choices([1, 2, 3], weights=[6, 3, 1])[0]
        for index in range(count):
            version = "".join(rng.choice(alphabet) for _ in range(20))
            directory = documents_dir / document / version
            directory.mkdir(parents=True)
            file = directory / name
            size = max(500, int(rng.lognormvariate(0, 0.8) * median))
            with open(file, "wb") as out:
                if extension == "txt":
                    out.write(" ".join(rng.choice(WORDS) for _ in range(size // 8)).encode())
                else:
                    out.truncate(size)
            file.chmod(0o444)
            stored = now_ns - week_ns // 2 - rng.randrange(week_ns // 3) + index * 10**9
            os.utime(file, ns=(opened if index == count - 1 else stored, stored))
            versions += 1
    return versions


def _indexed(index: Path) -> tuple[bool, int]:
    """Whether the index at `index` is complete, and how many versions it holds; read-only."""
    if not index.exists():
        return False, 0
    try:
        with sqlite3.connect(f"file:{index}?mode=ro", uri=True, timeout=5) as db:
            complete = db.execute("SELECT value FROM meta WHERE key = 'complete'").fetchone()
            count = db.execute("SELECT count(*) FROM entries").fetchone()[0]
    except sqlite3.Error:
        return False, 0
    return bool(complete and complete[0]), count


def cache_template(root: Path, program: Program, server, documents: int, log) -> CacheTemplate:
    """The chosen server's document cache as the program leaves it for the next start: the
    documents written in its layout, then one run of the program on them (which prunes, lists
    and indexes them), ended once its search index is complete and holds every version."""
    desktop = DesktopEnv(root)
    server_cache = desktop.server_cache_dir(server.origin)
    started = time.monotonic()
    versions = write_documents(server_cache / "documents", documents, seed=20270105)
    log(f"cache template: {documents} documents, {versions} versions written in "
        f"{time.monotonic() - started:.1f} s; the program indexes them")
    server.add_page("/", page("template"))
    desktop.write_server_file(json.dumps({"url": server.origin}))
    running = Running(program, desktop, server.url("/"))
    try:
        index = server_cache / "index.sqlite"

        def complete() -> bool:
            running.check_running()
            done, count = _indexed(index)
            return done and count == versions

        wait_until(complete, INDEX_TIMEOUT, lambda: f"the index to hold {versions} versions "
                   f"(it holds {_indexed(index)[1]})")
    finally:
        running.stop()
    left = sum(1 for _ in (server_cache / "documents").glob("*/*"))
    if left != versions:
        raise RuntimeError(f"the program's first run left {left} of {versions} versions")
    log(f"cache template: indexed after {time.monotonic() - started:.1f} s")
    return CacheTemplate(server_cache, documents, versions)


def copy_cache(template: CacheTemplate, origin: str) -> Callable[[DesktopEnv], None]:
    """Puts the template's documents and search index into a fresh desktop's cache, as the
    previous run left them: `cp -a` keeps the files sparse and their times as they were."""
    def prepare(desktop: DesktopEnv) -> None:
        target = desktop.server_cache_dir(origin)
        target.mkdir(parents=True)
        sources = [template.server_cache / "documents"]
        sources += sorted(template.server_cache.glob("index.sqlite*"))
        subprocess.run(["cp", "-a", "--", *map(str, sources), str(target)], check=True)
    return prepare
