"""Start-up to first paint, memory after load and idle wake-ups of each program, measured in
one start of it: the page reports when it was first painted, the tree's PSS is taken once
the page settled, and the program's own context switches are counted while nothing
happens."""

from __future__ import annotations

import dataclasses
import json
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

import procstat
from browsers import Program, Running
from desktop_env import DesktopEnv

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


def measure_once(program: Program, server, run: str, idle_seconds: float) -> Sample:
    """Starts `program` in a fresh desktop on a page marked `run` and measures it."""
    server.add_page("/", page(run))
    with tempfile.TemporaryDirectory(prefix="krt-bench-") as root:
        desktop = DesktopEnv(Path(root))
        timeline = Path(root) / "startup-timeline"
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
            time.sleep(SETTLE_SECONDS)
            steps = read_timeline(timeline, running.started_at)
            running.check_running()
            pss = procstat.tree_pss_bytes(running.pid)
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
        idle_keys: set[str], log) -> dict[str, Figures]:
    """Starts each program once to warm up, then `runs` times in a rotating order; counts
    idle wake-ups of the programs named in `idle_keys`."""
    figures = {p.key: Figures() for p in programs}
    for round_number in range(runs + 1):
        shift = round_number % len(programs)
        for program in programs[shift:] + programs[:shift]:
            run_id = f"{program.key}-{round_number}"
            idle = idle_seconds if program.key in idle_keys and round_number > 0 else 0
            sample = measure_once(program, server, run_id, idle)
            log(f"{run_id}: start-up {sample.startup:.3f} s ({sample.paint_kind}), "
                f"PSS {sample.pss / 2**20:.0f} MiB"
                + (f", {sample.wakeups:.1f} wake-ups/s" if sample.wakeups is not None else "")
                + "".join(f", {step} {offset:.3f}" for step, offset in sample.steps.items()))
            if round_number > 0:
                figures[program.key].add(sample)
    return figures
