"""How long a program's UI thread keeps its main loop from running, measured from outside.

A GTK 3 window lists _NET_WM_PING in its WM_PROTOCOLS, and the toolkit answers a ping from
its main loop, in the filter of the window's X events: it sends the message back to the root
window. Pinging the window every few milliseconds and timing each answer shows every stretch
in which the main loop did not run (a handler that took long, a wait on a lock): a ping sent
during it is answered only after it, so the longest answer time is about the longest stall.

    python3 bench/ui_ping.py PID [--interval-ms 5]

finds the program's mapped window (the one whose _NET_WM_PID is PID and which takes pings),
prints "window 0x..." once it pings it, and pings until its standard input ends; then it
prints one line per ping, "SENT ANSWERED" in seconds of CLOCK_MONOTONIC (time.monotonic() of
any process), ANSWERED -1 for a ping not answered by then. Xlib through ctypes: no module
beyond the standard library.
"""

from __future__ import annotations

import argparse
import ctypes
import ctypes.util
import select
import sys
import threading
import time

CLIENT_MESSAGE = 33
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
IS_VIEWABLE = 2
ANY_PROPERTY_TYPE = 0


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("l", ctypes.c_long * 5)]


class Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("client", ClientMessage), ("pad", ctypes.c_long * 24)]


class WindowAttributes(ctypes.Structure):
    # Only the fields up to map_state are read; the rest is room for what Xlib writes.
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
                ("visual", ctypes.c_void_p), ("root", ctypes.c_ulong), ("class_", ctypes.c_int),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("rest", ctypes.c_long * 16)]


def _xlib() -> ctypes.CDLL:
    x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                             ctypes.POINTER(ctypes.c_ulong),
                             ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                             ctypes.POINTER(ctypes.c_uint)]
    x.XGetWindowProperty.argtypes = [
        ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
        ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
        ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
        ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
    x.XGetWMProtocols.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                  ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                  ctypes.POINTER(ctypes.c_int)]
    x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                       ctypes.POINTER(WindowAttributes)]
    x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                             ctypes.POINTER(Event)]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XPending.argtypes = [ctypes.c_void_p]
    x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(Event)]
    x.XConnectionNumber.argtypes = [ctypes.c_void_p]
    x.XFree.argtypes = [ctypes.c_void_p]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    return x


# A window may go while it is looked at; its errors are not fatal here.
_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)


class Pinger:
    def __init__(self, pid: int) -> None:
        self.x = _xlib()
        self.x.XSetErrorHandler(_ERROR_HANDLER)
        self.display = self.x.XOpenDisplay(None)
        if not self.display:
            raise SystemExit("ui_ping: cannot open the X display")
        self.root = self.x.XDefaultRootWindow(self.display)
        self.pid = pid
        self.protocols = self._atom("WM_PROTOCOLS")
        self.ping = self._atom("_NET_WM_PING")
        self.wm_pid = self._atom("_NET_WM_PID")
        # The answers go to the root window for whoever selects its substructure.
        self.x.XSelectInput(self.display, self.root, SUBSTRUCTURE_NOTIFY_MASK)

    def _atom(self, name: str) -> int:
        return self.x.XInternAtom(self.display, name.encode(), 0)

    def _pid_of(self, window: int) -> int | None:
        kind, form = ctypes.c_ulong(), ctypes.c_int()
        count, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
        if self.x.XGetWindowProperty(self.display, window, self.wm_pid, 0, 1, 0,
                                     ANY_PROPERTY_TYPE, kind, form, count, after, data) != 0:
            return None
        try:
            if count.value != 1 or form.value != 32:
                return None
            return ctypes.cast(data, ctypes.POINTER(ctypes.c_long))[0]
        finally:
            if data:
                self.x.XFree(data)

    def _takes_pings(self, window: int) -> bool:
        atoms, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_int()
        if not self.x.XGetWMProtocols(self.display, window, ctypes.byref(atoms),
                                      ctypes.byref(count)):
            return False
        try:
            return self.ping in [atoms[i] for i in range(count.value)]
        finally:
            self.x.XFree(atoms)

    def _viewable(self, window: int) -> bool:
        attributes = WindowAttributes()
        return bool(self.x.XGetWindowAttributes(self.display, window, ctypes.byref(attributes))
                    ) and attributes.map_state == IS_VIEWABLE

    def find_window(self, timeout: float) -> int:
        """The program's mapped top-level window that takes pings (a child of the root, or one
        level below where a window manager frames it)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for window in self._descendants(self.root, 2):
                if (self._pid_of(window) == self.pid and self._takes_pings(window)
                        and self._viewable(window)):
                    return window
            time.sleep(0.05)
        raise SystemExit(f"ui_ping: no mapped window of process {self.pid} takes pings")

    def _descendants(self, window: int, depth: int) -> list[int]:
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not self.x.XQueryTree(self.display, window, root, parent, children, count):
            return []
        found = [children[i] for i in range(count.value)]
        if children:
            self.x.XFree(children)
        if depth > 1:
            found += [w for child in list(found) for w in self._descendants(child, depth - 1)]
        return found

    def send(self, window: int, stamp: int) -> None:
        event = Event()
        event.client.type = CLIENT_MESSAGE
        event.client.window = window
        event.client.message_type = self.protocols
        event.client.format = 32
        event.client.l[0] = self.ping
        event.client.l[1] = stamp
        event.client.l[2] = window
        self.x.XSendEvent(self.display, window, 0, 0, ctypes.byref(event))
        self.x.XFlush(self.display)

    def answers(self, window: int) -> list[int]:
        """The stamps of the pings answered since the last call."""
        stamps = []
        event = Event()
        while self.x.XPending(self.display):
            self.x.XNextEvent(self.display, ctypes.byref(event))
            message = event.client
            if (event.type == CLIENT_MESSAGE and message.message_type == self.protocols
                    and message.l[0] == self.ping and message.l[2] == window):
                stamps.append(message.l[1])
        return stamps


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("pid", type=int)
    parser.add_argument("--interval-ms", type=float, default=5.0)
    parser.add_argument("--timeout", type=float, default=60.0,
                        help="seconds to wait for the window")
    options = parser.parse_args()
    pinger = Pinger(options.pid)
    window = pinger.find_window(options.timeout)
    print(f"window {window:#x}", flush=True)

    ended = threading.Event()
    threading.Thread(target=lambda: (sys.stdin.read(), ended.set()), daemon=True).start()
    interval = options.interval_ms / 1000
    connection = pinger.x.XConnectionNumber(pinger.display)
    sent: dict[int, float] = {}
    answered: dict[int, float] = {}
    stamp = 0
    next_ping = time.monotonic()
    while not ended.is_set():
        now = time.monotonic()
        if now >= next_ping:
            stamp += 1
            sent[stamp] = now
            pinger.send(window, stamp)
            # A ping late by the pinger's own delay is not made up for by a burst.
            next_ping = max(next_ping + interval, now)
        for answer in pinger.answers(window):
            answered.setdefault(answer, time.monotonic())
        select.select([connection], [], [], max(0.0, next_ping - time.monotonic()))
    lines = [f"{at:.6f} {answered.get(s, -1):.6f}" for s, at in sorted(sent.items())]
    sys.stdout.write("\n".join(lines) + "\n")
    sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
