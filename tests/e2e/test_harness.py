"""The harness itself: the stand-in server and the recording default handler behave as the
other tests rely on, without the program."""

from __future__ import annotations

import json
import socket
import subprocess
import sys
import threading
import urllib.error
import urllib.request
from pathlib import Path

import pytest

from conftest import REPO
from desktop_env import DesktopEnv
from loopback_callback import refuses_connections
from servers import ClosingProxy, EmptyErrorServer
from stand_in_server import StandInServer


def fetch(url: str, *, method: str = "GET", data: bytes | None = None, headers=None):
    request = urllib.request.Request(url, data=data, method=method, headers=headers or {})
    opener = urllib.request.build_opener(NoRedirects)
    try:
        with opener.open(request, timeout=10) as response:
            return response.status, dict(response.headers), response.read()
    except urllib.error.HTTPError as error:
        return error.code, dict(error.headers), error.read()


class NoRedirects(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None


def test_the_stand_in_server_serves_added_pages_and_logs_every_request(server: StandInServer) -> None:
    server.add_page("/page.html", "<p>hello</p>")
    server.add_page("/data.txt", b"plain", "text/plain")
    server.add_redirect("/away", "http://127.0.0.1:9/elsewhere")

    cases = [
        # (path, expected status, expected body, expected content type or location)
        ("/page.html?ignored=1", 200, b"<p>hello</p>", "text/html; charset=utf-8"),
        ("/data.txt", 200, b"plain", "text/plain"),
        ("/away", 302, b"", "http://127.0.0.1:9/elsewhere"),
        ("/missing", 404, b"not found\n", "text/plain; charset=utf-8"),
    ]
    for path, status, body, type_or_location in cases:
        got_status, headers, got_body = fetch(server.url(path), headers={"X-Probe": path})
        assert (got_status, got_body) == (status, body), path
        if status == 302:
            assert headers["Location"] == type_or_location
        else:
            assert headers["Content-Type"] == type_or_location

    logged = [(r.method, r.path, r.headers.get("x-probe")) for r in server.requests]
    assert logged == [("GET", path, path) for path, *_ in cases]


def test_the_default_page_reports_whether_the_bridge_is_present(server: StandInServer) -> None:
    status, _, body = fetch(server.origin + "/")
    assert status == 200
    assert b"window.__KRT__" in body and b'fetch("/report"' in body


def test_reports_are_collected_and_waited_for(server: StandInServer) -> None:
    late = threading.Timer(
        0.2,
        lambda: fetch(server.url("/report"), method="POST", data=b'{"step": 2}',
                      headers={"content-type": "text/plain"}),
    )
    fetch(server.url("/report"), method="POST", data=b'{"step": 1}')
    late.start()
    try:
        assert server.wait_for_report("step") == {"step": 1}
        assert server.wait_for_report(lambda r: r.get("step") == 2, timeout=10) == {"step": 2}
    finally:
        late.join()
    assert server.reports == [{"step": 1}, {"step": 2}]


def test_waiting_for_a_report_that_never_comes_names_what_arrived(server: StandInServer) -> None:
    fetch(server.url("/report"), method="POST", data=b'{"other": true}')
    expected = r"no matching report within 0.3 s; reports seen: \[\{'other': True\}\]"
    with pytest.raises(TimeoutError, match=expected):
        server.wait_for_report("wanted", timeout=0.3)


def test_a_report_that_is_not_json_is_refused(server: StandInServer) -> None:
    status, _, body = fetch(server.url("/report"), method="POST", data=b"{broken")
    assert (status, body) == (400, b"expected a JSON body\n")
    assert server.reports == []


def test_reports_may_come_from_every_origin(server: StandInServer) -> None:
    status, headers, _ = fetch(
        server.url("/report"),
        method="OPTIONS",
        headers={"Origin": "null", "Access-Control-Request-Method": "POST",
                 "Access-Control-Request-Headers": "content-type"},
    )
    assert status == 204
    assert headers["Access-Control-Allow-Origin"] == "*"
    assert headers["Access-Control-Allow-Headers"] == "content-type"
    status, headers, _ = fetch(server.url("/report"), method="POST", data=b"{}",
                               headers={"Origin": "http://127.0.0.1:1"})
    assert (status, headers["Access-Control-Allow-Origin"]) == (204, "*")


def test_a_proxy_request_is_logged_and_refused(server: StandInServer) -> None:
    # http.client speaks CONNECT when told to tunnel through a proxy.
    import http.client

    connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
    connection.set_tunnel("krt.example.org", 443)
    with pytest.raises(OSError, match="502"):
        connection.connect()
    connection.close()
    assert [(r.method, r.path) for r in server.requests] == [("CONNECT", "krt.example.org:443")]


def test_the_command_line_server_prints_its_origin_and_serves_the_default_page() -> None:
    process = subprocess.Popen(
        [sys.executable, str(REPO / "tools" / "stand_in_server.py"), "--port", "0"],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    try:
        origin = process.stdout.readline().strip()
        assert origin.startswith("http://127.0.0.1:")
        status, _, body = fetch(origin + "/")
        assert status == 200 and b"KRT stand-in server" in body
    finally:
        process.terminate()
        assert process.wait(timeout=10) == 0
    assert process.stderr.read() == ""


def test_the_command_line_server_names_a_port_it_cannot_use(server: StandInServer) -> None:
    result = subprocess.run(
        [sys.executable, str(REPO / "tools" / "stand_in_server.py"), "--port", str(server.port)],
        capture_output=True, text=True, timeout=30,
    )
    assert result.returncode == 1
    assert result.stderr == f"cannot listen on 127.0.0.1:{server.port}: Address already in use\n"


@pytest.mark.parametrize(
    "target, recorded",
    [
        ("https://example.com/a%20b", "https://example.com/a%20b"),
        ("http://example.com/", "http://example.com/"),
        ("mailto:reader@example.com", "mailto:reader@example.com"),
        ("{root}/report.pdf", "{root}/report.pdf"),
        ("{root}/notes.txt", "{root}/notes.txt"),
    ],
)
def test_the_desktop_hands_addresses_and_files_to_the_recording_opener(
    desktop: DesktopEnv, target: str, recorded: str
) -> None:
    (desktop.root / "report.pdf").write_bytes(b"%PDF-1.4\n")
    (desktop.root / "notes.txt").write_text("notes\n")
    target = target.format(root=desktop.root)
    result = subprocess.run(
        ["gio", "open", target], env=desktop.environment(), capture_output=True, text=True, timeout=30
    )
    assert (result.returncode, result.stderr) == (0, "")
    assert desktop.wait_for_opened(recorded.format(root=desktop.root)) == [recorded.format(root=desktop.root)]


def test_the_recording_opener_is_the_default_for_every_type(desktop: DesktopEnv) -> None:
    for mime_type in ["x-scheme-handler/https", "x-scheme-handler/http", "x-scheme-handler/mailto",
                      "application/pdf", "text/plain", "application/octet-stream"]:
        result = subprocess.run(["gio", "mime", mime_type], env=desktop.environment(),
                                capture_output=True, text=True, timeout=30)
        assert f"Default application for “{mime_type}”: krt-e2e-opener.desktop" in result.stdout


def test_the_desktop_keeps_the_caller_s_directories_out(desktop: DesktopEnv, tmp_path: Path) -> None:
    env = desktop.environment()
    for name in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"):
        assert Path(env[name]).is_relative_to(tmp_path), name
    assert not any(name.lower().endswith("_proxy") for name in env)
    home_only = DesktopEnv(tmp_path / "home-only", xdg_variables=False).environment()
    assert not {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"} & home_only.keys()


def test_the_server_file_is_written_as_the_program_writes_it(desktop: DesktopEnv) -> None:
    from conftest import server_file_for

    desktop.write_server_file(server_file_for("http://127.0.0.1:8080"))
    assert desktop.server_file.read_bytes() == b'{"url":"http://127.0.0.1:8080"}'
    assert json.loads(desktop.server_file_bytes()) == {"url": "http://127.0.0.1:8080"}


@pytest.mark.parametrize("server_class", [EmptyErrorServer, ClosingProxy])
def test_a_stopped_server_leaves_nothing_listening_behind(server_class) -> None:
    # A thread of a stopped server that still waited for connections would keep its port
    # open, and could take the connections of a later test's server.
    stopped = server_class()
    port = int(stopped.origin.rsplit(":", 1)[1])
    with socket.create_connection(("127.0.0.1", port), timeout=10) as connection:
        connection.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        while connection.recv(65536):
            pass
    stopped.stop()
    assert refuses_connections(port)
