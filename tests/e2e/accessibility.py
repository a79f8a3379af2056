"""The program's windows as the accessibility bus (AT-SPI) shows them, the way a screen reader
sees them: which page the window shows and what is on it (headings, paragraphs, fields,
buttons, with their texts, states and places on the screen), and the widgets around the page
(the find bar, context menus, message and print dialogs). This reaches pages that cannot
report to a stand-in server, such as the program's own local pages.

Every reader here only reads; `desktop_input.py` works the windows with real key presses and
clicks. The tree changes under the reader while a page loads or a dialog is built: a reading
of a page or a dialog that meets such a change gives None, and the waits below ask again; the
readers of the widgets pass over what they cannot read.
"""

from __future__ import annotations

import warnings
from dataclasses import dataclass
from typing import Callable, Iterator

try:
    import gi

    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi, GLib
except (ImportError, ValueError) as error:  # pragma: no cover - depends on the machine
    raise ImportError(
        "reading the program's windows needs the Debian packages python3-gi and gir1.2-atspi-2.0"
    ) from error

from polling import wait_until

Atspi.init()

# The pages built by the tests and the program's own widgets are shallow; the limit only
# guards against cycles.
_MAX_DEPTH = 24


def _walk(node: Atspi.Accessible, *, into_pages: bool = True, skip_unreadable: bool = False,
          depth: int = 0) -> Iterator[Atspi.Accessible]:
    """`node` and everything below it, depth first in document order. Without `into_pages`
    the web views' documents and everything in them are left out: the widgets alone.

    A node whose role or children cannot be read raises GLib.Error; with `skip_unreadable`
    it is passed over with everything below it instead. A widget that went away can stay in
    the tree unreadable (a closed dialog's), while the rest of the tree is there to read."""
    try:
        if not into_pages and node.get_role() == Atspi.Role.DOCUMENT_WEB:
            return
    except GLib.Error:
        if skip_unreadable:
            return
        raise
    yield node
    if depth >= _MAX_DEPTH:
        return
    try:
        children = [node.get_child_at_index(index) for index in range(node.get_child_count())]
    except GLib.Error:
        if skip_unreadable:
            return
        raise
    for child in children:
        if child is not None:
            yield from _walk(child, into_pages=into_pages, skip_unreadable=skip_unreadable,
                             depth=depth + 1)


def _widgets(application: Atspi.Accessible) -> Iterator[Atspi.Accessible]:
    """The widgets of `application` that can be read, without the pages."""
    return _walk(application, into_pages=False, skip_unreadable=True)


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


def _showing(node: Atspi.Accessible) -> bool:
    return node.get_state_set().contains(Atspi.StateType.SHOWING)


def _top_document(application: Atspi.Accessible) -> Atspi.Accessible | None:
    # Depth first: the web view's own document comes before the documents of its frames,
    # which are nested inside it.
    return next((n for n in _walk(application) if n.get_role() == Atspi.Role.DOCUMENT_WEB), None)


# -- the page shown ------------------------------------------------------------------------


@dataclass(frozen=True)
class ShownPage:
    uri: str
    title: str


def shown_page(pid: int) -> ShownPage | None:
    """The page in the window of process `pid`, or None while none is exposed. Between two
    pages the document has no address yet: `uri` is then empty."""
    application = application_of(pid)
    if application is None:
        return None
    try:
        document = _top_document(application)
        if document is None:
            return None
        with warnings.catch_warnings():
            # libatspi's introspection data names the current document-attributes call as
            # deprecated (it is shadowed by its deprecated old name), so PyGObject warns
            # about a call that is the one to use.
            warnings.simplefilter("ignore", DeprecationWarning)
            uri = (document.get_document_attributes() or {}).get("URI")
        return ShownPage(uri or "", document.get_name() or "")
    except GLib.Error:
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


# -- what is on the page -------------------------------------------------------------------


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
    application = application_of(pid)
    if application is None:
        return None
    try:
        document = _top_document(application)
        if document is None:
            return None
        return [_element(node) for node in _walk(document)]
    except GLib.Error:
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


# -- the widgets around the page -----------------------------------------------------------


def _widget_texts(application: Atspi.Accessible) -> list[str]:
    """The names and label texts of the showing widgets of `application` (not of pages)."""
    found: list[str] = []
    for node in _widgets(application):
        try:
            if not _showing(node):
                continue
            texts = [node.get_name()]
            if node.get_role() == Atspi.Role.LABEL:
                texts.append(Atspi.Text.get_text(node, 0, -1))
        except GLib.Error:
            continue
        found += [text for text in texts if text]
    return found


def find_text(pid: int, wanted: str) -> str | None:
    """A text showing in a window of process `pid` (a label, a button's name) that contains
    `wanted`, or None."""
    application = application_of(pid)
    texts = _widget_texts(application) if application is not None else []
    return next((text for text in texts if wanted in text), None)


def wait_for_text(pid: int, wanted: str, timeout: float) -> str:
    return wait_until(lambda: find_text(pid, wanted), timeout,
                      lambda: f"{wanted!r} to show in the program's window")


def has_focus(pid: int, name: str) -> bool:
    """Whether the showing widget `name` in a window of process `pid` has the keyboard focus."""
    application = application_of(pid)
    for node in _widgets(application) if application is not None else []:
        try:
            if node.get_name() == name and _showing(node) \
                    and node.get_state_set().contains(Atspi.StateType.FOCUSED):
                return True
        except GLib.Error:
            continue
    return False


def wait_for_focus(pid: int, name: str, timeout: float) -> None:
    wait_until(lambda: has_focus(pid, name), timeout, lambda: f"{name!r} to take the keys")


def widget_centre(pid: int, name: str, role: Atspi.Role = Atspi.Role.PUSH_BUTTON
                  ) -> tuple[int, int] | None:
    """The screen position of the middle of the showing button (or other widget of `role`)
    `name` in a window of `pid`, or None while there is none."""
    application = application_of(pid)
    for node in _widgets(application) if application is not None else []:
        try:
            if node.get_role() == role and node.get_name() == name and _showing(node):
                return accessible_centre(node)
        except GLib.Error:
            continue
    return None


def accessible_centre(node: Atspi.Accessible) -> tuple[int, int]:
    """The screen position of the middle of `node`."""
    extents = node.get_extents(Atspi.CoordType.SCREEN)
    return extents.x + extents.width // 2, extents.y + extents.height // 2


def menu_items(pid: int) -> list[str]:
    """The names of the menu items showing in the windows of process `pid` (an open context
    menu), in order; separators have no name and are left out."""
    roles = {Atspi.Role.MENU_ITEM, Atspi.Role.CHECK_MENU_ITEM, Atspi.Role.RADIO_MENU_ITEM}
    application = application_of(pid)
    found: list[str] = []
    for node in _widgets(application) if application is not None else []:
        try:
            if node.get_role() in roles and _showing(node):
                found.append(node.get_name() or "")
        except GLib.Error:
            continue
    return [name for name in found if name]


def message_dialog(pid: int) -> tuple[list[str], dict[str, Atspi.Accessible]] | None:
    """The label texts and the buttons (by name) of the message dialog that process `pid`
    shows, or None while it shows none."""
    application = application_of(pid)
    if application is None:
        return None
    try:
        for window in (application.get_child_at_index(i)
                       for i in range(application.get_child_count())):
            if window is None or window.get_role() not in (Atspi.Role.ALERT, Atspi.Role.DIALOG):
                continue
            if not _showing(window):
                continue
            texts, buttons = [], {}
            for node in _walk(window):
                role = node.get_role()
                if role == Atspi.Role.LABEL and node.get_name():
                    texts.append(node.get_name())
                elif role == Atspi.Role.PUSH_BUTTON:
                    buttons[node.get_name()] = node
            return texts, buttons
    except GLib.Error:
        return None  # the tree changes while the dialog is being built
    return None
