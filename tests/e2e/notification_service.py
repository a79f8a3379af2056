"""A recording desktop notification service (org.freedesktop.Notifications) on the test's
private session bus.

Every notification a program sends is printed as one JSON line on standard output; a line
"click ID" on standard input makes the service announce that the user clicked notification ID
(ActionInvoked with the "default" action), as a notification daemon does. The test starts it
as a child process (`RecordingNotifications`)."""

from __future__ import annotations

import json
import queue
import subprocess
import sys
import threading
from pathlib import Path
from typing import Any

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
INTERFACE = "org.freedesktop.Notifications"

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


class RecordingNotifications:
    """The service as a child process; `shown` collects what it was asked to show."""

    def __init__(self) -> None:
        self._process = subprocess.Popen(
            [sys.executable, str(Path(__file__).resolve())],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
        )
        assert self._process.stdout is not None
        ready = self._process.stdout.readline().strip()
        if ready != "ready":
            self.stop()
            raise RuntimeError(f"the notification service did not start: {ready!r}")
        self._lines: queue.Queue[dict[str, Any]] = queue.Queue()
        self.shown: list[dict[str, Any]] = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self) -> None:
        assert self._process.stdout is not None
        for line in self._process.stdout:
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

    def click(self, notification_id: int) -> None:
        assert self._process.stdin is not None
        self._process.stdin.write(f"click {notification_id}\n")
        self._process.stdin.flush()

    def stop(self) -> None:
        if self._process.poll() is None:
            if self._process.stdin is not None:
                self._process.stdin.close()
            try:
                self._process.wait(30)
            except subprocess.TimeoutExpired:
                self._process.kill()
                self._process.wait()

    def __enter__(self) -> "RecordingNotifications":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.stop()


def _serve() -> int:
    import gi

    gi.require_version("Gio", "2.0")
    from gi.repository import Gio, GLib

    loop = GLib.MainLoop()
    node = Gio.DBusNodeInfo.new_for_xml(INTROSPECTION)
    connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)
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

    connection.register_object(PATH, node.interfaces[0], on_call, None, None)

    def on_input(channel, condition) -> bool:
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        command, number = line.split()
        if command == "click":
            connection.emit_signal(None, PATH, INTERFACE, "ActionInvoked",
                                   GLib.Variant("(us)", (int(number), "default")))
            connection.flush_sync(None)
        return True

    def on_acquired(conn, name) -> None:
        GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                          GLib.IOCondition.IN | GLib.IOCondition.HUP, on_input)
        print("ready", flush=True)

    def on_lost(conn, name) -> None:
        print("lost", flush=True)
        loop.quit()

    owner = Gio.bus_own_name_on_connection(connection, NAME, Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
                                           on_acquired, on_lost)
    loop.run()
    Gio.bus_unown_name(owner)
    return 0


if __name__ == "__main__":
    sys.exit(_serve())
