"""Real keyboard and mouse input on the test's X display, through xdotool (XTEST), the way a
user works the program: key presses and typing, clicks, and moving, resizing and minimizing
a window. Pages see a user's gestures.

What to click is found through `accessibility.py`, or given as a place in a window.
"""

from __future__ import annotations

import subprocess
from typing import Any, Callable, Protocol

from accessibility import Atspi, Element, accessible_centre, widget_centre
from polling import wait_until

# A user types at about this pace; some widgets update on every key.
TYPING_DELAY_MS = 40


def _xdotool(*args: str) -> None:
    result = subprocess.run(
        ["xdotool", *args], capture_output=True, text=True, timeout=60, check=False
    )
    if result.returncode != 0:
        raise RuntimeError(f"xdotool {' '.join(args)} failed: {result.stderr}")


# -- the keyboard --------------------------------------------------------------------------


def press_keys(window: int, *keys: str) -> None:
    """Bring `window` to the front and press `keys` one after the other, each a key or a
    chord in xdotool's names ("ctrl+f", "Return", "alt+Left")."""
    _xdotool("windowactivate", "--sync", str(window), "key", "--clearmodifiers", *keys)


def type_text(text: str) -> None:
    """Type `text` key by key into whatever has the keyboard focus."""
    _xdotool("type", "--clearmodifiers", "--delay", str(TYPING_DELAY_MS), text)


class ReportingServer(Protocol):
    """A server that collects the reports of its pages, such as the stand-in server."""

    def wait_for_report(self, match: Callable[[Any], bool], timeout: float = 30.0) -> Any: ...


# A key a user may press in any test page without changing anything there: no field of those
# pages holds the focus, and nothing has it as a shortcut.
PAGE_KEY = "k"


def give_input(window: int, server: ReportingServer, label: str, timeout: float) -> None:
    """Press a key in `window` once its page waits for the user's input `label`
    (krtTest.afterInput), as a user gives a page the input it needs to open a link. The page
    goes on once the key has reached it."""
    server.wait_for_report(
        lambda r: isinstance(r, dict) and r.get("context") == "input wanted"
        and r.get("input") == label,
        timeout,
    )
    press_keys(window, PAGE_KEY)


# -- the mouse -----------------------------------------------------------------------------


def click_in_window(window: int, x: int, y: int, button: int = 1, *,
                    holding: str | None = None) -> None:
    """A click with mouse `button` at (x, y) inside `window` (1 left, 3 right, 4 and 5 the
    wheel, 8 and 9 back and forward), with the key `holding` held down if given."""
    click = ["click", str(button)]
    if holding is not None:
        click = ["keydown", holding, *click, "keyup", holding]
    _xdotool("mousemove", "--window", str(window), str(x), str(y), *click)


def right_click_in_window(window: int, x: int, y: int) -> None:
    click_in_window(window, x, y, 3)


def click_on_screen(x: int, y: int) -> None:
    """A left click at the screen position (x, y), leaving the focus as it is: a popup menu
    stays open for its item to be clicked."""
    _xdotool("mousemove", str(x), str(y), "click", "1")


def _bring_forward_and_click(window: int, x: int, y: int) -> None:
    # The pointer leaves for the window's corner first: a --sync move to where it already is
    # gives up only after about 15 s.
    _xdotool("windowactivate", "--sync", str(window), "mousemove", "--window", str(window),
             "0", "0", "mousemove", "--sync", str(x), str(y), "click", "1")


def click_element(window: int, element: Element) -> None:
    """A left click on the middle of the page's `element`, with `window` brought forward."""
    _bring_forward_and_click(window, *element.centre)


def point_at(window: int, element: Element) -> None:
    """Bring `window` forward and rest the pointer on the middle of the page's `element`, as a
    user does before a click; `click_where_pointing` then clicks there and does nothing else.
    The pointer goes to the window's corner first: xdotool's --sync waits for the pointer to
    move, and a move to where it already is gives up only after about 15 s."""
    x, y = element.centre
    _xdotool("windowactivate", "--sync", str(window), "mousemove", "--window", str(window),
             "0", "0", "mousemove", "--sync", str(x), str(y))


def click_where_pointing() -> None:
    """A left click where the pointer is, and nothing else: no window brought forward, no
    move."""
    _xdotool("click", "1")


def replace_text(window: int, field: Element, text: str) -> None:
    """Click into `field`, select what it holds and type `text` over it, key by key."""
    click_element(window, field)
    _xdotool("key", "--clearmodifiers", "ctrl+a")
    if text:
        type_text(text)
    else:
        _xdotool("key", "--clearmodifiers", "BackSpace")


def click_widget(pid: int, name: str, timeout: float,
                 role: Atspi.Role = Atspi.Role.PUSH_BUTTON) -> None:
    """A left click on the middle of the button (or menu item, or other widget of `role`)
    `name` of process `pid`, once it shows."""
    x, y = wait_until(lambda: widget_centre(pid, name, role), timeout,
                      f"the {name!r} button to show")
    click_on_screen(x, y)


class Dialog(Protocol):
    """A dialog window and its buttons by their labels."""

    window: int
    buttons: dict[str, Atspi.Accessible]


def press_button(dialog: Dialog, label: str) -> None:
    """A left click on the middle of the dialog's button `label`."""
    assert label in dialog.buttons, f"the dialog has no button {label!r}: {list(dialog.buttons)}"
    _bring_forward_and_click(dialog.window, *accessible_centre(dialog.buttons[label]))


# -- windows -------------------------------------------------------------------------------


def move_window(window: int, x: int, y: int) -> None:
    """Move `window` to (x, y), as a user drags it by its title bar."""
    _xdotool("windowmove", str(window), str(x), str(y))


def resize_window(window: int, width: int, height: int) -> None:
    """Give `window` the size `width` x `height`, as a user drags its frame."""
    _xdotool("windowsize", str(window), str(width), str(height))


def minimize_window(window: int) -> None:
    """Minimize `window`, as its title bar button does; returns once it is unmapped."""
    _xdotool("windowminimize", "--sync", str(window))
