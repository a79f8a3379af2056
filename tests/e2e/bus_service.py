"""What the stand-in D-Bus services of the tests share: each runs as a child process of the
test on the test's session bus, says "ready" on its standard output once it owns its name, and
takes one command per line on its standard input, answering on its standard output; it ends
when its input ends.

`ServiceProcess` is the test's side; `serve` is the service's side, given the objects it
exports and what to do with a line of input."""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path
from typing import Any, Callable

STOP_TIMEOUT = 30.0


class ServiceProcess:
    """A service script started as a child process, ready once it owns its name."""

    def __init__(self, script: str, *arguments: str, what: str) -> None:
        self._process = subprocess.Popen(
            [sys.executable, str(Path(script).resolve()), *arguments],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
        )
        assert self._process.stdout is not None
        ready = self._process.stdout.readline().strip()
        if ready != "ready":
            self.stop()
            raise RuntimeError(f"{what} did not start: {ready!r} {self._stderr()!r}")

    def _stderr(self) -> str:
        if self._process.poll() is None or self._process.stderr is None:
            return ""
        return self._process.stderr.read()

    def send(self, line: str) -> None:
        assert self._process.stdin is not None
        self._process.stdin.write(line + "\n")
        self._process.stdin.flush()

    def read_line(self) -> str:
        assert self._process.stdout is not None
        return self._process.stdout.readline().strip()

    def lines(self):
        """Every further line of output, until the service ends."""
        assert self._process.stdout is not None
        return iter(self._process.stdout)

    def ask(self, line: str) -> str:
        """Sends a command and returns the service's answer."""
        self.send(line)
        return self.read_line()

    def end(self) -> None:
        """Ends the service's input and waits for it to end (killing it if it does not)."""
        if self._process.poll() is None:
            if self._process.stdin is not None:
                self._process.stdin.close()
            try:
                self._process.wait(STOP_TIMEOUT)
            except subprocess.TimeoutExpired:
                self._process.kill()
                self._process.wait()

    def stop(self) -> None:
        self.end()
        for stream in (self._process.stdout, self._process.stderr):
            if stream is not None:
                stream.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.stop()


def serve(name: str, path: str, introspection: str,
          on_call: Callable[..., None], on_property: Callable[..., Any] | None,
          on_line: Callable[[Any, str], str | None]) -> int:
    """Exports every interface of `introspection` at `path` on the session bus, owns `name`,
    says "ready", and hands each line of input (without its line break) to `on_line` with the
    connection; what `on_line` returns is printed as the answer. Returns when the input ends
    or the name is lost."""
    import gi

    gi.require_version("Gio", "2.0")
    from gi.repository import Gio, GLib

    loop = GLib.MainLoop()
    node = Gio.DBusNodeInfo.new_for_xml(introspection)
    connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    for interface in node.interfaces:
        connection.register_object(path, interface, on_call, on_property, None)

    def on_input(channel, condition) -> bool:
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        answer = on_line(connection, line.strip())
        connection.flush_sync(None)
        if answer is not None:
            print(answer, flush=True)
        return True

    def on_acquired(conn, acquired) -> None:
        GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                          GLib.IOCondition.IN | GLib.IOCondition.HUP, on_input)
        print("ready", flush=True)

    def on_lost(conn, lost) -> None:
        print(f"could not own {lost}", file=sys.stderr, flush=True)
        print("lost", flush=True)
        loop.quit()

    owner = Gio.bus_own_name_on_connection(connection, name, Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
                                           on_acquired, on_lost)
    loop.run()
    Gio.bus_unown_name(owner)
    connection.flush_sync(None)
    return 0
