"""Start-up: which address the window opens, what the window looks like, and that a
missing, damaged or unusable server file only means the default server.

The default server cannot be reached from the tests. To see that the program asks for it,
the program gets a stand-in server as its HTTPS proxy: the web view then asks that proxy
to tunnel to the default server's host and port, and the stand-in server logs the request.
"""

from __future__ import annotations

import json
import time
from pathlib import Path
from typing import Callable
from urllib.parse import urlsplit

import pytest

import x11
from conftest import PAGE_TIMEOUT
from desktop_env import APP_ID, DesktopEnv
from krt_process import KrtProcess, helper_processes_of
from pages import page
from polling import wait_until
from stand_in_server import StandInServer

Launch = Callable[..., KrtProcess]


def tunnel_target(address: str) -> str:
    """host:port that a proxy is asked to tunnel to for an https address."""
    parts = urlsplit(address)
    assert parts.scheme == "https", f"the default server {address!r} is expected to use https"
    return f"{parts.hostname}:{parts.port or 443}"


def watch_default_server(desktop: DesktopEnv, proxy: StandInServer) -> None:
    desktop.extra_variables["https_proxy"] = proxy.origin


def wait_for_default_server_request(proxy: StandInServer, default_server: str) -> None:
    target = tunnel_target(default_server)
    proxy.wait_for_request(lambda r: r.method == "CONNECT" and r.path == target, PAGE_TIMEOUT)


def test_without_a_server_file_the_window_opens_on_the_default_server(
    launch_krt: Launch, desktop: DesktopEnv, make_stand_in, default_server: str
) -> None:
    proxy = make_stand_in()
    watch_default_server(desktop, proxy)

    app = launch_krt()

    wait_for_default_server_request(proxy, default_server)
    # The default server is unreachable, and the program must still run and end cleanly.
    assert app.running()
    ended = app.close()
    assert (ended.status, ended.stdout, ended.stderr) == (0, "", "")
    assert desktop.server_file_bytes() is None


@pytest.mark.parametrize(
    "stored, host",
    [
        ('{{"url":"http://127.0.0.1:{port}"}}', "127.0.0.1:{port}"),
        ('{{"url":"http://localhost:{port}"}}', "localhost:{port}"),
        # The stored text is normalised on reading: scheme and host in lower case, path,
        # query and fragment dropped, other members ignored.
        ('{{"other":1,"url":"HTTP://LOCALHOST:{port}/reader/?page=2#top"}}', "localhost:{port}"),
    ],
    ids=["127.0.0.1", "localhost", "normalised"],
)
def test_a_stored_local_server_is_asked_for_its_root_page(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer, stored: str, host: str
) -> None:
    desktop.write_server_file(stored.format(port=server.port))

    launch_krt()

    first = server.wait_for_request(lambda r: r.method == "GET", PAGE_TIMEOUT)
    assert (first.path, first.headers.get("host")) == ("/", host.format(port=server.port))


def test_the_window_is_one_window_titled_krt_at_1280_by_840(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer
) -> None:
    app = launch_krt(server)
    # The stand-in's default page reports once it ran; by then it has set its own title.
    loaded = server.wait_for_report("page", PAGE_TIMEOUT)
    assert loaded == {"page": "/", "bridge": True}

    windows = app.visible_windows()
    assert windows == [app.main_window]
    window = windows[0]
    assert x11.window_title(window) == "KRT"
    assert window in x11.windows_of_class_name(r"^app\.krt\.desktop$")
    geometry = x11.window_geometry(window)
    assert (geometry.width, geometry.height) == (1280, 840)


def _timeline(path: Path) -> list[tuple[str, float]]:
    try:
        return [(step, int(micros) / 1e6)
                for step, micros in (line.split() for line in path.read_text().splitlines())]
    except FileNotFoundError:
        return []


def test_a_start_up_timeline_notes_each_step_once_in_the_order_it_happens(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer, tmp_path: Path
) -> None:
    timeline = tmp_path / "startup-timeline"
    desktop.extra_variables["KRT_STARTUP_TIMELINE"] = str(timeline)
    before = time.time()

    launch_krt(server)
    server.wait_for_report("page", PAGE_TIMEOUT)
    # "window" may come before or after the page's load ends, and the page reports before the
    # load event: the timeline is read once both are in.
    steps = wait_until(lambda: (lines := _timeline(timeline))
                       and {"loaded", "window"} <= {s for s, _ in lines} and lines,
                       PAGE_TIMEOUT, lambda: f"a whole timeline, got {_timeline(timeline)}")
    after = time.time()

    names = [step for step, _ in steps]
    assert sorted(names) == sorted(["main", "toolkit", "bus-name", "web-process", "window",
                                    "request", "response", "loaded"])
    when = dict(steps)
    assert all(before <= moment <= after for moment in when.values()), steps
    for earlier, later in [("main", "toolkit"), ("toolkit", "bus-name"),
                           ("bus-name", "web-process"), ("web-process", "response"),
                           ("request", "response"), ("response", "loaded"),
                           ("bus-name", "window")]:
        assert when[earlier] <= when[later], (earlier, later, steps)


WEBGL_SCRIPT = """
const gl = document.createElement("canvas").getContext("webgl");
krtTest.report({webgl: gl ? gl.getParameter(gl.VERSION) : null});
"""


@pytest.mark.parametrize("compositing, engine_switch", [("off", "1"), ("on", None)])
def test_drawing_without_compositing_is_the_engine_s_choice_in_its_own_processes_too(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer, compositing: str,
    engine_switch: str | None,
) -> None:
    switches = ("WEBKIT_DISABLE_COMPOSITING_MODE", "WEBKIT_DISABLE_DMABUF_RENDERER")
    desktop.extra_variables["KRT_COMPOSITING"] = compositing
    server.add_page("/", page("KRT test drawing", WEBGL_SCRIPT, server.url("/report")))

    app = launch_krt(server)
    # Pages draw with WebGL either way.
    assert server.wait_for_report("webgl", PAGE_TIMEOUT) == {"webgl": "WebGL 1.0"}

    engine = {pid: name for name in ("WebKitWebProces", "WebKitNetworkPr")
              for pid in helper_processes_of(app.pid, name)}
    assert sorted(engine.values()) == ["WebKitNetworkPr", "WebKitWebProces"]
    for pid in engine:
        environment = dict(item.decode().split("=", 1) for item in
                           Path(f"/proc/{pid}/environ").read_bytes().split(b"\0") if b"=" in item)
        assert {name: environment.get(name) for name in switches} == dict.fromkeys(
            switches, engine_switch), engine[pid]


@pytest.mark.parametrize("desktop", [True, False], ids=["xdg-variables", "home-defaults"], indirect=True)
def test_the_program_keeps_its_files_in_the_xdg_directories(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer
) -> None:
    launch_krt(server)
    server.wait_for_report("page", PAGE_TIMEOUT)

    assert desktop.web_data_dir.is_dir()
    if desktop.xdg_variables:
        # Nothing of the program's may land in the home when the XDG variables point
        # elsewhere.
        assert [str(p) for p in desktop.home.rglob(f"*{APP_ID}*")] == []


def _damaged_server_files(origin: str) -> list[tuple[str, bytes | None]]:
    named = json.dumps(origin)
    return [
        ("not JSON", f"{{url: {named}}}".encode()),
        ("cut short", f'{{"url":{named}'.encode()),
        ("text after the object", f'{{"url":{named}}} and more'.encode()),
        ("empty", b""),
        ("url a number", b'{"url":42}'),
        ("url null", b'{"url":null}'),
        ("url an array", f'{{"url":[{named}]}}'.encode()),
        ("no url", f'{{"server":{named}}}'.encode()),
        ("an array", f"[{named}]".encode()),
        ("not UTF-8", f'{{"url":{named[:-1]}\xff"}}'.encode("latin-1")),
        ("insecure", b'{"url":"http://example.com"}'),
        ("invalid", b'{"url":"https://"}'),
        ("a directory", None),
    ]


@pytest.mark.parametrize("case", [name for name, _ in _damaged_server_files("x")])
def test_an_unusable_server_file_means_the_default_server_silently(
    launch_krt: Launch, desktop: DesktopEnv, server: StandInServer, make_stand_in,
    default_server: str, case: str,
) -> None:
    content = dict(_damaged_server_files(server.origin))[case]
    if content is None:
        desktop.server_file.mkdir(parents=True)
    else:
        desktop.write_server_file(content)
    proxy = make_stand_in()
    watch_default_server(desktop, proxy)

    app = launch_krt()

    wait_for_default_server_request(proxy, default_server)
    ended = app.close()
    assert (ended.status, ended.stdout, ended.stderr) == (0, "", "")
    # The server the damaged file names was never asked, and the file was left as it was.
    assert server.requests == []
    if content is None:
        assert desktop.server_file.is_dir()
    else:
        assert desktop.server_file.read_bytes() == content

