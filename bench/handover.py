"""Document hand-over: a page of the stand-in server hands documents of several sizes to the
program with open_document and reports the time from the call to the answer.

Compared in the same run, in a rotating order:
  - the engine's own transfer of the same body to the program in one request: open_document
    called with a JSON media type, which the command refuses ("expected the file's bytes")
    once the request has reached the program; the engine delivers a request together with its
    whole body, so the call costs the transfer and nothing of the command's work;
  - dd of the same bytes with conv=fsync into the file system of the document cache.

Around every call the harness resets the program's peak resident size (VmHWM) and reads it
afterwards, so the growth belongs to that call alone. The page waits for the harness's go
before each call, polling /go/<step>.
"""

from __future__ import annotations

import json
import os
import shutil
import subprocess
import tempfile
import time
from collections import defaultdict
from dataclasses import dataclass, field
from pathlib import Path

import procstat
from browsers import Program, Running
from desktop_env import DesktopEnv

TIMEOUT = 300.0
EXPECTED_BYTES = "expected the file's bytes"

PAGE = """<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>KRT hand-over</title></head>
<body><p>Handing over documents.</p>
<script>
(async () => {
  const plan = __PLAN__;
  const buffers = new Map();
  const report = value => fetch("/report", {method: "POST",
      headers: {"content-type": "text/plain"}, body: JSON.stringify(value)});
  const pause = ms => new Promise(resolve => setTimeout(resolve, ms));
  async function bytesOf(size) {
    if (!buffers.has(size)) buffers.set(size, await (await fetch("/doc/" + size)).arrayBuffer());
    return buffers.get(size);
  }
  async function gate(step) {
    while (!(await fetch("/go/" + step, {cache: "no-store"})).ok) await pause(10);
  }
  // The same round trip as window.__KRT__.invoke, but with a body the command refuses.
  async function transferOnly(body, headers) {
    const response = await fetch("krtipc://bridge/open_document", {method: "POST", body,
        headers: {...headers, "x-krt-bridge": "1", "content-type": "application/json"}});
    const text = await response.text();
    const value = text === "" ? null : JSON.parse(text);
    if (!response.ok) throw value;
    return value;
  }
  for (const step of plan) {
    const body = await bytesOf(step.size);
    await report({context: "handover", ready: step.step});
    await gate(step.step);
    const headers = {"x-krt-document": step.id, "x-krt-version": step.version,
                     "x-krt-file-name": "bench.pdf"};
    let answer;
    const start = performance.now();
    try {
      const value = await (step.kind === "document"
          ? window.__KRT__.invoke("open_document", body, headers)
          : transferOnly(body, headers));
      answer = {ok: true, value};
    } catch (error) {
      answer = {ok: false, error: String(error)};
    }
    const ms = performance.now() - start;
    await report({context: "handover", done: step.step, ms, answer});
  }
})();
</script></body></html>
"""


@dataclass
class SizeFigures:
    """Per kind of transfer ("document", "engine", "dd"): its times, and for the calls into
    the program the growth of the program's peak resident size."""

    seconds: dict[str, list[float]] = field(default_factory=lambda: defaultdict(list))
    growth: dict[str, list[int]] = field(default_factory=lambda: defaultdict(list))


def _schedule(sizes: list[int], runs: int) -> list[tuple[int, int, str]]:
    """(round, size, what) in the order they run; round 0 warms up."""
    kinds = ["document", "engine", "dd"]
    order = []
    for round_number in range(runs + 1):
        for size in sizes:
            shift = round_number % len(kinds)
            for kind in kinds[shift:] + kinds[:shift]:
                order.append((round_number, size, kind))
    return order


def _check(kind: str, answer: dict) -> None:
    if kind == "document" and not (answer["ok"] and answer["value"] is None):
        raise RuntimeError(f"open_document failed: {answer}")
    if kind == "engine" and (answer["ok"] or answer["error"] != EXPECTED_BYTES):
        raise RuntimeError(f"the transfer-only call answered {answer}, not {EXPECTED_BYTES!r}")


def run(krt: Program, server, sizes: list[int], runs: int, log) -> dict[int, SizeFigures]:
    schedule = _schedule(sizes, runs)
    plan = [
        {"step": n, "size": size, "kind": kind, "id": f"bench-{n}", "version": f"v{time.time_ns()}"}
        for n, (_, size, kind) in enumerate(schedule) if kind != "dd"
    ]
    steps = iter(plan)
    figures = {size: SizeFigures() for size in sizes}
    with tempfile.TemporaryDirectory(prefix="krt-bench-") as root:
        desktop = DesktopEnv(Path(root) / "desktop")
        desktop.write_server_file(json.dumps({"url": server.origin}))
        sources = {size: Path(root) / f"source-{size}" for size in sizes}
        for size, source in sources.items():
            source.write_bytes(os.urandom(size))
            server.add_page(f"/doc/{size}", source.read_bytes(), "application/octet-stream")
        server.add_page("/", PAGE.replace("__PLAN__", json.dumps(plan)))
        running = Running(krt, desktop, server.url("/"))
        try:
            for round_number, size, kind in schedule:
                growth = None
                if kind == "dd":
                    seconds = _dd(sources[size], desktop.cache_home / "dd-copy")
                else:
                    seconds, growth = _call(server, running, next(steps))
                    shutil.rmtree(desktop.app_cache_dir / "servers", ignore_errors=True)
                log(f"hand-over {size / 10**6:g} MB round {round_number} {kind}: "
                    f"{seconds * 1000:.1f} ms"
                    + (f", peak growth {growth / 10**6:.1f} MB" if growth is not None else ""))
                if round_number > 0:
                    figures[size].seconds[kind].append(seconds)
                    if growth is not None:
                        figures[size].growth[kind].append(growth)
        finally:
            running.stop()
    return figures


def _call(server, running: Running, step: dict) -> tuple[float, int]:
    """Lets the page make the call of `step`; returns its time and the program's peak growth."""
    n = step["step"]
    server.wait_for_report(lambda r: r.get("context") == "handover" and r.get("ready") == n,
                           TIMEOUT)
    running.check_running()
    procstat.reset_peak_rss(running.pid)
    before = procstat.peak_rss_bytes(running.pid)
    server.add_page(f"/go/{n}", "go", "text/plain")
    done = server.wait_for_report(lambda r: r.get("context") == "handover" and r.get("done") == n,
                                  TIMEOUT)
    growth = procstat.peak_rss_bytes(running.pid) - before
    _check(step["kind"], done["answer"])
    return done["ms"] / 1000, growth


def _dd(source: Path, target: Path) -> float:
    start = time.perf_counter()
    subprocess.run(["dd", f"if={source}", f"of={target}", "bs=1M", "conv=fsync", "status=none"],
                   check=True)
    seconds = time.perf_counter() - start
    target.unlink()
    return seconds

