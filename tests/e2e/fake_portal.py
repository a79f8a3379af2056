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

A line "signal <GVariant text>" emits SettingChanged with that text as its whole body, of
whatever type, as a faulty or hostile portal might; the value stays as it was.
"""

from __future__ import annotations

import sys

from bus_service import ServiceProcess, serve

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
INTERFACE = "org.freedesktop.portal.Settings"
NAMESPACE = "org.freedesktop.appearance"
KEY = "color-scheme"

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


class FakePortal(ServiceProcess):
    """The portal service as a child process of the test."""

    def __init__(self, color_scheme: int) -> None:
        super().__init__(__file__, str(color_scheme), what="the fake portal")

    def set_color_scheme(self, value: int) -> None:
        """Change the setting; the service announces it with SettingChanged and confirms."""
        answer = self.ask(str(value))
        if answer != f"changed {value}":
            raise RuntimeError(f"the fake portal did not announce {value}: {answer!r}")

    def emit_setting_changed(self, body: str) -> None:
        """Emit SettingChanged with `body` (GVariant text, a tuple of any type) as it is."""
        answer = self.ask(f"signal {body}")
        if not answer.startswith("sent "):
            raise RuntimeError(f"the fake portal did not emit {body}: {answer!r}")


def _serve(initial: int) -> int:
    from gi.repository import GLib

    state = {"value": initial}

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

    def on_line(connection, line: str) -> str:
        if line.startswith("signal "):
            body = GLib.Variant.parse(None, line[len("signal "):], None, None)
            connection.emit_signal(None, PATH, INTERFACE, "SettingChanged", body)
            return f"sent {body.get_type_string()}"
        state["value"] = int(line)
        connection.emit_signal(
            None, PATH, INTERFACE, "SettingChanged",
            GLib.Variant("(ssv)", (NAMESPACE, KEY, GLib.Variant("u", state["value"]))),
        )
        return f"changed {state['value']}"

    return serve(NAME, PATH, INTROSPECTION, on_call, on_property, on_line)


if __name__ == "__main__":
    sys.exit(_serve(int(sys.argv[1])))
