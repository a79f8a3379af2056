"""Several servers: each one used is one click away on the setup page (Ctrl+Shift+L), keeps
its own web session (two servers on one host with different ports never see each other's
cookies or storage), its last page and its documents, and can be removed with all of that
after the program's own question."""

from __future__ import annotations

import json
import time
from typing import Callable

from accessibility import named, wait_for_elements, with_role
from cached_documents import cache_document, documents_dir
from conftest import PAGE_TIMEOUT
from desktop_env import DesktopEnv
from desktop_input import click_element, press_button, press_keys, replace_text
from dialogs import wait_for_dialog, wait_for_dialog_gone
from krt_process import KrtProcess
from pages import page, probe
from polling import wait_until
from conftest import server_file_for
from program_pages import field_of, field_text_for, wait_for_setup_page
from servers import SilentServer
from stand_in_server import StandInServer
from test_reader_day import document_buttons, wait_for_shelf

Launch = Callable[..., KrtProcess]

REMOVE_QUESTION = ("Remove {server}?\n\nKRT then forgets your sign-in at {server}, the documents "
                   "from it kept on this computer, your settings for this server and any "
                   "certificate you trusted for it.")


def signed_in_page(server: StandInServer, context: str) -> str:
    return page(f"KRT test {context}", probe("signed_in", {"context": context}),
                server.url("/report"))


def visits(server: StandInServer, context: str) -> list[dict]:
    return [r for r in server.reports if isinstance(r, dict) and r.get("context") == context]


def wait_for_visit(server: StandInServer, context: str, count: int) -> dict:
    """The `count`th visit of the page `context`, once it reported."""
    return wait_until(lambda: len(visits(server, context)) >= count and visits(server, context)[count - 1],
                      PAGE_TIMEOUT, f"visit {count} of {context}")


def servers_page(app: KrtProcess, current: StandInServer) -> list:
    """Ctrl+Shift+L from any page, and the setup page it opens."""
    assert app.main_window is not None
    press_keys(app.main_window, "ctrl+shift+l")
    return wait_for_setup_page(app, field_text_for(current.origin))


def server_buttons(elements: list) -> list[str]:
    return [e.name for e in with_role(elements, "push button") if e.name.startswith("http://")]


def test_two_servers_on_one_host_each_keep_their_sign_in_and_one_goes_with_its_data(
    launch_krt: Launch, desktop: DesktopEnv, make_stand_in: Callable[[], StandInServer]
) -> None:
    first, second = make_stand_in(), make_stand_in()
    first.add_page("/", signed_in_page(first, "first"))
    second.add_page("/", signed_in_page(second, "second"))
    # Both servers have a document with the same id and version.
    cache_document(desktop, first.origin, "report", "1", "first.pdf", opened=time.time() - 60)
    cache_document(desktop, second.origin, "report", "1", "second.pdf", opened=time.time() - 120)
    app = launch_krt(first)
    assert app.main_window is not None
    assert wait_for_visit(first, "first", 1)["cookie"] == ""

    # A new server, typed in: it finds nothing of the first one, although cookies do not
    # tell ports apart.
    elements = servers_page(app, first)
    assert server_buttons(elements) == []  # only one server used so far
    field = field_of(elements)
    assert field is not None
    replace_text(app.main_window, field, second.origin)
    press_keys(app.main_window, "Return")
    arrived = wait_for_visit(second, "second", 1)
    assert (arrived["cookie"], arrived["stored"]) == ("", None)

    # One click back to the first server: still signed in there, on its own session.
    elements = wait_until(
        lambda: (shown := servers_page(app, second)) and len(server_buttons(shown)) == 2 and shown,
        PAGE_TIMEOUT, "both servers on the setup page")
    assert server_buttons(elements) == [f"{second.origin} current", first.origin]
    back = named(elements, "push button", first.origin)
    assert back is not None
    click_element(app.main_window, back)
    again = wait_for_visit(first, "first", 2)
    assert (again["cookie"], again["stored"]) == ("who=first", "first")

    # And the second one too, from its entry.
    elements = servers_page(app, first)
    click_element(app.main_window, named(elements, "push button", second.origin))
    again = wait_for_visit(second, "second", 2)
    assert (again["cookie"], again["stored"]) == ("who=second", "second")
    assert json.loads((desktop.app_config_dir / "servers.json").read_text()) == {
        "servers": [second.origin, first.origin]}

    # The shelf has both servers' documents, each under its server, the current server's first;
    # each entry opens its own server's file.
    press_keys(app.main_window, "ctrl+shift+o")
    elements = wait_for_shelf(app, 2)
    assert [e.name for e in elements if e.role == "heading" and e.name.startswith("http")] == [
        second.origin, first.origin]
    assert [name.split(", ")[0] for name in document_buttons(elements)] == ["second.pdf",
                                                                             "first.pdf"]
    entry = next(e for e in with_role(elements, "push button") if e.name.startswith("first.pdf"))
    click_element(app.main_window, entry)
    desktop.wait_for_opened(str(documents_dir(desktop, first.origin) / "report" / "1" / "first.pdf"))

    # Removing the first server asks, then forgets its session and leaves the second alone.
    first_session = desktop.server_data_dir(first.origin)
    assert (first_session / "cookies.sqlite").exists()
    elements = servers_page(app, second)
    remove = named(elements, "push button", f"Remove {first.origin}")
    assert remove is not None
    click_element(app.main_window, remove)
    dialog = wait_for_dialog(app, REMOVE_QUESTION.format(server=first.origin))
    press_button(dialog, "Remove")
    wait_for_dialog_gone(app, dialog)
    wait_until(lambda: not first_session.exists(), PAGE_TIMEOUT, "the first server's session to go")
    wait_for_elements(app.pid, lambda shown: server_buttons(shown) == [f"{second.origin} current"],
                      PAGE_TIMEOUT, "the setup page without the first server")
    assert json.loads((desktop.app_config_dir / "servers.json").read_text()) == {
        "servers": [second.origin]}
    assert not desktop.server_cache_dir(first.origin).exists()
    assert (desktop.server_data_dir(second.origin) / "cookies.sqlite").exists()
    assert (documents_dir(desktop, second.origin) / "report" / "1" / "second.pdf").exists()
    assert app.close().status == 0


def test_a_server_that_never_answers_does_not_hold_up_the_switch_to_another(
    launch_krt: Launch, desktop: DesktopEnv, make_stand_in: Callable[[], StandInServer]
) -> None:
    silent = SilentServer()
    try:
        other = make_stand_in()
        other.add_page("/", signed_in_page(other, "other"))
        desktop.write_server_file(server_file_for(silent.origin))
        (desktop.app_config_dir / "servers.json").write_text(
            json.dumps({"servers": [silent.origin, other.origin]}))
        app = launch_krt()
        assert app.main_window is not None
        # The window waits for the silent server; the servers page comes at once all the same,
        # and the other server is one click away.
        press_keys(app.main_window, "ctrl+shift+l")
        elements = wait_for_setup_page(app, field_text_for(silent.origin))
        assert server_buttons(elements) == [f"{silent.origin} current", other.origin]
        click_element(app.main_window, named(elements, "push button", other.origin))
        assert wait_for_visit(other, "other", 1)["cookie"] == ""
        assert desktop.server_file_bytes() == server_file_for(other.origin).encode()
        assert app.close().status == 0
    finally:
        silent.stop()
