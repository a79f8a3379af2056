"""Which page the program's window shows, read through the accessibility bus (AT-SPI), the
way a screen reader sees it. This reaches pages that cannot report to a stand-in server,
such as the program's own local pages."""

from __future__ import annotations

import subprocess
import warnings
from dataclasses import dataclass

try:
    import gi

    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi, GLib
except (ImportError, ValueError) as error:  # pragma: no cover - depends on the machine
    raise ImportError(
        "reading the shown page needs the Debian packages python3-gi and gir1.2-atspi-2.0"
    ) from error

from polling import wait_until

Atspi.init()

# The accessible tree of a web view is shallow; the limit only guards against cycles.
_MAX_DEPTH = 16


@dataclass(frozen=True)
class ShownPage:
    uri: str
    title: str


def _top_document(node: Atspi.Accessible, depth: int = 0) -> Atspi.Accessible | None:
    # Depth first: the web view's own document comes before the documents of its frames,
    # which are nested inside it.
    if node.get_role() == Atspi.Role.DOCUMENT_WEB:
        return node
    if depth >= _MAX_DEPTH:
        return None
    for index in range(node.get_child_count()):
        child = node.get_child_at_index(index)
        if child is not None:
            found = _top_document(child, depth + 1)
            if found is not None:
                return found
    return None


def application_of(pid: int) -> Atspi.Accessible | None:
    """The accessible application of process `pid`, or None while it has none."""
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        application = desktop.get_child_at_index(index)
        try:
            if application is not None and application.get_process_id() == pid:
                return application
        except GLib.Error:
            continue
    return None


def shown_page(pid: int) -> ShownPage | None:
    """The page in the window of process `pid`, or None while none is exposed."""
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        application = desktop.get_child_at_index(index)
        try:
            if application is None or application.get_process_id() != pid:
                continue
            document = _top_document(application)
            if document is None:
                return None
            with warnings.catch_warnings():
                # libatspi's introspection data names the current document-attributes
                # call as deprecated (it is shadowed by its deprecated old name), so
                # PyGObject warns about a call that is the one to use.
                warnings.simplefilter("ignore", DeprecationWarning)
                uri = (document.get_document_attributes() or {}).get("URI")
            return ShownPage(uri or "", document.get_name() or "")
        except GLib.Error:
            # The tree changes under the reader while a page loads; ask again later.
            return None
    return None


def wait_for_shown_page(pid: int, uri_prefix: str, timeout: float) -> ShownPage:
    """Wait until the window of `pid` shows a page whose address starts with `uri_prefix`."""
    last: list[ShownPage | None] = [None]

    def check() -> ShownPage | None:
        last[0] = shown_page(pid)
        return last[0] if last[0] is not None and last[0].uri.startswith(uri_prefix) else None

    return wait_until(
        check, timeout, lambda: f"a page at {uri_prefix!r} in the window (last shown: {last[0]!r})"
    )


def _texts(node: Atspi.Accessible, depth: int = 0) -> list[str]:
    """The names and text contents of the showing widgets below `node` (not of web pages)."""
    found: list[str] = []
    try:
        role = node.get_role()
        if role == Atspi.Role.DOCUMENT_WEB:
            return found
        states = node.get_state_set()
        if states.contains(Atspi.StateType.SHOWING):
            name = node.get_name()
            if name:
                found.append(name)
            if role == Atspi.Role.LABEL:
                text = Atspi.Text.get_text(node, 0, -1)
                if text:
                    found.append(text)
        if depth < _MAX_DEPTH:
            for index in range(node.get_child_count()):
                child = node.get_child_at_index(index)
                if child is not None:
                    found += _texts(child, depth + 1)
    except GLib.Error:
        pass
    return found


def find_text(pid: int, wanted: str) -> str | None:
    """A text showing in a window of process `pid` (a label, a button's name) that contains
    `wanted`, or None."""
    application = application_of(pid)
    for text in _texts(application) if application is not None else []:
        if wanted in text:
            return text
    return None


def wait_for_text(pid: int, wanted: str, timeout: float) -> str:
    return wait_until(lambda: find_text(pid, wanted), timeout,
                      lambda: f"{wanted!r} to show in the program's window")


def _find_node(node: Atspi.Accessible, role: Atspi.Role, name: str, depth: int = 0):
    try:
        if node.get_role() == role and node.get_name() == name and node.get_state_set().contains(
                Atspi.StateType.SHOWING):
            return node
        if depth >= _MAX_DEPTH or node.get_role() == Atspi.Role.DOCUMENT_WEB:
            return None
        for index in range(node.get_child_count()):
            child = node.get_child_at_index(index)
            if child is not None:
                found = _find_node(child, role, name, depth + 1)
                if found is not None:
                    return found
    except GLib.Error:
        return None
    return None


def button_center(pid: int, name: str, role: Atspi.Role = Atspi.Role.PUSH_BUTTON
                  ) -> tuple[int, int] | None:
    """The screen position of the middle of the showing button (or other widget of `role`)
    `name` in a window of `pid`."""
    application = application_of(pid)
    button = _find_node(application, role, name) if application is not None else None
    if button is None:
        return None
    extents = button.get_extents(Atspi.CoordType.SCREEN)
    return extents.x + extents.width // 2, extents.y + extents.height // 2


def click_button(pid: int, name: str, timeout: float,
                 role: Atspi.Role = Atspi.Role.PUSH_BUTTON) -> None:
    """A real click (XTEST) on the middle of the button (or menu item) `name` once it shows."""
    x, y = wait_until(lambda: button_center(pid, name, role), timeout,
                      f"the {name!r} button to show")
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True,
                   timeout=30, capture_output=True)


def _names_of_role(node: Atspi.Accessible, roles: set, depth: int = 0) -> list[str]:
    found: list[str] = []
    try:
        if node.get_role() == Atspi.Role.DOCUMENT_WEB:
            return found
        if node.get_role() in roles and node.get_state_set().contains(Atspi.StateType.SHOWING):
            found.append(node.get_name() or "")
        if depth < _MAX_DEPTH:
            for index in range(node.get_child_count()):
                child = node.get_child_at_index(index)
                if child is not None:
                    found += _names_of_role(child, roles, depth + 1)
    except GLib.Error:
        pass
    return found


def menu_items(pid: int) -> list[str]:
    """The names of the menu items showing in the windows of process `pid` (an open context
    menu), in order; separators have no name and are left out."""
    roles = {Atspi.Role.MENU_ITEM, Atspi.Role.CHECK_MENU_ITEM, Atspi.Role.RADIO_MENU_ITEM}
    application = application_of(pid)
    if application is None:
        return []
    return [name for name in _names_of_role(application, roles) if name]
