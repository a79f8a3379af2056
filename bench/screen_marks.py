"""Moments on the X display, for benchmarks that time what a user sees: a key chord pressed
through the XTEST extension (what xdotool uses) with the wall-clock time just before it, and
the moments a region of the screen changed, from the DAMAGE extension's events, each with a
copy of the region's pixels taken right after it.

The recorder runs on a thread of its own with its own connection to the display, so that the
harness's other work (reading the accessibility bus, waiting for reports) never delays the
arrival of an event. Drawing is reported on the root window: without a compositing manager every
window draws into the screen, so the root's damage is every window's.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import select
import threading
import time
from dataclasses import dataclass
from typing import Callable

_xlib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
_damage = ctypes.CDLL(ctypes.util.find_library("Xdamage") or "libXdamage.so.1")
_xtest = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")

_xlib.XOpenDisplay.restype = ctypes.c_void_p
_xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
_xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
_xlib.XDefaultRootWindow.restype = ctypes.c_ulong
_xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_xlib.XConnectionNumber.argtypes = [ctypes.c_void_p]
_xlib.XPending.argtypes = [ctypes.c_void_p]
_xlib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
_xlib.XFlush.argtypes = [ctypes.c_void_p]
_xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_xlib.XFree.argtypes = [ctypes.c_void_p]
_xlib.XStringToKeysym.restype = ctypes.c_ulong
_xlib.XStringToKeysym.argtypes = [ctypes.c_char_p]
_xlib.XKeysymToKeycode.restype = ctypes.c_ubyte
_xlib.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_xlib.XGetImage.restype = ctypes.c_void_p
_xlib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                            ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
_damage.XDamageQueryExtension.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                          ctypes.POINTER(ctypes.c_int)]
_damage.XDamageCreate.restype = ctypes.c_ulong
_damage.XDamageCreate.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]
_damage.XDamageDestroy.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_damage.XDamageSubtract.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                    ctypes.c_ulong]
_xtest.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                     ctypes.c_ulong]

_DAMAGE_REPORT_NON_EMPTY = 3  # one event until the damage is subtracted again
_DAMAGE_NOTIFY = 0
_Z_PIXMAP = 2
_ALL_PLANES = 0xFFFFFFFFFFFFFFFF


class _AnyEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int)]


class _Event(ctypes.Union):
    _fields_ = [("any", _AnyEvent), ("pad", ctypes.c_long * 24)]


class _Image(ctypes.Structure):
    # The leading members of Xlib's XImage, as far as the pixels are concerned.
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


def _open_display() -> int:
    display = _xlib.XOpenDisplay(None)
    if not display:
        raise RuntimeError("cannot open the X display named by DISPLAY")
    return display


@dataclass(frozen=True)
class Region:
    """A rectangle of the screen, in screen coordinates."""

    x: int
    y: int
    width: int
    height: int


def _pixels(display: int, root: int, region: Region) -> bytes:
    image = _xlib.XGetImage(display, root, region.x, region.y, region.width, region.height,
                            _ALL_PLANES, _Z_PIXMAP)
    if not image:
        raise RuntimeError(f"cannot read the screen at {region}")
    header = _Image.from_address(image)
    try:
        return ctypes.string_at(header.data, header.bytes_per_line * header.height)
    finally:
        # What XDestroyImage does for an image of XGetImage: its data, then itself.
        _xlib.XFree(header.data)
        _xlib.XFree(image)


def screen_pixels(region: Region) -> bytes:
    """The pixels of `region` as the screen shows them now."""
    display = _open_display()
    try:
        return _pixels(display, _xlib.XDefaultRootWindow(display), region)
    finally:
        _xlib.XCloseDisplay(display)


def press_chord(*keys: str) -> float:
    """Presses the keys named by their X keysyms ("Control_L", "Shift_L", "o") one after the
    other and releases them in the reverse order, as a user presses a shortcut, through XTEST;
    returns the wall-clock time noted just before the first press. The display is connected
    to and the key codes looked up before that time."""
    display = _open_display()
    try:
        codes = []
        for key in keys:
            code = _xlib.XKeysymToKeycode(display, _xlib.XStringToKeysym(key.encode()))
            if code == 0:
                raise RuntimeError(f"the display has no key for {key!r}")
            codes.append(code)
        pressed = time.time()
        for code in codes:
            _xtest.XTestFakeKeyEvent(display, code, 1, 0)
        for code in reversed(codes):
            _xtest.XTestFakeKeyEvent(display, code, 0, 0)
        _xlib.XSync(display, 0)
        return pressed
    finally:
        _xlib.XCloseDisplay(display)


@dataclass(frozen=True)
class Change:
    """The screen was drawn on: `first` is the wall-clock arrival of the first damage event
    since the copy before, `copied` the time its copy of the region was taken; the drawing
    that the copy shows happened between the copy before and `copied`, from `first` on."""

    first: float
    copied: float
    pixels: bytes


class DamageRecorder:
    """Records every change of the screen in `region` from `start()` until `stop()`: after each
    damage event (or burst of them) the damage is subtracted, so that the next drawing reports
    again, and the region is copied. `matches` is told of each copy, on the recorder's thread;
    `matched` is set once it returned True."""

    def __init__(self, region: Region, matches: Callable[[bytes], bool] = lambda _: False):
        self.region = region
        self.changes: list[Change] = []
        self.matched = threading.Event()
        self._matches = matches
        self._stop = threading.Event()
        self._ready = threading.Event()
        self._error: BaseException | None = None
        self._thread = threading.Thread(target=self._run, name="damage", daemon=True)

    def start(self) -> "DamageRecorder":
        self._thread.start()
        self._ready.wait(30)
        if self._error is not None:
            raise RuntimeError("the damage recorder failed") from self._error
        return self

    def stop(self) -> list[Change]:
        self._stop.set()
        self._thread.join(30)
        if self._error is not None:
            raise RuntimeError("the damage recorder failed") from self._error
        return self.changes

    def _run(self) -> None:
        try:
            self._record()
        except BaseException as error:  # handed to the harness's thread by start/stop
            self._error = error
            self._ready.set()

    def _record(self) -> None:
        display = _open_display()
        try:
            event_base, error_base = ctypes.c_int(), ctypes.c_int()
            if not _damage.XDamageQueryExtension(display, ctypes.byref(event_base),
                                                 ctypes.byref(error_base)):
                raise RuntimeError("the X server has no DAMAGE extension")
            root = _xlib.XDefaultRootWindow(display)
            damage = _damage.XDamageCreate(display, root, _DAMAGE_REPORT_NON_EMPTY)
            _damage.XDamageSubtract(display, damage, 0, 0)
            _xlib.XSync(display, 0)
            self._ready.set()
            connection = _xlib.XConnectionNumber(display)
            event = _Event()
            notify = event_base.value + _DAMAGE_NOTIFY
            while not self._stop.is_set():
                if not _xlib.XPending(display):
                    select.select([connection], [], [], 0.05)
                    continue
                first = None
                while _xlib.XPending(display):
                    _xlib.XNextEvent(display, ctypes.byref(event))
                    if event.any.type == notify and first is None:
                        first = time.time()
                if first is None:
                    continue
                _damage.XDamageSubtract(display, damage, 0, 0)
                pixels = _pixels(display, root, self.region)
                self.changes.append(Change(first, time.time(), pixels))
                if not self.matched.is_set() and self._matches(pixels):
                    self.matched.set()
            _damage.XDamageDestroy(display, damage)
        finally:
            _xlib.XCloseDisplay(display)
