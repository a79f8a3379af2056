"""One program per session bus: a later launch hands its arguments to the running program,
which brings its window forward and opens nothing, and the later launch ends quietly. D-Bus
peers are `gdbus` and GIO itself; the window's state is read from the window manager."""

from __future__ import annotations

import signal
import subprocess
from dataclasses import dataclass
from pathlib import Path
from typing import Callable

from gi.repository import Gio, GLib

import x11
from desktop_input import minimize_window
from conftest import PAGE_TIMEOUT, server_file_for
from desktop_env import DesktopEnv
from krt_process import KrtProcess
from polling import wait_until
from stand_in_server import StandInServer

Launch = Callable[..., KrtProcess]

BUS_NAME = "app.krt.desktop.SingleInstance"
OBJECT_PATH = "/app/krt/desktop/SingleInstance"
INTERFACE = "org.SingleInstance.DBus"
FORWARD_FAILURE = "error while running KRT: failed to forward arguments to the running instance: "


def gdbus_call(dest: str, path: str, method: str, *arguments: str) -> subprocess.CompletedProcess[str]:
    return subprocess.run(
        ["gdbus", "call", "--session", "--dest", dest, "--object-path", path, "--method", method,
         *arguments],
        capture_output=True, text=True, timeout=60, check=False,
    )


def name_owner_pid() -> int | None:
    """The process that owns the single-instance name on the session bus, if any."""
    result = gdbus_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                        "org.freedesktop.DBus.GetConnectionUnixProcessID", BUS_NAME)
    if result.returncode != 0:
        return None
    # "(uint32 1234,)"
    return int(result.stdout.strip().strip("(),").split()[-1])


def minimize_and_wait(window: int) -> None:
    minimize_window(window)
    wait_until(lambda: "_NET_WM_STATE_HIDDEN" in x11.window_state(window), 30.0,
               lambda: f"the window to be minimized (its state: {x11.window_state(window)})")


def wait_until_brought_forward(app: KrtProcess) -> None:
    window = app.main_window
    assert window is not None

    def forward() -> bool:
        return ("_NET_WM_STATE_HIDDEN" not in x11.window_state(window)
                and app.visible_windows() == [window]
                and x11.active_window() == window)

    wait_until(forward, 30.0, lambda: (
        f"the window to be shown and focused (its state: {x11.window_state(window)}, "
        f"visible windows: {app.visible_windows()}, active window: {x11.active_window()})"))


def test_a_call_of_the_method_answers_an_empty_reply_and_brings_the_window_forward(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer
) -> None:
    app = launch_krt(server)
    assert name_owner_pid() == app.pid
    minimize_and_wait(app.main_window)

    result = gdbus_call(BUS_NAME, OBJECT_PATH, f"{INTERFACE}.ExecuteCallback", "['x']", "/tmp")

    assert (result.returncode, result.stdout, result.stderr) == (0, "()\n", "")
    wait_until_brought_forward(app)
    assert desktop.opened() == []


@dataclass(frozen=True)
class MalformedCall:
    name: str
    interface: str
    method: str
    # The call's arguments as GVariant text: a tuple of any type.
    arguments: str
    # The D-Bus error the program answers with, or None for a plain empty answer.
    error: str | None


INVALID_ARGS = "org.freedesktop.DBus.Error.InvalidArgs"
ACTIVATION = f"{BUS_NAME}.Activation"

# Calls of the program's methods whose arguments have other types than the methods take, as
# a peer that does not read the object's description sends them (gdbus reads it and refuses
# such calls itself, so the calls go out through GIO directly). None of them may end the
# program, bring its window forward or open anything.
MALFORMED_CALLS = [
    MalformedCall("the directory alone (s)", INTERFACE, "ExecuteCallback", "('/tmp',)",
                  INVALID_ARGS),
    MalformedCall("the arguments alone (as)", INTERFACE, "ExecuteCallback", "(['x'],)",
                  INVALID_ARGS),
    MalformedCall("both the other way round (sas)", INTERFACE, "ExecuteCallback",
                  "('/tmp', ['x'])", INVALID_ARGS),
    MalformedCall("one argument too many (ass s)", INTERFACE, "ExecuteCallback",
                  "(['x'], '/tmp', 'more')", INVALID_ARGS),
    MalformedCall("numbers for the arguments (aus)", INTERFACE, "ExecuteCallback",
                  "([uint32 1], '/tmp')", INVALID_ARGS),
    MalformedCall("nothing ()", INTERFACE, "ExecuteCallback", "()", INVALID_ARGS),
    MalformedCall("a text for the platform data (s)", ACTIVATION, "Activate",
                  "('krt-e2e-id',)", INVALID_ARGS),
    MalformedCall("texts for the platform data (a{ss})", ACTIVATION, "Activate",
                  "({'desktop-startup-id': 'krt-e2e-id'},)", INVALID_ARGS),
    # The platform data's values are variants and may hold anything: values of another type
    # than a text are passed over.
    MalformedCall("a number for the startup id", ACTIVATION, "Activate",
                  "({'desktop-startup-id': <42>},)", None),
    MalformedCall("a list for the activation token", ACTIVATION, "Activate",
                  "({'activation-token': <['krt-e2e-token']>},)", None),
]


def call_with(connection: Gio.DBusConnection, call: MalformedCall) -> str | None:
    """Calls the program's method as `call` says; the D-Bus error name, or None when the call
    was answered with an empty reply."""
    try:
        reply = connection.call_sync(BUS_NAME, OBJECT_PATH, call.interface, call.method,
                                     GLib.Variant.parse(None, call.arguments, None, None),
                                     None, Gio.DBusCallFlags.NONE, 60_000, None)
    except GLib.Error as error:
        return Gio.DBusError.get_remote_error(error)
    assert reply.get_type_string() == "()", (call.name, reply)
    return None


def session_bus_peer() -> Gio.DBusConnection:
    """A connection of its own to the session bus, as another program on it has."""
    address = Gio.dbus_address_get_for_bus_sync(Gio.BusType.SESSION, None)
    return Gio.DBusConnection.new_for_address_sync(
        address,
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
        | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None,
    )


def test_calls_with_arguments_of_other_types_are_refused_and_change_nothing(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer, krt_binary: Path
) -> None:
    app = launch_krt(server)
    minimize_and_wait(app.main_window)
    peer = session_bus_peer()
    try:
        answers = {call.name: call_with(peer, call) for call in MALFORMED_CALLS}
    finally:
        peer.close_sync(None)

    assert answers == {call.name: call.error for call in MALFORMED_CALLS}
    assert app.running()
    # Every call was answered, so a window raised by one of them would be forward by now.
    assert "_NET_WM_STATE_HIDDEN" in x11.window_state(app.main_window)
    assert desktop.opened() == []
    # A proper later launch still hands over and brings the window forward.
    second = subprocess.run([str(krt_binary)], env=desktop.environment(), cwd=desktop.root,
                            capture_output=True, timeout=120, check=False)
    assert (second.returncode, second.stdout, second.stderr) == (0, b"", b"")
    wait_until_brought_forward(app)
    assert name_owner_pid() == app.pid


def test_a_second_launch_with_a_document_hands_over_and_ends_without_a_window(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer, krt_binary: Path
) -> None:
    app = launch_krt(server)
    minimize_and_wait(app.main_window)
    document = desktop.root / "report.pdf"
    document.write_bytes(b"%PDF-1.4\n")

    second = subprocess.run([str(krt_binary), str(document)], env=desktop.environment(),
                            cwd=desktop.root, capture_output=True, timeout=120, check=False)

    assert (second.returncode, second.stdout, second.stderr) == (0, b"", b"")
    wait_until_brought_forward(app)
    assert app.running()
    assert name_owner_pid() == app.pid
    # The later launch loaded no page and had nothing opened.
    assert [r.path for r in server.requests if r.method == "GET" and r.path == "/"] == ["/"]
    assert desktop.opened() == []


# -- the launcher's startup notification (X11: _NET_STARTUP_INFO messages on the root) --------


def parse_startup_message(message: str) -> tuple[str, dict[str, str]]:
    """'remove: ID="a b"' as ("remove", {"ID": "a b"}): values may be quoted, and a
    backslash takes the next character as it is."""
    kind, _, rest = message.partition(":")
    fields: dict[str, str] = {}
    i = 0
    while i < len(rest):
        if rest[i] == " ":
            i += 1
            continue
        key_end = rest.find("=", i)
        if key_end < 0:
            break
        key, i, value, quoted = rest[i:key_end], key_end + 1, "", False
        while i < len(rest) and (quoted or rest[i] != " "):
            if rest[i] == "\\" and i + 1 < len(rest):
                value, i = value + rest[i + 1], i + 2
                continue
            if rest[i] == '"':
                quoted = not quoted
            else:
                value += rest[i]
            i += 1
        fields[key] = value
    return kind, fields


def test_a_second_launch_completes_the_launchers_startup_notification(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer, krt_binary: Path
) -> None:
    app = launch_krt(server)
    minimize_and_wait(app.main_window)
    startup_id = "krt-e2e-second-launch_TIME4242"
    watcher = x11.StartupMessages()
    try:
        # As a launcher starts a program: it announces the launch, then starts the program
        # with the id in its environment, and shows a busy cursor until the id is removed.
        second = subprocess.run([str(krt_binary)],
                                env={**desktop.environment(), "DESKTOP_STARTUP_ID": startup_id},
                                cwd=desktop.root, capture_output=True, timeout=120, check=False)
        assert (second.returncode, second.stdout, second.stderr) == (0, b"", b"")
        wait_until(lambda: ("remove", {"ID": startup_id}) in map(parse_startup_message, watcher.read()),
                   10.0, lambda: f"the removal of {startup_id!r} (messages seen: {watcher.messages})")
    finally:
        watcher.close()
    wait_until_brought_forward(app)


def test_the_running_program_ends_a_startup_sequence_passed_on_to_it(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer
) -> None:
    app = launch_krt(server)
    startup_id = "krt-e2e-passed-on"
    watcher = x11.StartupMessages()
    try:
        # What a later launch sends before its arguments, with the id its launcher gave it.
        activate = gdbus_call(BUS_NAME, OBJECT_PATH, f"{BUS_NAME}.Activation.Activate",
                              f"{{'desktop-startup-id': <'{startup_id}'>}}")
        assert (activate.returncode, activate.stdout, activate.stderr) == (0, "()\n", "")
        wait_until(lambda: ("remove", {"ID": startup_id}) in map(parse_startup_message, watcher.read()),
                   10.0, lambda: f"the removal of {startup_id!r} (messages seen: {watcher.messages})")
    finally:
        watcher.close()
    assert app.running()


def test_a_hand_over_nobody_answers_ends_abnormally_with_the_bus_error(
    x_session: None, desktop: DesktopEnv, krt_binary: Path
) -> None:
    # Another program holds the name but offers no object behind it.
    holder = session_bus_peer()
    try:
        reply = holder.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus", "RequestName",
                                 GLib.Variant("(su)", (BUS_NAME, 4)), GLib.VariantType("(u)"),
                                 Gio.DBusCallFlags.NONE, -1, None)
        assert reply.unpack() == (1,)
        launch = subprocess.run([str(krt_binary), "report.pdf"], env=desktop.environment(),
                                cwd=desktop.root, capture_output=True, timeout=120, check=False)
    finally:
        holder.close_sync(None)

    assert launch.returncode == -signal.SIGABRT
    assert launch.stdout == b""
    stderr = launch.stderr.decode()
    assert stderr.startswith(FORWARD_FAILURE + "GDBus.Error:org.freedesktop.DBus.Error."), stderr
    assert stderr.endswith("\n") and stderr.count("\n") == 1, stderr


def test_without_a_session_bus_every_launch_runs_its_own_window(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer
) -> None:
    desktop.extra_variables["DBUS_SESSION_BUS_ADDRESS"] = f"unix:path={desktop.root / 'no-bus'}"

    first = launch_krt(server)
    second = launch_krt(server)

    assert first.running() and second.running()
    assert first.main_window != second.main_window
    assert name_owner_pid() is None


def without_bus_notices(stderr: str) -> list[str]:
    """The lines of a program's standard error without the notices of its own bus daemon."""
    return [line for line in stderr.splitlines() if not line.startswith("dbus-daemon[")]


def test_launches_on_separate_session_buses_both_run(
    x_session: None, desktop: DesktopEnv, server: StandInServer, krt_binary: Path
) -> None:
    desktop.write_server_file(server_file_for(server.origin))
    launches = [KrtProcess(krt_binary, desktop, own_session_bus=True).start() for _ in range(2)]
    try:
        windows = [launch.wait_for_window(PAGE_TIMEOUT) for launch in launches]
        assert windows[0] != windows[1]
        assert all(launch.running() for launch in launches)
    finally:
        ended = [launch.close() for launch in launches]
    assert [e.status for e in ended] == [0, 0]
    assert [without_bus_notices(e.stderr) for e in ended] == [[], []]
