"""Desktop notifications from the chosen server's pages: the first request asks the reader
once, the answer is remembered across starts, pages of any other origin are refused without
a question, and a click on a notification reaches the page."""

from __future__ import annotations

import json
from typing import Callable

import pytest

import x11
from accessibility import find_text
from conftest import PAGE_TIMEOUT
from desktop_env import DesktopEnv
from desktop_input import click_in_window, click_widget
from krt_process import KrtProcess
from notification_service import RecordingNotifications
from pages import going_to_page, page, probe
from polling import wait_until
from stand_in_server import StandInServer

Launch = Callable[..., KrtProcess]

NOTIFYING_SCRIPT = """
document.body.style.margin = "0";
const asking = document.createElement("button");
asking.textContent = "Notify me";
asking.style.cssText = "width: 100vw; height: 100vh";
document.body.append(asking);
krtTest.report({context: "ready", permission: Notification.permission});
asking.addEventListener("click", async () => {
  const permission = await Notification.requestPermission();
  krtTest.report({context: "permission", permission, origin: location.origin});
  if (permission !== "granted") return;
  const shown = new Notification("New document", {body: "The annual report is ready"});
  shown.onclick = () => krtTest.report({context: "clicked"});
  shown.onshow = () => krtTest.report({context: "shown"});
});
"""

QUESTION = {"en": ("Allow", "wants to show you desktop notifications"),
            "de": ("Erlauben", "möchte Ihnen Benachrichtigungen auf dem Desktop zeigen")}


@pytest.fixture
def notifications():
    with RecordingNotifications() as service:
        yield service


def ask_for_notifications(app: KrtProcess, server: StandInServer, since: int = 0) -> None:
    """Clicks the page's button, which asks for notifications: the engine lets only a user
    gesture ask. `since` is the number of reports before the page loaded."""
    wait_until(lambda: any(r.get("context") == "ready" for r in server.reports[since:]),
               PAGE_TIMEOUT, "the page to be ready")
    assert app.main_window is not None
    geometry = x11.window_geometry(app.main_window)
    click_in_window(app.main_window, geometry.width // 2, geometry.height // 2)


def permission(server: StandInServer) -> str:
    return server.wait_for_report(lambda r: r.get("context") == "permission", PAGE_TIMEOUT)[
        "permission"]


@pytest.mark.parametrize("language, locale", [("en", "en_US.UTF-8"), ("de", "de_DE.UTF-8")])
def test_the_reader_is_asked_once_and_the_answer_holds_across_starts(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer,
    notifications: RecordingNotifications, language: str, locale: str,
) -> None:
    desktop.extra_variables["LANG"] = locale
    server.add_page("/", page("KRT notifying", NOTIFYING_SCRIPT, server.url("/report")))
    app = launch_krt(server)
    assert server.wait_for_report(lambda r: r.get("context") == "ready",
                                  PAGE_TIMEOUT)["permission"] == "default"

    allow, question = QUESTION[language]
    ask_for_notifications(app, server)
    wait_until(lambda: find_text(app.pid, question), PAGE_TIMEOUT, "the question to show")
    click_widget(app.pid, allow, PAGE_TIMEOUT)
    assert permission(server) == "granted"
    shown = notifications.wait_for_notification(PAGE_TIMEOUT)
    assert (shown["summary"], shown["body"]) == ("New document", "The annual report is ready")
    notifications.click(shown["id"])
    server.wait_for_report(lambda r: r.get("context") == "clicked", PAGE_TIMEOUT)

    # The settings are written a moment after the answer.
    wait_until(lambda: remembered_answers(desktop) == {server.origin: True}, PAGE_TIMEOUT,
               lambda: f"the answer to be remembered ({remembered_answers(desktop)})")
    ended = app.close()
    assert (ended.status, ended.stdout, ended.stderr) == (0, "", "")

    # The next start asks nothing: the page is allowed at once, and knows it from the start.
    seen = len(server.reports)
    app = launch_krt(server)
    ready = wait_until(lambda: next((r for r in server.reports[seen:] if r.get("context") == "ready"),
                                    None), PAGE_TIMEOUT, "the page to be ready")
    assert ready["permission"] == "granted"
    ask_for_notifications(app, server, seen)
    wait_until(lambda: any(r.get("context") == "permission" for r in server.reports[seen:]),
               PAGE_TIMEOUT, "the page to ask again")
    assert [r["permission"] for r in server.reports[seen:] if r.get("context") == "permission"] \
        == ["granted"]
    assert notifications.wait_for_notification(PAGE_TIMEOUT)["summary"] == "New document"


def test_pages_of_another_origin_are_refused_without_a_question(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer, make_stand_in,
    notifications: RecordingNotifications,
) -> None:
    other = make_stand_in()
    other.add_page("/", page("KRT elsewhere", NOTIFYING_SCRIPT, other.url("/report")))
    server.add_page("/", page("KRT moving on", f"location.href = {json.dumps(other.url('/'))};",
                              server.url("/report")))
    app = launch_krt(server)
    ask_for_notifications(app, other)
    assert permission(other) == "denied"
    assert find_text(app.pid, "notifications") is None
    assert not (desktop.app_config_dir / "settings.json").exists()
    # Whatever the program had still to write it wrote before it ended: no answer among it.
    ended = app.close()
    assert (ended.status, ended.stdout, ended.stderr) == (0, "", "")
    assert remembered_answers(desktop) in (None, {})


# -- the document that asks ------------------------------------------------------------------

SENTINEL_SCRIPT = """
window.addEventListener("message", event => {
  if (event.data !== "frame asked") return;
  const shown = new Notification("Sentinel", {body: "shown by the server's own page"});
  shown.onshow = () => krtTest.report({context: "sentinel shown"});
});
krtTest.report({context: "host ready", permission: Notification.permission});
"""

FRAMED_SCRIPT = NOTIFYING_SCRIPT + """
asking.addEventListener("click", () => setTimeout(async () => {
  await krtTest.report({context: "frame asked"});
  parent.postMessage("frame asked", "*");
}, 0));
"""


def remembered_answers(desktop: DesktopEnv) -> dict[str, bool] | None:
    """The answers the settings file holds, or None while there is no file."""
    try:
        return json.loads((desktop.app_config_dir / "settings.json").read_text()).get(
            "notifications")
    except FileNotFoundError:
        return None


def remember_answers(desktop: DesktopEnv, answers: dict[str, bool]) -> None:
    desktop.app_config_dir.mkdir(parents=True, exist_ok=True)
    (desktop.app_config_dir / "settings.json").write_text(json.dumps({"notifications": answers}))


@pytest.mark.parametrize("server_allowed", [True, None], ids=["server-allowed", "server-not-asked-yet"])
def test_a_frame_of_another_origin_in_the_servers_page_is_refused_without_a_question(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer, make_stand_in,
    notifications: RecordingNotifications, server_allowed: bool | None,
) -> None:
    other = make_stand_in()
    if server_allowed is not None:
        remember_answers(desktop, {server.origin: server_allowed})
    other.add_page("/", page("KRT framed", FRAMED_SCRIPT, other.url("/report")))
    server.add_page("/", page(
        "KRT framing", SENTINEL_SCRIPT, server.url("/report"),
        body=f'<iframe src="{other.url("/")}" style="position: fixed; inset: 0; width: 100vw; '
             'height: 100vh; border: 0"></iframe>'))
    app = launch_krt(server)
    server.wait_for_report(lambda r: r.get("context") == "host ready", PAGE_TIMEOUT)

    ask_for_notifications(app, other)

    assert permission(other) == "denied"
    assert find_text(app.pid, "notifications") is None
    if server_allowed:
        # The server's own page shows one after the frame asked: it is the first the desktop got.
        server.wait_for_report(lambda r: r.get("context") == "sentinel shown", PAGE_TIMEOUT)
        assert notifications.wait_for_notification(PAGE_TIMEOUT)["summary"] == "Sentinel"
    else:
        other.wait_for_report(lambda r: r.get("context") == "frame asked", PAGE_TIMEOUT)
        assert notifications.shown_before_sentinel(PAGE_TIMEOUT) == []
    expected = {server.origin: True} if server_allowed else None
    settings = desktop.app_config_dir / "settings.json"
    assert (json.loads(settings.read_text()).get("notifications") if settings.exists() else None) == expected


# The server answers at once with a page that sends the window back to the other site, or only
# after a while with nothing to show, so that the page that asked stays.
@pytest.mark.parametrize("server_answer, delay_ms", [
    ("at once", 0), ("at once", 50), ("at once", 200), ("late and empty", 200),
])
def test_a_page_that_sends_the_window_to_the_server_and_asks_is_refused(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer, make_stand_in,
    notifications: RecordingNotifications, server_answer: str, delay_ms: int,
) -> None:
    other = make_stand_in()
    # Another site, not only another origin: the engine may show it in a process of its own.
    foreign = other.origin.replace("127.0.0.1", "localhost")
    remember_answers(desktop, {server.origin: True})
    if server_answer == "at once":
        server.add_page("/landing", going_to_page("KRT landing", foreign + "/again",
                                                  server.url("/report")))
    else:
        server.add_page("/landing", b"", None, status=204, delay=3.0)
    script = probe("racing_notification_request",
                   {"target": server.url("/landing"), "delayMs": delay_ms})
    other.add_page("/", page("KRT elsewhere", script, other.url("/report")))
    other.add_page("/again", page("KRT elsewhere again", script, other.url("/report")))
    server.add_page("/", going_to_page("KRT moving on", foreign + "/", server.url("/report")))
    app = launch_krt(server)

    ask_for_notifications(app, other)

    again = other.wait_for_report(lambda r: r.get("context") == "again", PAGE_TIMEOUT)
    assert again["permission"] != "granted"
    if server_answer == "late and empty":
        # Nothing replaces the page that asked: it hears its answer and goes on itself.
        assert again["answer"] is not None
    if again["answer"] is not None:
        assert again["answer"] == "denied"
        # The beacon the page sent with its answer, once it came.
        other.wait_for_report(lambda r: r.get("context") == "permission", PAGE_TIMEOUT)
    assert [r["permission"] for r in other.reports if r.get("context") == "permission"] in ([], ["denied"])
    assert find_text(app.pid, "notifications") is None
    assert notifications.shown_before_sentinel(PAGE_TIMEOUT) == []
    assert json.loads((desktop.app_config_dir / "settings.json").read_text())["notifications"] == \
        {server.origin: True}



@pytest.mark.parametrize("server_allowed", [True, None], ids=["server-allowed", "server-not-asked-yet"])
def test_a_sandboxed_page_of_the_server_is_refused_without_a_question(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer,
    notifications: RecordingNotifications, server_allowed: bool | None,
) -> None:
    # An uploaded HTML file or an attachment preview: the server's address, an opaque origin.
    if server_allowed is not None:
        remember_answers(desktop, {server.origin: server_allowed})
    server.add_page("/", page("KRT attachment", NOTIFYING_SCRIPT, server.url("/report")),
                    headers={"Content-Security-Policy": "sandbox allow-scripts"})
    app = launch_krt(server)

    ask_for_notifications(app, server)

    seen = server.wait_for_report(lambda r: r.get("context") == "permission", PAGE_TIMEOUT)
    assert (seen["permission"], seen["origin"]) == ("denied", server.origin)
    assert find_text(app.pid, "notifications") is None
    assert notifications.shown_before_sentinel(PAGE_TIMEOUT) == []
    ended = app.close()
    assert (ended.status, ended.stdout, ended.stderr) == (0, "", "")
