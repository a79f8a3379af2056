"""A recording desktop notification service (org.freedesktop.Notifications) on the test's
private session bus.

Every notification a program sends is printed as one JSON line on standard output; a line
"click ID" on standard input makes the service announce that the user clicked notification ID
(ActionInvoked with the "default" action), as a notification daemon does. The test starts it
as a child process (`RecordingNotifications`)."""

from __future__ import annotations

import json
import queue
import sys
import threading
from typing import Any

from bus_service import STOP_TIMEOUT, ServiceProcess, serve

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
INTERFACE = "org.freedesktop.Notifications"

# The sender of the test's own notification.
SENTINEL_APP = "krt-tests sentinel"

INTROSPECTION = f"""
<node>
  <interface name="{INTERFACE}">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" name="app_name" direction="in"/>
      <arg type="u" name="replaces_id" direction="in"/>
      <arg type="s" name="app_icon" direction="in"/>
      <arg type="s" name="summary" direction="in"/>
      <arg type="s" name="body" direction="in"/>
      <arg type="as" name="actions" direction="in"/>
      <arg type="a{{sv}}" name="hints" direction="in"/>
      <arg type="i" name="expire_timeout" direction="in"/>
      <arg type="u" name="id" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" name="id" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>
"""


class RecordingNotifications(ServiceProcess):
    """The service as a child process; `shown` collects what it was asked to show."""

    def __init__(self) -> None:
        super().__init__(__file__, what="the notification service")
        self._lines: queue.Queue[dict[str, Any]] = queue.Queue()
        self.shown: list[dict[str, Any]] = []
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self) -> None:
        for line in self.lines():
            self._lines.put(json.loads(line))

    def wait_for_notification(self, timeout: float) -> dict[str, Any]:
        while True:
            try:
                item = self._lines.get(timeout=timeout)
            except queue.Empty:
                raise TimeoutError(f"no notification within {timeout} s") from None
            if item.get("kind") == "notify":
                self.shown.append(item)
                return item

    def shown_before_sentinel(self, timeout: float) -> list[dict[str, Any]]:
        """Shows a notification of the test's own on the bus and returns what the service was
        asked to show before it: everything a program sent before this call."""
        from gi.repository import Gio, GLib

        connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        connection.call_sync(
            NAME, PATH, INTERFACE, "Notify",
            GLib.Variant("(susssasa{sv}i)", (SENTINEL_APP, 0, "", "Sentinel", "", [], {}, -1)),
            GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, int(timeout * 1000), None)
        before: list[dict[str, Any]] = []
        while True:
            item = self.wait_for_notification(timeout)
            if item["app"] == SENTINEL_APP:
                self.shown.remove(item)
                return before
            before.append(item)

    def click(self, notification_id: int) -> None:
        self.send(f"click {notification_id}")

    def stop(self) -> None:
        # The reader sees the end of the output before its stream is closed under it.
        self.end()
        self._reader.join(STOP_TIMEOUT)
        super().stop()


def _serve() -> int:
    from gi.repository import GLib

    counter = {"next": 1}

    def on_call(conn, sender, path, interface, method, parameters, invocation) -> None:
        if method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["actions", "body"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("recorder", "krt-tests", "1", "1.2")))
        elif method == "CloseNotification":
            invocation.return_value(None)
        elif method == "Notify":
            app_name, _, _, summary, body, actions, _, _ = parameters.unpack()
            number = counter["next"]
            counter["next"] += 1
            print(json.dumps({"kind": "notify", "id": number, "app": app_name,
                              "summary": summary, "body": body, "actions": list(actions)}),
                  flush=True)
            invocation.return_value(GLib.Variant("(u)", (number,)))

    def on_line(connection, line: str) -> None:
        command, number = line.split()
        if command == "click":
            connection.emit_signal(None, PATH, INTERFACE, "ActionInvoked",
                                   GLib.Variant("(us)", (int(number), "default")))

    return serve(NAME, PATH, INTROSPECTION, on_call, None, on_line)


if __name__ == "__main__":
    sys.exit(_serve())
