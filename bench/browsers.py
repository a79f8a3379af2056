"""The programs compared: KRT desktop and its peers, each started in a fresh desktop."""

from __future__ import annotations

import os
import signal
import subprocess
import time
from dataclasses import dataclass, field
from pathlib import Path

import procstat
from desktop_env import DesktopEnv

MINIBROWSER = Path("/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser")
# The web engine's compositing turned off: what the hardware acceleration policy "never"
# does, for programs that offer no setting for it.
NO_COMPOSITING = {"WEBKIT_DISABLE_COMPOSITING_MODE": "1"}


@dataclass(frozen=True)
class Program:
    key: str
    label: str
    argv: tuple[str, ...]  # "{url}" and "{profile}" are filled in at start
    env: dict[str, str] = field(default_factory=dict)
    is_krt: bool = False

    def command(self, url: str, profile: Path) -> list[str]:
        return [a.replace("{url}", url).replace("{profile}", str(profile)) for a in self.argv]


def krt_programs(binary: Path) -> list[Program]:
    programs = [
        # The program chooses by itself; on a machine without a GPU it turns compositing off.
        Program("krt", "KRT desktop", (str(binary),), is_krt=True),
        Program("krt-comp", "KRT desktop, compositing forced on", (str(binary),),
                {"KRT_COMPOSITING": "on"}, is_krt=True),
    ]
    return programs + comparison_programs()


def comparison_programs() -> list[Program]:
    """Another build of the program named by KRT_COMPARE_BINARY (such as the one before a
    change), measured beside it in the same run; none without it."""
    other = os.environ.get("KRT_COMPARE_BINARY")
    if not other:
        return []
    label = os.environ.get("KRT_COMPARE_LABEL", "KRT desktop, the comparison build")
    return [Program("krt-other", label, (other,), is_krt=True)]


def peer_programs() -> list[Program]:
    chromium = [
        "chromium", "--app={url}", "--user-data-dir={profile}", "--no-first-run",
        "--disable-background-networking", "--disable-component-update", "--disable-sync",
    ]
    if os.geteuid() == 0:
        chromium.append("--no-sandbox")  # Chromium refuses to run as root with its sandbox
    minibrowser = (str(MINIBROWSER), "--enable-sandbox", "{url}")
    return [
        Program("mb", "MiniBrowser --enable-sandbox", minibrowser),
        Program("mb-nocomp", "MiniBrowser --enable-sandbox, compositing off", minibrowser,
                NO_COMPOSITING),
        Program("chromium", "chromium --app", tuple(chromium)),
    ]


class Running:
    """One started program, leading its own session so that its helpers can be found."""

    def __init__(self, program: Program, desktop: DesktopEnv, url: str) -> None:
        self.program = program
        self.desktop = desktop
        profile = desktop.root / "profile"
        self.log = open(desktop.root / "output.log", "wb")
        self.started_at = time.time()
        self.process = subprocess.Popen(
            program.command(url, profile),
            env={**desktop.environment(), **program.env},
            cwd=desktop.root,
            stdin=subprocess.DEVNULL,
            stdout=self.log,
            stderr=subprocess.STDOUT,
            start_new_session=True,
        )

    @property
    def pid(self) -> int:
        return self.process.pid

    def check_running(self) -> None:
        if self.process.poll() is not None:
            output = (self.desktop.root / "output.log").read_text(errors="replace")
            raise RuntimeError(f"{self.program.label} ended with status "
                               f"{self.process.returncode}: {output[-2000:]}")

    def stop(self) -> None:
        """Ends the program as a session manager would and waits until its helpers are gone
        too, so that the next start has the machine to itself."""
        tree = procstat.process_tree(self.pid)
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        deadline = time.monotonic() + 10
        while any(procstat.alive(p) for p in tree) and time.monotonic() < deadline:
            time.sleep(0.05)
        procstat.signal_all([p for p in tree if procstat.alive(p)], signal.SIGKILL)
        self.log.close()
