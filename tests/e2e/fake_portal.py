"""A stand-in for the desktop portal's settings on the test's private session bus.

It owns the name org.freedesktop.portal.Desktop and exports, at
/org/freedesktop/portal/desktop, the interface org.freedesktop.portal.Settings with the one
setting a desktop program reads for its colour scheme: org.freedesktop.appearance
color-scheme (0 no preference, 1 prefer dark, 2 prefer light). Like the real portal, Read
answers the value wrapped in a second variant, ReadOne and ReadAll answer it plainly, and a
change is announced with the SettingChanged signal.

The test starts it as a child process (`FakePortal`) and changes the value through its
standard input; run as a script it serves until its input ends:

    python3 fake_portal.py 1     # starts with "prefer dark"; a line "0" changes it
"""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
INTERFACE = "org.freedesktop.portal.Settings"
NAMESPACE = "org.freedesktop.appearance"
KEY = "color-scheme"

START_TIMEOUT = 30.0

INTROSPECTION = f"""
<node>
  <interface name="{INTERFACE}">
    <method name="ReadAll">
      <arg type="as" name="namespaces" direction="in"/>
      <arg type="a{{sa{{sv}}}}" name="value" direction="out"/>
    </method>
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="ReadOne">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <signal name="SettingChanged">
      <arg type="s" name="namespace"/>
      <arg type="s" name="key"/>
      <arg type="v" name="value"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""


class FakePortal:
    """The portal service as a child process of the test."""

    def __init__(self, color_scheme: int) -> None:
        self._process = subprocess.Popen(
            [sys.executable, str(Path(__file__).resolve()), str(color_scheme)],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
        )
        # The service prints one line once it owns the name, or ends when it cannot.
        ready = self._process.stdout.readline() if self._process.stdout else ""
        if ready.strip() != "ready":
            self.stop()
            raise RuntimeError(f"the fake portal did not start: {ready!r} {self._stderr()!r}")

    def _stderr(self) -> str:
        if self._process.poll() is None or self._process.stderr is None:
            return ""
        return self._process.stderr.read()

    def set_color_scheme(self, value: int) -> None:
        """Change the setting; the service announces it with SettingChanged and confirms."""
        assert self._process.stdin is not None and self._process.stdout is not None
        self._process.stdin.write(f"{value}\n")
        self._process.stdin.flush()
        answer = self._process.stdout.readline().strip()
        if answer != f"changed {value}":
            raise RuntimeError(f"the fake portal did not announce {value}: {answer!r}")

    def stop(self) -> None:
        if self._process.poll() is None:
            if self._process.stdin is not None:
                self._process.stdin.close()
            try:
                self._process.wait(START_TIMEOUT)
            except subprocess.TimeoutExpired:
                self._process.kill()
                self._process.wait()
        for stream in (self._process.stdout, self._process.stderr):
            if stream is not None:
                stream.close()

    def __enter__(self) -> "FakePortal":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.stop()


def _serve(initial: int) -> int:
    import gi

    gi.require_version("Gio", "2.0")
    from gi.repository import Gio, GLib

    state = {"value": initial}
    loop = GLib.MainLoop()
    node = Gio.DBusNodeInfo.new_for_xml(INTROSPECTION)
    connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def appearance() -> dict[str, GLib.Variant]:
        return {KEY: GLib.Variant("u", state["value"])}

    def on_call(conn, sender, path, interface, method, parameters, invocation) -> None:
        if method == "ReadAll":
            (namespaces,) = parameters.unpack()
            wanted = not namespaces or any(
                n == NAMESPACE or (n.endswith("*") and NAMESPACE.startswith(n[:-1]))
                for n in namespaces
            )
            settings = {NAMESPACE: appearance()} if wanted else {}
            invocation.return_value(GLib.Variant("(a{sa{sv}})", (settings,)))
            return
        namespace, key = parameters.unpack()
        if (namespace, key) != (NAMESPACE, KEY):
            invocation.return_dbus_error(
                "org.freedesktop.portal.Error.NotFound", "Requested setting not found"
            )
            return
        value = GLib.Variant("u", state["value"])
        if method == "Read":
            # The older call wraps the value in one more variant, as the real portal does.
            value = GLib.Variant("v", value)
        invocation.return_value(GLib.Variant("(v)", (value,)))

    def on_property(conn, sender, path, interface, name):
        return GLib.Variant("u", 2) if name == "version" else None

    connection.register_object(PATH, node.interfaces[0], on_call, on_property, None)

    def on_input(channel, condition) -> bool:
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        state["value"] = int(line)
        connection.emit_signal(
            None,
            PATH,
            INTERFACE,
            "SettingChanged",
            GLib.Variant("(ssv)", (NAMESPACE, KEY, GLib.Variant("u", state["value"]))),
        )
        connection.flush_sync(None)
        print(f"changed {state['value']}", flush=True)
        return True

    def on_acquired(conn, name) -> None:
        GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                          GLib.IOCondition.IN | GLib.IOCondition.HUP, on_input)
        print("ready", flush=True)

    def on_lost(conn, name) -> None:
        print(f"could not own {name}", file=sys.stderr, flush=True)
        print("lost", flush=True)
        loop.quit()

    owner = Gio.bus_own_name_on_connection(
        connection, NAME, Gio.BusNameOwnerFlags.DO_NOT_QUEUE, on_acquired, on_lost
    )
    loop.run()
    Gio.bus_unown_name(owner)
    connection.flush_sync(None)
    return 0


if __name__ == "__main__":
    sys.exit(_serve(int(sys.argv[1])))
