"""The X11 requests the end-to-end tests make: finding the program's windows and reading
their title and size and the screen's size (through xdotool); reading what the window
manager says about a window, its state (maximized, hidden, full screen), its frame and the
active window, and a window's class and place on the screen (through Xlib); asking the
window manager to maximize a window, or to close it the way its close button does (through
Xlib, which xdotool cannot do: its `windowclose` destroys the window instead of asking the
program to close it).

Key presses and clicks are in `desktop_input.py`."""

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


def screen_size() -> tuple[int, int]:
    """The width and height of the X screen."""
    result = _xdotool("getdisplaygeometry")
    width, height = result.stdout.split()
    return int(width), int(height)


# -- Xlib ----------------------------------------------------------------------------------

_CLIENT_MESSAGE = 33
_SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
_SUBSTRUCTURE_REDIRECT_MASK = 1 << 20
_XA_ATOM = 4
_XA_CARDINAL = 6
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
        ("data", ctypes.c_long * 5),  # a union of char[20], short[10] and long[5]
    ]


class _Event(ctypes.Union):
    _fields_ = [("xclient", _ClientMessageEvent), ("pad", ctypes.c_long * 24)]


class _ClassHint(ctypes.Structure):
    _fields_ = [("res_name", ctypes.c_void_p), ("res_class", ctypes.c_void_p)]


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
    lib.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    lib.XPending.argtypes = [ctypes.c_void_p]
    lib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(_Event)]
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
    lib.XGetClassHint.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_ClassHint)]
    lib.XGetAtomName.restype = ctypes.c_void_p
    lib.XGetAtomName.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    lib.XGetGeometry.argtypes = [
        ctypes.c_void_p,
        ctypes.c_ulong,
        ctypes.POINTER(ctypes.c_ulong),
        ctypes.POINTER(ctypes.c_int),
        ctypes.POINTER(ctypes.c_int),
        ctypes.POINTER(ctypes.c_uint),
        ctypes.POINTER(ctypes.c_uint),
        ctypes.POINTER(ctypes.c_uint),
        ctypes.POINTER(ctypes.c_uint),
    ]
    lib.XTranslateCoordinates.argtypes = [
        ctypes.c_void_p,
        ctypes.c_ulong,
        ctypes.c_ulong,
        ctypes.c_int,
        ctypes.c_int,
        ctypes.POINTER(ctypes.c_int),
        ctypes.POINTER(ctypes.c_int),
        ctypes.POINTER(ctypes.c_ulong),
    ]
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


    def atom_name(self, atom: int) -> str:
        pointer = _xlib.XGetAtomName(self.handle, atom)
        if not pointer:
            return ""
        try:
            return ctypes.string_at(pointer).decode(errors="replace")
        finally:
            _xlib.XFree(pointer)

    def property_values(self, window: int, name: str, kind: int,
                        longest: int = 64) -> list[int] | None:
        """The values of the 32-bit property `name` of type `kind` on `window` (at most
        `longest` of them), or None when the window has no such property or is gone."""
        actual_type = ctypes.c_ulong()
        actual_format = ctypes.c_int()
        count = ctypes.c_ulong()
        remaining = ctypes.c_ulong()
        data = ctypes.c_void_p()
        status = _xlib.XGetWindowProperty(
            self.handle,
            window,
            self.atom(name),
            0,
            longest,
            0,
            kind,
            ctypes.byref(actual_type),
            ctypes.byref(actual_format),
            ctypes.byref(count),
            ctypes.byref(remaining),
            ctypes.byref(data),
        )
        try:
            if status != 0 or actual_type.value != kind or actual_format.value != 32:
                return None
            # Xlib hands out 32-bit properties as an array of C longs.
            values = ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))
            return [values[i] for i in range(count.value)]
        finally:
            if data.value:
                _xlib.XFree(data)


def window_manager_running() -> bool:
    """Whether an EWMH window manager has announced itself on the root window."""
    with _Display() as display:
        found = display.property_values(display.root, "_NET_SUPPORTING_WM_CHECK", _XA_WINDOW, 1)
        return found is not None and len(found) == 1


# -- what the window manager says about a window -------------------------------------------


def window_state(window: int) -> set[str]:
    """The atoms of `window`'s _NET_WM_STATE by name (_NET_WM_STATE_HIDDEN,
    _NET_WM_STATE_MAXIMIZED_VERT, _NET_WM_STATE_FULLSCREEN, ...): empty when the window
    manager set none, or when the window is gone."""
    with _Display() as display:
        atoms = display.property_values(window, "_NET_WM_STATE", _XA_ATOM) or []
        return {display.atom_name(atom) for atom in atoms}


def active_window() -> int | None:
    """The window that the window manager says is active (_NET_ACTIVE_WINDOW): 0 for none,
    None when it does not say."""
    with _Display() as display:
        found = display.property_values(display.root, "_NET_ACTIVE_WINDOW", _XA_WINDOW, 1)
        return found[0] if found else None


def frame_extents(window: int) -> tuple[int, int, int, int] | None:
    """The widths of the window manager's frame around `window` (_NET_FRAME_EXTENTS): left,
    right, top and bottom; None until the window manager has set them."""
    with _Display() as display:
        found = display.property_values(window, "_NET_FRAME_EXTENTS", _XA_CARDINAL, 4)
        if found is None or len(found) != 4:
            return None
        left, right, top, bottom = found
        return left, right, top, bottom


def client_area(window: int) -> Geometry:
    """The size of `window` and the place of its top-left corner on the screen, inside the
    window manager's frame. (xdotool's `getwindowgeometry` adds the frame's offset twice for
    a window inside a window manager's frame.)"""
    with _Display() as display:
        root = ctypes.c_ulong()
        x, y = ctypes.c_int(), ctypes.c_int()
        width, height = ctypes.c_uint(), ctypes.c_uint()
        border, depth = ctypes.c_uint(), ctypes.c_uint()
        if not _xlib.XGetGeometry(display.handle, window, ctypes.byref(root), ctypes.byref(x),
                                  ctypes.byref(y), ctypes.byref(width), ctypes.byref(height),
                                  ctypes.byref(border), ctypes.byref(depth)):
            raise RuntimeError(f"no geometry for window {window}: is it gone?")
        screen_x, screen_y = ctypes.c_int(), ctypes.c_int()
        child = ctypes.c_ulong()
        # The outer corner of the window's own border, as xwininfo reports it.
        offset = -int(border.value)
        if not _xlib.XTranslateCoordinates(display.handle, window, root.value, offset, offset,
                                           ctypes.byref(screen_x), ctypes.byref(screen_y),
                                           ctypes.byref(child)):
            raise RuntimeError(f"window {window} is not on the screen of its root window")
        return Geometry(screen_x.value, screen_y.value, width.value, height.value)


def ask_window_manager(window: int, message_type: str, *data: int | str) -> None:
    """An EWMH request about `window` to the window manager, as a pager or a click on the
    window's title bar sends it: `data` are numbers or atom names."""
    with _Display() as display:
        event = _Event()
        event.xclient.type = _CLIENT_MESSAGE
        event.xclient.send_event = 1
        event.xclient.window = window
        event.xclient.message_type = display.atom(message_type)
        event.xclient.format = 32
        for index, value in enumerate(data):
            event.xclient.data[index] = display.atom(value) if isinstance(value, str) else value
        _xlib.XSendEvent(
            display.handle,
            display.root,
            0,
            _SUBSTRUCTURE_REDIRECT_MASK | _SUBSTRUCTURE_NOTIFY_MASK,
            ctypes.byref(event),
        )
        _xlib.XSync(display.handle, 0)


def window_class(window: int) -> tuple[str, str] | None:
    """The WM_CLASS of `window`: its instance name and class name."""
    with _Display() as display:
        hint = _ClassHint()
        if not _xlib.XGetClassHint(display.handle, window, ctypes.byref(hint)):
            return None
        found = tuple(
            ctypes.string_at(pointer).decode(errors="replace") if pointer else ""
            for pointer in (hint.res_name, hint.res_class)
        )
        for pointer in (hint.res_name, hint.res_class):
            if pointer:
                _xlib.XFree(pointer)
        return found  # type: ignore[return-value]


def request_close(window: int) -> None:
    """Ask the window manager to close `window` (EWMH _NET_CLOSE_WINDOW).

    The window manager answers by sending the program WM_DELETE_WINDOW, exactly as when
    the user clicks the window's close button.
    """
    ask_window_manager(window, "_NET_CLOSE_WINDOW", 0, _SOURCE_PAGER)  # 0: CurrentTime


def set_maximized(window: int, maximized: bool) -> None:
    """Maximize or unmaximize `window` (EWMH _NET_WM_STATE), as its title bar button does."""
    remove, add = 0, 1
    ask_window_manager(window, "_NET_WM_STATE", add if maximized else remove,
                       "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ",
                       _SOURCE_PAGER)


_PROPERTY_CHANGE_MASK = 1 << 22


class StartupMessages:
    """Reads the startup-notification messages that launchers and programs broadcast to the
    root window: a message is split into 20-byte ClientMessages, the first of type
    _NET_STARTUP_INFO_BEGIN and the rest _NET_STARTUP_INFO, up to a NUL byte, each sender
    using a window of its own."""

    def __init__(self) -> None:
        self._display = _xlib.XOpenDisplay(None)
        assert self._display, "cannot open the X display"
        self._begin = _xlib.XInternAtom(self._display, b"_NET_STARTUP_INFO_BEGIN", 0)
        self._more = _xlib.XInternAtom(self._display, b"_NET_STARTUP_INFO", 0)
        _xlib.XSelectInput(self._display, _xlib.XDefaultRootWindow(self._display),
                           _PROPERTY_CHANGE_MASK)
        _xlib.XSync(self._display, 0)
        self._partial: dict[int, bytes] = {}
        self.messages: list[str] = []

    def read(self) -> list[str]:
        """Every complete message seen so far."""
        event = _Event()
        while _xlib.XPending(self._display):
            _xlib.XNextEvent(self._display, ctypes.byref(event))
            message = event.xclient
            if event.xclient.type != _CLIENT_MESSAGE or message.format != 8:
                continue
            if message.message_type == self._begin:
                self._partial[message.window] = b""
            elif message.message_type != self._more or message.window not in self._partial:
                continue
            chunk = ctypes.string_at(ctypes.addressof(message.data), 20)
            text = self._partial[message.window] + chunk
            if b"\0" in text:
                self.messages.append(text.split(b"\0", 1)[0].decode(errors="replace"))
                del self._partial[message.window]
            else:
                self._partial[message.window] = text
        return self.messages

    def close(self) -> None:
        _xlib.XCloseDisplay(self._display)
