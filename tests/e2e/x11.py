"""The X11 requests the end-to-end tests make: finding the program's windows, reading their
title, class and size, clicking into them (all through xdotool), and closing a window the
way a window manager's close button does (through Xlib, which xdotool cannot do: its
`windowclose` destroys the window instead of asking the program to close it)."""

from __future__ import annotations

import ctypes
import ctypes.util
import subprocess
from dataclasses import dataclass

# -- xdotool -------------------------------------------------------------------------------


def _xdotool(*args: str) -> subprocess.CompletedProcess[str]:
    return subprocess.run(
        ["xdotool", *args], capture_output=True, text=True, timeout=30, check=False
    )


def _window_ids(output: str) -> list[int]:
    return [int(line) for line in output.split()]


def visible_windows_of(pid: int) -> list[int]:
    """The mapped windows whose _NET_WM_PID is `pid`: the top-level windows a user sees."""
    return _window_ids(_xdotool("search", "--onlyvisible", "--pid", str(pid)).stdout)


def windows_of_class_name(pattern: str) -> list[int]:
    """Windows whose WM_CLASS name part matches the regular expression `pattern`."""
    return _window_ids(_xdotool("search", "--classname", pattern).stdout)


def window_title(window: int) -> str:
    return _xdotool("getwindowname", str(window)).stdout.rstrip("\n")


@dataclass(frozen=True)
class Geometry:
    x: int
    y: int
    width: int
    height: int


def window_geometry(window: int) -> Geometry:
    result = _xdotool("getwindowgeometry", "--shell", str(window))
    values = dict(line.split("=", 1) for line in result.stdout.split() if "=" in line)
    return Geometry(int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"]))


def click(window: int, x: int, y: int) -> None:
    """A real left click (XTEST) at (x, y) inside `window`: pages see a user gesture."""
    result = _xdotool("mousemove", "--window", str(window), str(x), str(y), "click", "1")
    if result.returncode != 0:
        raise RuntimeError(f"xdotool could not click into window {window}: {result.stderr}")


# -- Xlib ----------------------------------------------------------------------------------

_CLIENT_MESSAGE = 33
_SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
_SUBSTRUCTURE_REDIRECT_MASK = 1 << 20
_XA_WINDOW = 33
_SOURCE_PAGER = 2  # EWMH source indication: a pager or taskbar, like a user's click


class _ClientMessageEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", ctypes.c_ulong),
        ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
    ]


class _Event(ctypes.Union):
    _fields_ = [("xclient", _ClientMessageEvent), ("pad", ctypes.c_long * 24)]


_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)


def _load_xlib() -> ctypes.CDLL:
    lib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    lib.XOpenDisplay.restype = ctypes.c_void_p
    lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    lib.XDefaultRootWindow.restype = ctypes.c_ulong
    lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    lib.XInternAtom.restype = ctypes.c_ulong
    lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    lib.XSendEvent.argtypes = [
        ctypes.c_void_p,
        ctypes.c_ulong,
        ctypes.c_int,
        ctypes.c_long,
        ctypes.POINTER(_Event),
    ]
    lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    lib.XGetWindowProperty.argtypes = [
        ctypes.c_void_p,
        ctypes.c_ulong,
        ctypes.c_ulong,
        ctypes.c_long,
        ctypes.c_long,
        ctypes.c_int,
        ctypes.c_ulong,
        ctypes.POINTER(ctypes.c_ulong),
        ctypes.POINTER(ctypes.c_int),
        ctypes.POINTER(ctypes.c_ulong),
        ctypes.POINTER(ctypes.c_ulong),
        ctypes.POINTER(ctypes.c_void_p),
    ]
    lib.XFree.argtypes = [ctypes.c_void_p]
    lib.XSetErrorHandler.argtypes = [_ERROR_HANDLER]
    lib.XSetErrorHandler.restype = ctypes.c_void_p
    return lib


_xlib = _load_xlib()
# Xlib's default error handler ends the process; a window that vanished between two
# requests must not take the test run with it.
_ignore_errors = _ERROR_HANDLER(lambda display, event: 0)
_xlib.XSetErrorHandler(_ignore_errors)


class _Display:
    def __enter__(self) -> "_Display":
        self.handle = _xlib.XOpenDisplay(None)
        if not self.handle:
            raise RuntimeError("cannot open the X display named by DISPLAY")
        self.root = _xlib.XDefaultRootWindow(self.handle)
        return self

    def __exit__(self, *exc_info: object) -> None:
        _xlib.XCloseDisplay(self.handle)

    def atom(self, name: str) -> int:
        return _xlib.XInternAtom(self.handle, name.encode(), 0)


def window_manager_running() -> bool:
    """Whether an EWMH window manager has announced itself on the root window."""
    with _Display() as display:
        actual_type = ctypes.c_ulong()
        actual_format = ctypes.c_int()
        count = ctypes.c_ulong()
        remaining = ctypes.c_ulong()
        data = ctypes.c_void_p()
        status = _xlib.XGetWindowProperty(
            display.handle,
            display.root,
            display.atom("_NET_SUPPORTING_WM_CHECK"),
            0,
            1,
            0,
            _XA_WINDOW,
            ctypes.byref(actual_type),
            ctypes.byref(actual_format),
            ctypes.byref(count),
            ctypes.byref(remaining),
            ctypes.byref(data),
        )
        found = status == 0 and count.value == 1
        if data.value:
            _xlib.XFree(data)
        return found


def request_close(window: int) -> None:
    """Ask the window manager to close `window` (EWMH _NET_CLOSE_WINDOW).

    The window manager answers by sending the program WM_DELETE_WINDOW, exactly as when
    the user clicks the window's close button.
    """
    with _Display() as display:
        event = _Event()
        event.xclient.type = _CLIENT_MESSAGE
        event.xclient.send_event = 1
        event.xclient.window = window
        event.xclient.message_type = display.atom("_NET_CLOSE_WINDOW")
        event.xclient.format = 32
        event.xclient.data[0] = 0  # CurrentTime
        event.xclient.data[1] = _SOURCE_PAGER
        _xlib.XSendEvent(
            display.handle,
            display.root,
            0,
            _SUBSTRUCTURE_REDIRECT_MASK | _SUBSTRUCTURE_NOTIFY_MASK,
            ctypes.byref(event),
        )
        _xlib.XSync(display.handle, 0)
