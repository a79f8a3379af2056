"""A stand-in for the desktop portal's network monitor on the test's private session bus.

It owns the name org.freedesktop.portal.Desktop and exports, at
/org/freedesktop/portal/desktop, the interface org.freedesktop.portal.NetworkMonitor
(version 3): GetAvailable, GetMetered, GetConnectivity, GetStatus and CanReach, and the
signal `changed`, after which clients ask for the status again. A program that uses the
portals asks the portal's proxy resolver too, so org.freedesktop.portal.ProxyResolver is
there as well and answers "direct://" for every address. GIO's own portal
implementation of GNetworkMonitor talks to it when a program runs with
GIO_USE_NETWORK_MONITOR=portal and GTK_USE_PORTAL=1, so the program under test hears of
the network through the same code path as in a sandboxed desktop session.

The test starts it as a child process (`FakeNetworkPortal`) and switches the network on
and off through its standard input; run as a script it serves until its input ends:

    python3 fake_network_portal.py 0     # starts without network; a line "1" brings it back
"""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
INTERFACE = "org.freedesktop.portal.NetworkMonitor"
PROXY_INTERFACE = "org.freedesktop.portal.ProxyResolver"

START_TIMEOUT = 30.0

# GNetworkConnectivity: 1 local only, 4 full.
LOCAL = 1
FULL = 4

INTROSPECTION = f"""
<node>
  <interface name="{INTERFACE}">
    <method name="GetAvailable"><arg type="b" name="available" direction="out"/></method>
    <method name="GetMetered"><arg type="b" name="metered" direction="out"/></method>
    <method name="GetConnectivity"><arg type="u" name="connectivity" direction="out"/></method>
    <method name="GetStatus"><arg type="a{{sv}}" name="status" direction="out"/></method>
    <method name="CanReach">
      <arg type="s" name="hostname" direction="in"/>
      <arg type="u" name="port" direction="in"/>
      <arg type="b" name="reachable" direction="out"/>
    </method>
    <signal name="changed"/>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="{PROXY_INTERFACE}">
    <method name="Lookup">
      <arg type="s" name="uri" direction="in"/>
      <arg type="as" name="proxies" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""


class FakeNetworkPortal:
    """The portal service as a child process of the test."""

    def __init__(self, available: bool) -> None:
        self._process = subprocess.Popen(
            [sys.executable, str(Path(__file__).resolve()), "1" if available else "0"],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
        )
        ready = self._process.stdout.readline() if self._process.stdout else ""
        if ready.strip() != "ready":
            self.stop()
            raise RuntimeError(f"the fake network portal did not start: {ready!r}")

    def set_available(self, available: bool) -> None:
        """Switch the network; the service announces it with `changed` and confirms."""
        assert self._process.stdin is not None and self._process.stdout is not None
        value = 1 if available else 0
        self._process.stdin.write(f"{value}\n")
        self._process.stdin.flush()
        answer = self._process.stdout.readline().strip()
        if answer != f"changed {value}":
            raise RuntimeError(f"the fake network portal did not announce {value}: {answer!r}")

    def status_requests(self) -> int:
        """How many times clients asked for the status so far."""
        assert self._process.stdin is not None and self._process.stdout is not None
        self._process.stdin.write("asked\n")
        self._process.stdin.flush()
        return int(self._process.stdout.readline().split()[1])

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

    def __enter__(self) -> "FakeNetworkPortal":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.stop()


def _serve(initial: bool) -> int:
    import gi

    gi.require_version("Gio", "2.0")
    from gi.repository import Gio, GLib

    state = {"available": initial, "asked": 0}
    loop = GLib.MainLoop()
    node = Gio.DBusNodeInfo.new_for_xml(INTROSPECTION)
    connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def status() -> dict[str, GLib.Variant]:
        return {
            "available": GLib.Variant("b", state["available"]),
            "metered": GLib.Variant("b", False),
            "connectivity": GLib.Variant("u", FULL if state["available"] else LOCAL),
        }

    def on_call(conn, sender, path, interface, method, parameters, invocation) -> None:
        if interface == PROXY_INTERFACE:
            invocation.return_value(GLib.Variant("(as)", (["direct://"],)))
            return
        state["asked"] += 1
        if method == "GetStatus":
            invocation.return_value(GLib.Variant("(a{sv})", (status(),)))
        elif method == "GetAvailable":
            invocation.return_value(GLib.Variant("(b)", (state["available"],)))
        elif method == "GetMetered":
            invocation.return_value(GLib.Variant("(b)", (False,)))
        elif method == "GetConnectivity":
            invocation.return_value(GLib.Variant("(u)", (FULL if state["available"] else LOCAL,)))
        else:
            invocation.return_value(GLib.Variant("(b)", (state["available"],)))

    def on_property(conn, sender, path, interface, name):
        if name != "version":
            return None
        return GLib.Variant("u", 3 if interface == INTERFACE else 1)

    for interface_info in node.interfaces:
        connection.register_object(PATH, interface_info, on_call, on_property, None)

    def on_input(channel, condition) -> bool:
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        if line.strip() == "asked":
            print(f"asked {state['asked']}", flush=True)
            return True
        state["available"] = line.strip() == "1"
        connection.emit_signal(None, PATH, INTERFACE, "changed", None)
        connection.flush_sync(None)
        print(f"changed {int(state['available'])}", flush=True)
        return True

    def on_acquired(conn, name) -> None:
        GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                          GLib.IOCondition.IN | GLib.IOCondition.HUP, on_input)
        print("ready", flush=True)

    def on_lost(conn, name) -> None:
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
    sys.exit(_serve(sys.argv[1] == "1"))
