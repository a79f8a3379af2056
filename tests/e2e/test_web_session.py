"""The web session across starts: cookies with an expiry and the page's local storage come
back at the next start, session cookies do not, and the file that keeps the cookies is
readable by the user only."""

from __future__ import annotations

import stat
from typing import Callable

import pytest

from conftest import PAGE_TIMEOUT
from desktop_env import DesktopEnv
from krt_process import KrtProcess
from pages import page
from stand_in_server import StandInServer

Launch = Callable[..., KrtProcess]

COOKIE_FILE = "cookies.sqlite"
A_DAY = 86400

# The server sets one cookie of each kind in its answer, the page one of each by script.
SERVER_COOKIES = [
    ("Set-Cookie", f"kept_by_server=1; Max-Age={A_DAY}; Path=/; HttpOnly"),
    ("Set-Cookie", "session_by_server=1; Path=/; HttpOnly"),
]
SIGNING_IN = """
(async () => {
  document.cookie = "kept_by_page=1; max-age=%d; path=/";
  document.cookie = "session_by_page=1; path=/";
  localStorage.setItem("reader", "signed in");
  await krtTest.report({context: "signed in", cookies: document.cookie});
})();
""" % A_DAY
COMING_BACK = """
krtTest.report({context: "back", cookies: document.cookie,
                reader: localStorage.getItem("reader")});
"""


def cookie_names(header: str | None) -> list[str]:
    return sorted(part.split("=", 1)[0].strip() for part in (header or "").split(";") if part.strip())


def private_files(directory) -> dict[str, int]:
    """The mode of the cookie file and of the journal files beside it."""
    return {
        p.name: stat.S_IMODE(p.stat().st_mode)
        for p in directory.iterdir()
        if p.name.startswith(COOKIE_FILE)
    }


@pytest.mark.parametrize("existing_file", [None, 0o644], ids=["new", "readable-by-all"])
def test_persistent_cookies_and_local_storage_come_back_after_the_window_was_closed(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer, existing_file: int | None
) -> None:
    if existing_file is not None:
        # A cookie file left readable by everyone, as the engine's database library creates
        # one with the usual umask: the program narrows it before anything is stored. It lies
        # where earlier versions kept the one web session, which becomes the server's own.
        desktop.web_data_dir.mkdir(parents=True)
        (desktop.web_data_dir / COOKIE_FILE).touch(mode=existing_file)
        (desktop.web_data_dir / COOKIE_FILE).chmod(existing_file)
    server.add_page("/", page("signing in", SIGNING_IN, server.url("/report")), headers=SERVER_COOKIES)

    first = launch_krt(server)
    signed_in = server.wait_for_report(lambda r: r.get("context") == "signed in", PAGE_TIMEOUT)
    # Script sees only the cookies it may: the server's are HttpOnly.
    assert cookie_names(signed_in["cookies"]) == ["kept_by_page", "session_by_page"]
    ended = first.close()
    assert (ended.status, ended.stdout, ended.stderr) == (0, "", "")
    files = private_files(desktop.server_data_dir(server.origin))
    assert files and set(files.values()) == {0o600}, files
    assert not (desktop.web_data_dir / COOKIE_FILE).exists()

    server.add_page("/", page("back", COMING_BACK, server.url("/report")))
    requests_before = len(server.requests)
    launch_krt(server)
    back = server.wait_for_report(lambda r: r.get("context") == "back", PAGE_TIMEOUT)

    first_request = server.requests[requests_before]
    assert (first_request.method, first_request.path) == ("GET", "/")
    assert cookie_names(first_request.headers.get("cookie")) == ["kept_by_page", "kept_by_server"]
    assert cookie_names(back["cookies"]) == ["kept_by_page"]
    assert back["reader"] == "signed in"
    files = private_files(desktop.server_data_dir(server.origin))
    assert set(files.values()) == {0o600}, files


def test_the_one_web_session_of_earlier_versions_becomes_the_chosen_servers(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer
) -> None:
    server.add_page("/", page("signing in", SIGNING_IN, server.url("/report")), headers=SERVER_COOKIES)
    first = launch_krt(server)
    server.wait_for_report(lambda r: r.get("context") == "signed in", PAGE_TIMEOUT)
    assert first.close().status == 0

    # Where earlier versions kept the one web session: the data directory itself.
    session = desktop.server_data_dir(server.origin)
    for entry in list(session.iterdir()):
        entry.rename(desktop.web_data_dir / entry.name)
    session.rmdir()
    assert (desktop.web_data_dir / COOKIE_FILE).exists()

    server.add_page("/", page("back", COMING_BACK, server.url("/report")))
    launch_krt(server)
    back = server.wait_for_report(lambda r: r.get("context") == "back", PAGE_TIMEOUT)
    # Still signed in, with the page's storage, now in the server's own session.
    assert cookie_names(back["cookies"]) == ["kept_by_page"]
    assert back["reader"] == "signed in"
    assert sorted(p.name for p in desktop.web_data_dir.iterdir()) == ["servers"]
    assert (session / COOKIE_FILE).exists()
