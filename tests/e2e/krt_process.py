"""The real program as a child process of the test: started in a throw-away desktop, its
window found and closed as a user would close it, its exit status and output collected."""

from __future__ import annotations

import itertools
import subprocess
from dataclasses import dataclass
from pathlib import Path

import x11
from desktop_env import DesktopEnv
from polling import wait_until

WINDOW_TIMEOUT = 60.0
EXIT_TIMEOUT = 30.0


def helper_processes_of(pid: int, name_prefix: str) -> list[int]:
    """The processes below `pid`, started directly or through the sandbox, whose name (as the
    kernel keeps it, cut to 15 characters) begins with `name_prefix`."""
    parents: dict[int, int] = {}
    names: dict[int, str] = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            fields = (entry / "stat").read_text().rsplit(")", 1)[1].split()
            names[int(entry.name)] = (entry / "comm").read_text().strip()
        except (OSError, IndexError):
            continue
        parents[int(entry.name)] = int(fields[1])

    def descends(child: int) -> bool:
        while child in parents and child != 1:
            child = parents[child]
            if child == pid:
                return True
        return False

    return [p for p, name in names.items() if name.startswith(name_prefix) and descends(p)]


@dataclass(frozen=True)
class Ended:
    status: int
    stdout: str
    stderr: str


class KrtProcess:
    """The program; with `own_session_bus`, started in a session bus of its own
    (dbus-run-session), whose child it then is."""

    def __init__(self, binary: Path, desktop: DesktopEnv, own_session_bus: bool = False) -> None:
        self.binary = binary
        self.desktop = desktop
        self.own_session_bus = own_session_bus
        # A test may start the program more than once in the same desktop; each process
        # keeps its own output.
        number = next(n for n in itertools.count(1) if not (desktop.root / f"krt-{n}.stdout").exists())
        self._stdout_path = desktop.root / f"krt-{number}.stdout"
        self._stderr_path = desktop.root / f"krt-{number}.stderr"
        self._stdout_path.touch()
        self._process: subprocess.Popen[bytes] | None = None
        self.ended: Ended | None = None
        self.main_window: int | None = None
        # Ended by the test with SIGKILL, as a crash or a power cut would end it.
        self.killed_on_purpose = False

    @property
    def pid(self) -> int:
        pid = self._program_pid()
        assert pid is not None, "the program is not running on its own bus"
        return pid

    def _program_pid(self) -> int | None:
        """The program's process: the one started, or on a bus of its own the child of
        dbus-run-session that runs the binary (None until there is one)."""
        assert self._process is not None, "the program was not started"
        if not self.own_session_bus:
            return self._process.pid
        for entry in Path("/proc").iterdir():
            if not entry.name.isdigit():
                continue
            try:
                stat = (entry / "stat").read_text()
                parent = int(stat.rsplit(")", 1)[1].split()[1])
                if parent == self._process.pid and (entry / "exe").resolve() == self.binary.resolve():
                    return int(entry.name)
            except (OSError, ValueError, IndexError):
                continue
        return None

    def start(self) -> "KrtProcess":
        # Output goes to files so that a chatty or failing program can never block on a
        # full pipe while the test waits for something else.
        with open(self._stdout_path, "wb") as stdout, open(self._stderr_path, "wb") as stderr:
            self._process = subprocess.Popen(
                self._command(),
                env=self.desktop.environment(),
                cwd=self.desktop.root,
                stdin=subprocess.DEVNULL,
                stdout=stdout,
                stderr=stderr,
            )
        return self

    def _command(self) -> list[str]:
        """The program, or, where the test gave the system other authorities to trust, the
        program in a mount namespace of its own whose system bundle of authorities is the
        test's. unshare and exec keep the process id, by which the tests find the window."""
        bus = (["dbus-run-session", f"--config-file={self.desktop.write_private_bus_config()}",
                "--"] if self.own_session_bus else [])
        authorities = self.desktop.system_authorities
        if authorities is None:
            return bus + [str(self.binary)]
        return bus + ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                      'mount --bind "$0" /etc/ssl/certs/ca-certificates.crt && exec "$1"',
                      str(authorities), str(self.binary)]

    def running(self) -> bool:
        return self._process is not None and self._process.poll() is None

    def _output(self) -> tuple[str, str]:
        return (
            self._stdout_path.read_text(errors="replace"),
            self._stderr_path.read_text(errors="replace"),
        )

    def _describe_end(self) -> str:
        assert self._process is not None
        stdout, stderr = self._output()
        return f"status {self._process.returncode}, stdout {stdout!r}, stderr {stderr!r}"

    def wait_for_window(self, timeout: float = WINDOW_TIMEOUT) -> int:
        """Wait for the program's first visible top-level window and return its id."""

        def found() -> int | None:
            if not self.running():
                raise AssertionError(f"the program ended before showing a window: {self._describe_end()}")
            pid = self._program_pid()
            windows = x11.visible_windows_of(pid) if pid is not None else []
            return windows[0] if windows else None

        self.main_window = wait_until(found, timeout, "the program's window to appear")
        return self.main_window

    def visible_windows(self) -> list[int]:
        return x11.visible_windows_of(self.pid)

    def close(self, timeout: float = EXIT_TIMEOUT) -> Ended:
        """Close the main window through the window manager and wait for the process to end.

        A process that does not end in time is killed and reported.
        """
        assert self._process is not None, "the program was not started"
        if self.ended is not None:
            return self.ended
        if self.running():
            if self.main_window is None:
                self.wait_for_window()
            assert self.main_window is not None
            x11.request_close(self.main_window)
            try:
                self._process.wait(timeout)
            except subprocess.TimeoutExpired:
                self._process.kill()
                self._process.wait()
                stdout, stderr = self._output()
                raise AssertionError(
                    f"the program did not end within {timeout} s after its window was closed; "
                    f"killed it (stdout {stdout!r}, stderr {stderr!r})"
                ) from None
        stdout, stderr = self._output()
        self.ended = Ended(self._process.returncode, stdout, stderr)
        return self.ended

    def kill_on_purpose(self) -> None:
        """End the program at once with SIGKILL, as a crash or a power cut would."""
        assert self._process is not None, "the program was not started"
        self._process.kill()
        self._process.wait()
        self.killed_on_purpose = True

    def kill(self) -> None:
        """Last resort at teardown: end the program if it still runs."""
        if self.running():
            assert self._process is not None
            self._process.kill()
            self._process.wait()
