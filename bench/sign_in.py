"""Browser sign-in: the latency from the browser's callback request to the page's
`browser-sign-in` handler, against the round trip of a plain GET to the stand-in server,
and the wake-ups the waiting callback server costs.

The page starts a sign-in at load, and once the last one arrived loads itself again for the
next (the program lets a page start one sign-in per load without an input of the user); the
recording default browser logs the start address with its `return` parameter; the harness
then sends the callback itself, noting the wall-clock time, and the page reports when its
handler ran (performance.timeOrigin + performance.now()).
"""

from __future__ import annotations

import http.client
import json
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path
from urllib.parse import parse_qs, urlsplit

import procstat
from browsers import Program, Running
from desktop_env import DesktopEnv

TIMEOUT = 60.0
SETTLE_SECONDS = 2.0

PAGE = """<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>KRT sign-in</title></head>
<body><p>Signing in.</p>
<script>
(async () => {
  const rounds = __ROUNDS__;
  const start = __START__;
  const pauseMs = __PAUSE_MS__;
  const report = value => fetch("/report", {method: "POST",
      headers: {"content-type": "text/plain"}, body: JSON.stringify(value)});
  // The round this load of the page starts, from its query (?round=N; none for the first).
  const current = Number(new URLSearchParams(location.search).get("round") || 0);
  async function begin() {
    let answer;
    try {
      answer = {ok: true, value: await window.__KRT__.invoke("sign_in_in_browser", {start})};
    } catch (error) {
      answer = {ok: false, error: String(error)};
    }
    report({context: "sign-in", started: current, answer});
  }
  // The next sign-in starts in the next load of the page, which follows as soon as the last
  // one arrived, or a pause later when the harness asks for one, so that the page does nothing
  // at all while the harness counts wake-ups.
  await window.__KRT__.listen("browser-sign-in", event => {
    const at = performance.timeOrigin + performance.now();
    const token = event.payload.token || "";
    const next = () => location.replace(`/?round=${current + 1}`);
    // Leaving the page would cut the report short: the next load waits for its answer.
    report({context: "sign-in", event: current, at, payload: event.payload}).finally(() => {
      if (current + 1 < rounds) setTimeout(next, token.endsWith("-pause") ? pauseMs : 0);
    });
  });
  begin();
})();
</script></body></html>
"""


@dataclass
class SignInFigures:
    latency_s: list[float] = field(default_factory=list)
    plain_get_s: list[float] = field(default_factory=list)
    idle_wakeups: list[float] = field(default_factory=list)
    waiting_wakeups: list[float] = field(default_factory=list)


def _get(url: str) -> None:
    parts = urlsplit(url)
    connection = http.client.HTTPConnection(parts.hostname, parts.port, timeout=TIMEOUT)
    try:
        connection.request("GET", parts.path + ("?" + parts.query if parts.query else ""))
        response = connection.getresponse()
        response.read()
        if response.status != 200:
            raise RuntimeError(f"GET {url} answered {response.status}")
    finally:
        connection.close()


def _wait_for_opened(desktop: DesktopEnv, count: int) -> str:
    deadline = time.monotonic() + TIMEOUT
    while len(desktop.opened()) <= count:
        if time.monotonic() > deadline:
            raise RuntimeError("the sign-in address never reached the default browser")
        time.sleep(0.005)
    return desktop.opened()[count]


def _wait_for_round(server, desktop: DesktopEnv, running: Running, n: int, timeout: float) -> str:
    """Waits until the page started sign-in `n`; returns the callback address that the
    default browser got with it (the n-th address the desktop was asked to open)."""
    started = server.wait_for_report(
        lambda r: r.get("context") == "sign-in" and r.get("started") == n, timeout)
    if not started["answer"]["ok"]:
        raise RuntimeError(f"sign_in_in_browser failed: {started['answer']}")
    running.check_running()
    address = _wait_for_opened(desktop, n)
    return parse_qs(urlsplit(address).query)["return"][0]


def _complete(server, callback: str, n: int, token: str) -> tuple[float, float]:
    """Sends the callback of sign-in `n` as the browser would; returns the latency to the
    page's handler and, for comparison, the round trip of a plain GET just before."""
    time.sleep(0.1)
    began = time.perf_counter()
    _get(server.url("/ping"))
    plain = time.perf_counter() - began
    sent = time.time()
    _get(f"{callback}?to=auth&token={token}")
    event = server.wait_for_report(
        lambda r: r.get("context") == "sign-in" and r.get("event") == n, TIMEOUT)
    if event["payload"] != {"to": "auth", "token": token, "error": None}:
        raise RuntimeError(f"browser-sign-in carried {event['payload']}")
    return event["at"] / 1000 - sent, plain


def _wakeups(pid: int, seconds: float) -> float:
    before = procstat.context_switches(pid)
    time.sleep(seconds)
    return procstat.switches_between(before, procstat.context_switches(pid)) / seconds


def run(krt: Program, server, rounds: int, idle_runs: int, idle_seconds: float,
        log) -> SignInFigures:
    """One warm-up sign-in, `rounds` timed ones, then `idle_runs` during each of which the
    program's wake-ups are counted while its callback server waits and, after the callback,
    while nothing waits."""
    figures = SignInFigures()
    total = 1 + rounds + idle_runs
    pause = idle_seconds + 2.0
    server.add_page("/ping", "pong", "text/plain")
    server.add_page("/", PAGE.replace("__ROUNDS__", str(total))
                    .replace("__START__", json.dumps(server.url("/api/auth/mobile/start")))
                    .replace("__PAUSE_MS__", str(int(pause * 1000))))
    with tempfile.TemporaryDirectory(prefix="krt-bench-") as root:
        desktop = DesktopEnv(Path(root))
        desktop.write_server_file(json.dumps({"url": server.origin}))
        running = Running(krt, desktop, server.url("/"))
        try:
            for n in range(total):
                timed = 0 < n <= rounds
                counts_idle = n > rounds
                callback = _wait_for_round(server, desktop, running, n, TIMEOUT + pause)
                if counts_idle:
                    # The page was loaded just before it started this sign-in: its load's
                    # work is over before the count starts.
                    time.sleep(SETTLE_SECONDS)
                    figures.waiting_wakeups.append(_wakeups(running.pid, idle_seconds))
                token = f"bench-{n}" + ("-pause" if counts_idle else "")
                latency, plain = _complete(server, callback, n, token)
                log(f"sign-in {n}: {latency * 1000:.1f} ms, plain GET {plain * 1000:.2f} ms")
                if timed:
                    figures.latency_s.append(latency)
                    figures.plain_get_s.append(plain)
                if counts_idle:
                    time.sleep(0.5)
                    figures.idle_wakeups.append(_wakeups(running.pid, idle_seconds))
                    log(f"sign-in wake-ups/s: {figures.waiting_wakeups[-1]:.1f} with a callback "
                        f"server waiting, {figures.idle_wakeups[-1]:.1f} without")
        finally:
            running.stop()
    return figures
