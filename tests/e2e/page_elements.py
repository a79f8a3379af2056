"""The elements of the page in the program's window as the accessibility bus shows them
(headings, paragraphs, fields, buttons, with their texts, states and places on the screen),
and real keyboard and mouse input into them through xdotool, the way a user works a page.

`accessibility.py` tells which page is shown; this module reads what is on it.
"""

from __future__ import annotations

import subprocess
import warnings
from dataclasses import dataclass
from typing import Callable, Iterator

# Importing it initialises the accessibility client.
from accessibility import Atspi, GLib
from polling import wait_until

# Pages built by the tests are shallow; the limit only guards against cycles.
_MAX_DEPTH = 24


@dataclass(frozen=True)
class Element:
    role: str
    name: str
    text: str
    states: frozenset[str]
    x: int
    y: int
    width: int
    height: int

    @property
    def enabled(self) -> bool:
        return "enabled" in self.states

    @property
    def centre(self) -> tuple[int, int]:
        return self.x + self.width // 2, self.y + self.height // 2


def _walk(node: Atspi.Accessible, depth: int = 0) -> Iterator[Atspi.Accessible]:
    yield node
    if depth >= _MAX_DEPTH:
        return
    for index in range(node.get_child_count()):
        child = node.get_child_at_index(index)
        if child is not None:
            yield from _walk(child, depth + 1)


def _element(node: Atspi.Accessible) -> Element:
    text = ""
    if "Text" in node.get_interfaces():
        text = Atspi.Text.get_text(node, 0, -1) or ""
    extents = node.get_extents(Atspi.CoordType.SCREEN)
    states = frozenset(state.value_nick for state in node.get_state_set().get_states())
    return Element(
        node.get_role_name(),
        node.get_name() or "",
        text,
        states,
        extents.x,
        extents.y,
        extents.width,
        extents.height,
    )


def page_elements(pid: int) -> list[Element] | None:
    """Every element of the top page in the window of process `pid`, in document order;
    None while no page is exposed or while the tree changes under the reader."""
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        application = desktop.get_child_at_index(index)
        try:
            if application is None or application.get_process_id() != pid:
                continue
            document = next(
                (n for n in _walk(application) if n.get_role() == Atspi.Role.DOCUMENT_WEB), None
            )
            if document is None:
                return None
            return [_element(node) for node in _walk(document)]
        except GLib.Error:
            return None
    return None


def wait_for_elements(
    pid: int, condition: Callable[[list[Element]], bool], timeout: float, what: str
) -> list[Element]:
    """Wait until the shown page's elements satisfy `condition`; returns them."""
    last: list[list[Element] | None] = [None]

    def check() -> list[Element] | None:
        last[0] = page_elements(pid)
        return last[0] if last[0] is not None and condition(last[0]) else None

    def describe() -> str:
        seen = last[0]
        listing = (
            "nothing"
            if seen is None
            else "; ".join(f"{e.role} {e.name!r} {e.text!r}" for e in seen if e.name or e.text)
        )
        return f"{what} (last seen: {listing})"

    return wait_until(check, timeout, describe)


def named(elements: list[Element], role: str, name: str) -> Element | None:
    return next((e for e in elements if e.role == role and e.name == name), None)


def with_role(elements: list[Element], role: str) -> list[Element]:
    return [e for e in elements if e.role == role]


def texts_of(elements: list[Element], role: str) -> list[str]:
    """The texts of the elements with `role` (a paragraph's or heading's content)."""
    return [e.text for e in elements if e.role == role]


def shown_address(pid: int) -> str | None:
    """The address of the page in the window of process `pid`, or None while the window
    is between two pages (the accessible document then has no attributes yet)."""
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        application = desktop.get_child_at_index(index)
        try:
            if application is None or application.get_process_id() != pid:
                continue
            document = next(
                (n for n in _walk(application) if n.get_role() == Atspi.Role.DOCUMENT_WEB), None
            )
            if document is None:
                return None
            with warnings.catch_warnings():
                # PyGObject calls the current document-attributes call deprecated, since
                # its deprecated old name shadows it in libatspi's introspection data.
                warnings.simplefilter("ignore", DeprecationWarning)
                attributes = document.get_document_attributes()
            return (attributes or {}).get("URI") or None
        except GLib.Error:
            return None
    return None


def wait_for_address(pid: int, prefix: str, timeout: float) -> str:
    """Wait until the window of `pid` shows a page whose address starts with `prefix`."""
    last: list[str | None] = [None]

    def check() -> str | None:
        last[0] = shown_address(pid)
        return last[0] if last[0] is not None and last[0].startswith(prefix) else None

    return wait_until(check, timeout, lambda: f"a page at {prefix!r} (last shown: {last[0]!r})")


# -- input ---------------------------------------------------------------------------------


def _xdotool(*args: str) -> None:
    result = subprocess.run(
        ["xdotool", *args], capture_output=True, text=True, timeout=60, check=False
    )
    if result.returncode != 0:
        raise RuntimeError(f"xdotool {' '.join(args)} failed: {result.stderr}")


def click(window: int, element: Element) -> None:
    """A real click (XTEST) on the middle of `element`, with `window` raised and focused."""
    x, y = element.centre
    _xdotool("windowactivate", "--sync", str(window), "mousemove", "--sync", str(x), str(y),
             "click", "1")


def replace_text(window: int, field: Element, text: str) -> None:
    """Click into `field`, select what it holds and type `text` over it, key by key."""
    click(window, field)
    _xdotool("key", "--clearmodifiers", "ctrl+a")
    if text:
        _xdotool("type", "--clearmodifiers", "--delay", "15", text)
    else:
        _xdotool("key", "--clearmodifiers", "BackSpace")


def press(window: int, key: str) -> None:
    _xdotool("windowactivate", "--sync", str(window), "key", "--clearmodifiers", key)
