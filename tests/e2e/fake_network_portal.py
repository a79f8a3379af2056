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

import sys

from bus_service import ServiceProcess, serve

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
INTERFACE = "org.freedesktop.portal.NetworkMonitor"
PROXY_INTERFACE = "org.freedesktop.portal.ProxyResolver"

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


class FakeNetworkPortal(ServiceProcess):
    """The portal service as a child process of the test."""

    def __init__(self, available: bool) -> None:
        super().__init__(__file__, "1" if available else "0", what="the fake network portal")

    def set_available(self, available: bool) -> None:
        """Switch the network; the service announces it with `changed` and confirms."""
        value = 1 if available else 0
        answer = self.ask(str(value))
        if answer != f"changed {value}":
            raise RuntimeError(f"the fake network portal did not announce {value}: {answer!r}")

    def status_requests(self) -> int:
        """How many times clients asked for the status so far."""
        return int(self.ask("asked").split()[1])


def _serve(initial: bool) -> int:
    from gi.repository import GLib

    state = {"available": initial, "asked": 0}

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

    def on_line(connection, line: str) -> str:
        if line == "asked":
            return f"asked {state['asked']}"
        state["available"] = line == "1"
        connection.emit_signal(None, PATH, INTERFACE, "changed", None)
        return f"changed {int(state['available'])}"

    return serve(NAME, PATH, INTROSPECTION, on_call, on_property, on_line)


if __name__ == "__main__":
    sys.exit(_serve(sys.argv[1] == "1"))
