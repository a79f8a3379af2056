"""Which page may call which command, through the real bridge.

The granted server's own pages reach choose_server, open_url, sign_in_in_browser and
open_document and may listen for events, and nothing else. Pages of every other origin in
the window (a frame of another server, a sandboxed frame whose origin is "null", another
port or another host reached by navigation) reach nothing: neither through __KRT__ nor
through a fetch to the bridge's scheme, and nothing they asked for reaches the desktop, the
server file or the document cache.
"""

from __future__ import annotations

import json
import subprocess
from collections import Counter
from typing import Callable

import pytest

from accessibility import wait_for_shown_page
from answers import (
    COMMANDS,
    answered,
    answered_error,
    bridge_error,
    problems,
    rejected,
    resolved,
)
from cached_documents import cache_document, documents_dir
from conftest import PAGE_TIMEOUT, REPO, server_file_for
from desktop_env import DesktopEnv
from desktop_input import give_input
from krt_process import KrtProcess
from pages import (
    SENTINEL_URL,
    choose_server_page,
    frame_host_page,
    going_to_page,
    refused_caller_page,
    sentinel_page,
    server_page_calls,
    sign_in_and_document_calls,
)
from stand_in_server import StandInServer

Launch = Callable[..., KrtProcess]

LISTENING = {"unlisten": "function", "unlistened": "done"}
MAKE_CERTIFICATE = REPO / "tests" / "data" / "certificates" / "make_certificate.sh"


def keep_trusted_certificate(desktop: DesktopEnv, origin: str) -> bytes:
    """A certificate trusted for `origin` in an earlier run, which forgetting it would remove;
    the bytes of the file that keeps it."""
    subprocess.run(["sh", str(MAKE_CERTIFICATE), str(desktop.root), "trusted", "DNS:localhost"],
                   check=True)
    record = json.dumps({"origin": origin,
                         "certificate": (desktop.root / "trusted.pem").read_text()})
    kept = desktop.server_config_dir(origin) / "trusted_certificate.json"
    kept.parent.mkdir(parents=True, exist_ok=True)
    kept.write_text(record)
    kept.chmod(0o600)
    return record.encode()


def trusted_certificate_bytes(desktop: DesktopEnv, origin: str) -> bytes | None:
    kept = desktop.server_config_dir(origin) / "trusted_certificate.json"
    return kept.read_bytes() if kept.exists() else None


def test_the_server_page_reaches_its_own_commands_and_no_others(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer
) -> None:
    # A cached document the shelf's commands would list and open if they ran, and a trusted
    # certificate the certificate commands would forget.
    cache_document(desktop, server.origin, "shelved-1", "1", "shelved.pdf")
    trusted = keep_trusted_certificate(desktop, server.origin)
    server.add_page("/", server_page_calls(server.url("/report")))
    app = launch_krt(server)
    assert app.main_window is not None
    for step in ("invoke", "fetch", "form", "image"):
        give_input(app.main_window, server, step, PAGE_TIMEOUT)

    seen = server.wait_for_report(lambda r: r.get("context") == "server" and "allowed" in r, PAGE_TIMEOUT)

    found = problems(
        {
            "open_url_invalid": rejected("invalid url"),
            "open_url": resolved(None),
            "fetch_open_url": answered(None),
            "listen": resolved(LISTENING),
        },
        seen["allowed"],
    )
    for via in ("invoke", "fetch"):
        found += [
            f"{via} {cell}"
            for cell in problems(
                {name: bridge_error(via) for name in ("server_info", "set_server", "reset_server",
                                                      "recent_documents", "open_recent_document",
                                                      "keep_document", "search_documents",
                                                      "server_certificate",
                                                      "trust_server_certificate",
                                                      "forget_server_certificate",
                                                      "forget_server")},
                seen["refused"][via],
            )
        ]
    # A request without the bridge header, with another value in it, or not a POST is
    # turned away before anything runs. (A form and an image, the other requests a page can
    # make to the scheme, are checked by what reached the desktop below.)
    found += problems(
        {
            name: bridge_error("fetch")
            for name in ("without_bridge_header", "bridge_header_not_1", "put", "get")
        },
        seen["transport"],
    )
    # Names are compared byte for byte.
    found += problems(
        {
            "invoke_Server_Info": bridge_error("invoke"),
            "invoke_no_such_command": bridge_error("invoke"),
            "fetch_Server_Info": bridge_error("fetch"),
        },
        seen["unknown"],
    )
    assert found == []

    # What the form and the image asked for, and every other refused call, was not opened.
    allowed_opens = ["https://example.com/allowed/invoke", "https://example.com/allowed/fetch"]
    for url in allowed_opens:
        desktop.wait_for_opened(url)
    assert Counter(desktop.opened()) == Counter(allowed_opens)
    assert desktop.server_file_bytes() == server_file_for(server.origin).encode()
    assert trusted_certificate_bytes(desktop, server.origin) == trusted
    assert not (documents_dir(desktop, server.origin) / "shelved-1" / ".kept").exists()


def test_the_server_page_reaches_sign_in_and_document_commands(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer
) -> None:
    server.add_page("/", sign_in_and_document_calls(server.url("/report")))
    launch_krt(server)

    seen = server.wait_for_report(lambda r: r.get("context") == "server" and "answers" in r, PAGE_TIMEOUT)

    # Arguments that reach each command and stop at its first check.
    assert problems(
        {
            "sign_in_in_browser": rejected("invalid start"),
            "open_document_without_headers": rejected("missing x-krt-document"),
            "open_document_with_json": rejected("expected the file's bytes"),
            "fetch_sign_in_in_browser": answered_error("invalid start"),
            "fetch_open_document_without_headers": answered_error("missing x-krt-document"),
        },
        seen["answers"],
    ) == []
    assert desktop.opened() == []


def test_choose_server_takes_the_window_to_the_setup_page(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer
) -> None:
    server.add_page("/", choose_server_page(server.url("/report")))
    app = launch_krt(server)

    left = server.wait_for_report(lambda r: r.get("context") == "choose" and "pagehide" in r, PAGE_TIMEOUT)
    assert left["pagehide"] == server.origin + "/"
    wait_for_shown_page(app.pid, "krt://app/", PAGE_TIMEOUT)

    # The navigation races the answer: the page may be gone before it arrives, it may see the
    # engine cut its call off as it goes, or it may get the answer, which is null.
    answers = [r["answer"] for r in server.reports if r.get("context") == "choose" and "answer" in r]
    cut_off = {"outcome": "rejected", "error": {"type": "object", "text": "TypeError: Load failed"}}
    assert answers in ([], [{"outcome": "resolved", "value": None}], [cut_off])
    # Nothing is stored, and nothing was opened.
    assert desktop.server_file_bytes() == server_file_for(server.origin).encode()
    assert desktop.opened() == []
    assert app.visible_windows() == [app.main_window]


# -- pages without the grant ----------------------------------------------------------------


def _cross_origin_frame(granted: StandInServer, make_stand_in) -> tuple[str, str]:
    other = make_stand_in()
    report = granted.url("/report")
    granted.add_page("/", frame_host_page(f'<iframe src="{other.url("/frame.html")}"></iframe>', report))
    other.add_page(
        "/frame.html",
        refused_caller_page("cross-origin-frame", report, tell_parent="done"),
    )
    return "cross-origin-frame", other.origin


def _sandboxed_frame(granted: StandInServer, make_stand_in) -> tuple[str, str]:
    report = granted.url("/report")
    granted.add_page(
        "/",
        frame_host_page('<iframe sandbox="allow-scripts" src="/frame.html"></iframe>', report),
    )
    granted.add_page(
        "/frame.html",
        refused_caller_page("sandboxed-frame", report, tell_parent="done"),
    )
    return "sandboxed-frame", "null"


def _navigate_to(granted: StandInServer, third_page_url: str) -> None:
    report = granted.url("/report")
    granted.add_page("/", going_to_page("KRT test start", third_page_url, report))
    granted.add_page("/sentinel.html", sentinel_page(report))


def _other_port_by_navigation(granted: StandInServer, make_stand_in) -> tuple[str, str]:
    other = make_stand_in()
    _navigate_to(granted, other.url("/third.html"))
    other.add_page(
        "/third.html",
        refused_caller_page("other-port", granted.url("/report"),
                            go_to=granted.url("/sentinel.html")),
    )
    return "other-port", other.origin


def _other_host_by_redirect(granted: StandInServer, make_stand_in) -> tuple[str, str]:
    # The same server under the name "localhost" is another origin than 127.0.0.1.
    third_origin = f"http://localhost:{granted.port}"
    _navigate_to(granted, granted.url("/to-third"))
    granted.add_redirect("/to-third", third_origin + "/third.html")
    granted.add_page(
        "/third.html",
        refused_caller_page("other-host", granted.url("/report"),
                            go_to=granted.url("/sentinel.html")),
    )
    return "other-host", third_origin


CONTEXTS = {
    "cross-origin frame": (_cross_origin_frame, False),
    "sandboxed frame": (_sandboxed_frame, False),
    "another port reached by navigation": (_other_port_by_navigation, True),
    "another host reached by a redirect": (_other_host_by_redirect, True),
}


@pytest.mark.parametrize("context", list(CONTEXTS))
def test_pages_of_other_origins_reach_no_command(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer, make_stand_in, context: str
) -> None:
    set_up, top_frame = CONTEXTS[context]
    tag, origin = set_up(server, make_stand_in)
    trusted = keep_trusted_certificate(desktop, server.origin)
    app = launch_krt(server)

    seen = server.wait_for_report(lambda r: r.get("context") == tag and "results" in r, PAGE_TIMEOUT)

    # The page is the one meant: its origin, and in a top frame the bridge's script is
    # there, so the calls through __KRT__ were really made.
    assert seen["origin"] == origin
    if top_frame:
        assert seen["bridge"] is True
    found = []
    for via in ("invoke", "fetch"):
        expect = bridge_error(via, bridge_may_be_absent=not top_frame)
        found += [f"{via} {cell}" for cell in problems({c: expect for c in COMMANDS}, seen["results"][via])]
    found += problems(
        {"listen": bridge_error("invoke", bridge_may_be_absent=not top_frame)}, {"listen": seen["listen"]}
    )
    assert found == []

    # Nothing of what the page asked for happened. The granted page's own call, made after
    # all of them, is the only address the desktop was given.
    assert app.main_window is not None
    give_input(app.main_window, server, "sentinel", PAGE_TIMEOUT)
    finished = server.wait_for_report(lambda r: "sentinel" in r, PAGE_TIMEOUT)
    assert finished["sentinel"] == {"outcome": "resolved", "value": None}
    assert desktop.wait_for_opened(SENTINEL_URL) == [SENTINEL_URL]
    assert desktop.server_file_bytes() == server_file_for(server.origin).encode()
    assert trusted_certificate_bytes(desktop, server.origin) == trusted
    assert [str(p) for p in desktop.cache_home.rglob("*refused*")] == []
    assert [r for r in server.reports if r.get("context") == "host" and "pagehide" in r] == []
