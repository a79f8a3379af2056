"""Several servers: how long the window takes from a click on another server's entry of the
setup page to that server's first paint, against a cold start of the program on that server,
and the memory of the process tree after many switches back and forth, against its memory
after the first load.

Two stand-in servers, A and B, each serve the start-up benchmark's page, which reports its
first contentful paint with its time origin. Every start is from a fresh profile in which both
servers were used (servers.json lists both, server.json names the one the program starts on).
A user's way is taken: Ctrl+Shift+L on the server's page, the setup page read through the
accessibility bus, a click on the other server's entry.
"""

from __future__ import annotations

import json
import subprocess
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

import procstat
import startup
import x11
from accessibility import named, wait_for_elements, wait_for_shown_page
from browsers import Program, Running
from desktop_input import click_where_pointing, point_at, press_keys
from desktop_env import DesktopEnv
from krt_process import helper_processes_of
from long_session import pss_by_process
from polling import wait_until
from stand_in_server import StandInServer

PAGE_TIMEOUT = startup.PAGE_TIMEOUT
SETTLE_SECONDS = startup.SETTLE_SECONDS
# The setup page as Ctrl+Shift+L opens it, in the program's language (English here).
SETUP_PAGE = "krt://app/index.html?lang=en"
# The names the kernel keeps for the engine's helpers, cut to 15 characters.
WEB_PROCESS = "WebKitWebProces"
NETWORK_PROCESS = "WebKitNetworkPr"


@dataclass
class Session:
    """One start of the program on A and its switches."""

    # Seconds from the click on the other server's entry to its first paint, switch by switch:
    # the first to B, then back to A, and so on.
    switches: list[float]
    after_load: dict[str, int]  # PSS by process, 10 s after the first paint on A
    after_switches: dict[str, int]  # PSS by process, after the switches and the quiet spell
    # Anonymous memory, bytes, at the same two moments: the tree's and the program's own.
    anonymous_after_load: tuple[int, int]
    anonymous_after_switches: tuple[int, int]
    web_processes: int  # WebKitWebProcess processes in the tree after the quiet spell
    network_processes: int  # and WebKitNetworkProcess processes
    paint_kinds: set[str]


@dataclass
class Sample(Session):
    cold: float  # seconds from the process start on B to B's first paint

    @property
    def switch(self) -> float:
        """The first switch, to B: the one that stands against the cold start on B."""
        return self.switches[0]

    @property
    def later(self) -> list[float]:
        """The switches after the first, each to a server already shown in the process."""
        return self.switches[1:]


@dataclass
class Figures:
    switch_count: int
    idle_seconds: float
    samples: list[Sample] = field(default_factory=list)

    def values(self, name: str) -> list:
        return [getattr(s, name) for s in self.samples]

    def pss(self, name: str) -> list[int]:
        """The tree's PSS of each run at `name` ("after_load" or "after_switches")."""
        return [sum(getattr(s, name).values()) for s in self.samples]

    def process_pss(self, name: str, process: str) -> list[int]:
        return [getattr(s, name).get(process, 0) for s in self.samples]

    @property
    def paint_kinds(self) -> set[str]:
        return set().union(*(s.paint_kinds for s in self.samples))


def prepare_profile(desktop: DesktopEnv, chosen: StandInServer, other: StandInServer) -> None:
    """A profile in which both servers were used, `chosen` last: the program starts on it."""
    desktop.write_server_file(json.dumps({"url": chosen.origin}))
    (desktop.app_config_dir / "servers.json").write_text(
        json.dumps({"servers": [chosen.origin, other.origin]}))


def _paint(server: StandInServer, run: str) -> tuple[float, str]:
    """The wall-clock time of the first paint of the page marked `run`, once it reported."""
    report = server.wait_for_report(
        lambda r: isinstance(r, dict) and r.get("context") == "startup" and r.get("run") == run,
        PAGE_TIMEOUT)
    return (report["timeOrigin"] + report["time"]) / 1000, report["kind"]


def cold_start(krt: Program, a: StandInServer, b: StandInServer, run: str
               ) -> tuple[float, str]:
    """The program started on B in a fresh profile where A was used too: seconds from the
    process start to B's first paint, as the start-up benchmark measures it."""
    b.add_page("/", startup.page(run))
    with tempfile.TemporaryDirectory(prefix="krt-bench-") as root:
        desktop = DesktopEnv(Path(root))
        prepare_profile(desktop, b, a)
        running = Running(krt, desktop, b.url("/"))
        try:
            painted, kind = _paint(b, run)
            running.check_running()
            return painted - running.started_at, kind
        finally:
            running.stop()


def _main_window(running: Running) -> int:
    def found() -> int | None:
        running.check_running()
        windows = x11.visible_windows_of(running.pid)
        return windows[0] if windows else None

    return wait_until(found, PAGE_TIMEOUT, "the program's window to appear")


def switch(running: Running, window: int, current: StandInServer, to: StandInServer,
           run: str) -> tuple[float, str]:
    """From `current`'s page to `to` through the setup page: seconds from the click on `to`'s
    entry to `to`'s first paint."""
    to.add_page("/", startup.page(run))
    press_keys(window, "ctrl+shift+l")
    wait_for_shown_page(running.pid, SETUP_PAGE, PAGE_TIMEOUT)
    # The entry is clicked where it is once the page has laid it out: two readings in a row
    # that place it alike, next to the current server's entry.
    last: list = [None]

    def settled(elements) -> bool:
        entry = named(elements, "push button", to.origin)
        ready = (entry is not None and entry.enabled and entry.width > 0
                 and named(elements, "push button", f"{current.origin} current") is not None)
        previous, last[0] = last[0], entry if ready else None
        return ready and previous == entry

    elements = wait_for_elements(running.pid, settled, PAGE_TIMEOUT,
                                 f"the setup page with the entry of {to.origin}")
    # The pointer rests on the entry first, so that the time taken is the click's alone.
    point_at(window, named(elements, "push button", to.origin))
    clicked = time.time()
    click_where_pointing()
    painted, kind = _paint(to, run)
    running.check_running()
    return painted - clicked, kind


def switching_session(krt: Program, a: StandInServer, b: StandInServer, round_id: str,
                      switches: int, idle_seconds: float) -> Session:
    """The program started on A; its tree's PSS once the first page settled; then `switches`
    switches, B, A, B, ..., each waited for until the page painted; after a quiet spell the
    tree's PSS again and its engine processes."""
    servers = (a, b)
    a.add_page("/", startup.page(f"{round_id}-start"))
    with tempfile.TemporaryDirectory(prefix="krt-bench-") as root:
        desktop = DesktopEnv(Path(root))
        prepare_profile(desktop, a, b)
        running = Running(krt, desktop, a.url("/"))
        try:
            _, kind = _paint(a, f"{round_id}-start")
            kinds = {kind}
            window = _main_window(running)
            time.sleep(SETTLE_SECONDS)
            running.check_running()
            after_load = pss_by_process(running.pid)
            anonymous_after_load = anonymous(running.pid)
            times = []
            for n in range(1, switches + 1):
                took, kind = switch(running, window, servers[(n - 1) % 2], servers[n % 2],
                                    f"{round_id}-switch-{n}")
                times.append(took)
                kinds.add(kind)
            time.sleep(idle_seconds)
            running.check_running()
            after = pss_by_process(running.pid)
            anonymous_after = anonymous(running.pid)
            web = len(helper_processes_of(running.pid, WEB_PROCESS))
            network = len(helper_processes_of(running.pid, NETWORK_PROCESS))
        finally:
            running.stop()
    return Session(times, after_load, after, anonymous_after_load, anonymous_after, web,
                   network, kinds)


def anonymous(root: int) -> tuple[int, int]:
    """The anonymous memory of the tree of `root` and of `root` alone."""
    return procstat.tree_anonymous_bytes(root), procstat.anonymous_bytes(root)


class WindowManager:
    """openbox, for as long as the benchmark runs, where no window manager runs yet: bringing
    the window forward for the keys and the clicks is the window manager's."""

    def __init__(self) -> None:
        self.process: subprocess.Popen | None = None

    def __enter__(self) -> "WindowManager":
        if not x11.window_manager_running():
            self.process = subprocess.Popen(["openbox", "--sm-disable"], stdin=subprocess.DEVNULL,
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            wait_until(x11.window_manager_running, 30.0, "the window manager to start")
        return self

    def __exit__(self, *exc_info: object) -> None:
        if self.process is not None:
            self.process.terminate()
            self.process.wait(15)


def run(krt: Program, runs: int, switches: int, idle_seconds: float, log) -> Figures:
    """One round to warm up, then `runs`: a cold start on B and a switching session started
    on A, in an order that alternates from round to round."""
    figures = Figures(switches, idle_seconds)
    a = StandInServer(default_page=False).start()
    b = StandInServer(default_page=False).start()
    try:
        with WindowManager():
            for round_number in range(runs + 1):
                round_id = f"servers-{round_number}"
                order = ["cold", "switching"][:: 1 if round_number % 2 == 0 else -1]
                for what in order:
                    if what == "cold":
                        cold, cold_kind = cold_start(krt, a, b, f"{round_id}-cold")
                    else:
                        session = switching_session(krt, a, b, round_id, switches,
                                                    idle_seconds)
                sample = Sample(**vars(session), cold=cold)
                sample.paint_kinds.add(cold_kind)
                log(f"{round_id}: {_summary(sample, switches, idle_seconds)}")
                if round_number > 0:
                    figures.samples.append(sample)
    finally:
        a.stop()
        b.stop()
    return figures


def _summary(sample: Sample, switches: int, idle_seconds: float) -> str:
    mib = lambda v: f"{v / 2**20:.1f}"  # noqa: E731
    later = sample.later or [0.0]
    return (f"cold start on B {sample.cold:.3f} s, switch to B {sample.switch:.3f} s, "
            f"later switches {min(later):.3f} to {max(later):.3f} s; PSS after load "
            f"{mib(sum(sample.after_load.values()))} MiB, after {switches} switches and "
            f"{idle_seconds:g} s idle {mib(sum(sample.after_switches.values()))} MiB "
            f"({_split(sample.after_switches)}); anonymous memory of the tree "
            f"{mib(sample.anonymous_after_load[0])} then "
            f"{mib(sample.anonymous_after_switches[0])} MiB, of the program's own process "
            f"{mib(sample.anonymous_after_load[1])} then "
            f"{mib(sample.anonymous_after_switches[1])} MiB; {sample.web_processes} web and "
            f"{sample.network_processes} network processes")


def _split(by_process: dict[str, int]) -> str:
    return ", ".join(f"{name} {value / 2**20:.0f}" for name, value in
                     sorted(by_process.items(), key=lambda i: -i[1])[:4])
