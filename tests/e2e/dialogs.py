"""The program's message dialogs, found through the accessibility bus: a top-level window
titled "KRT" of the main window's class, with its label texts and its buttons by name."""

from __future__ import annotations

from dataclasses import dataclass

import x11
from accessibility import Atspi, message_dialog
from krt_process import KrtProcess
from polling import wait_until

# Generous for a busy machine; an update question comes ten seconds after start.
DIALOG_TIMEOUT = 90.0


@dataclass(frozen=True)
class Dialog:
    window: int
    texts: list[str]
    buttons: dict[str, Atspi.Accessible]


def wait_for_dialog(app: KrtProcess, text: str, timeout: float = DIALOG_TIMEOUT) -> Dialog:
    """Wait for a message dialog of the program that says `text`."""
    assert app.main_window is not None
    main_class = x11.window_class(app.main_window)
    seen: list[object] = [None]

    def shown() -> Dialog | None:
        if not app.running():
            raise AssertionError(f"the program ended while a dialog saying {text!r} was awaited")
        windows = [
            w
            for w in app.visible_windows()
            if w != app.main_window
            and x11.window_title(w) == "KRT"
            and x11.window_class(w) == main_class
        ]
        if not windows:
            return None
        found = message_dialog(app.pid)
        seen[0] = found and (found[0], list(found[1]))
        if found is None or text not in found[0] or not found[1]:
            return None
        return Dialog(windows[0], *found)

    return wait_until(
        shown, timeout, lambda: f"a dialog saying {text!r} (last seen: {seen[0]!r})"
    )


def wait_for_dialog_gone(app: KrtProcess, dialog: Dialog) -> None:
    wait_until(
        lambda: not app.running() or dialog.window not in app.visible_windows(),
        30.0,
        "the dialog to close",
    )
