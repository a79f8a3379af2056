#!/usr/bin/env python3
"""A stand-in KRT server for the demo and the end-to-end tests.

It serves plain HTML pages over HTTP on 127.0.0.1, keeps a log of every request it
answers, and collects the JSON reports that its pages POST to /report, so that a test can
wait until a page in the program's window has told it what it saw.

In-process use (pytest):

    server = StandInServer()
    server.start()
    server.add_page("/", "<!doctype html>...")
    ...
    report = server.wait_for_report("result", timeout=20)
    server.stop()

Command-line use:

    python3 tools/stand_in_server.py --port 8080

prints the server's origin ("http://127.0.0.1:8080") on one line and serves a default
page at "/" until it is interrupted.

Only the Python standard library is used.
"""

from __future__ import annotations

import argparse
import json
import signal
import sys
import threading
import time
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from typing import Any, Callable, Union

from pdf_documents import pdf_with_pages

HTML = "text/html; charset=utf-8"

# The page served at "/" until a test replaces it. It tells the server that it loaded and
# whether the program's command bridge was present in the page.
DEFAULT_PAGE = """<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>KRT stand-in server</title></head>
<body>
<h1>KRT stand-in server</h1>
<p>This page stands in for a KRT server's web application.</p>
<p>Command bridge: <span id="bridge">checking</span></p>
<script>
  const bridge = typeof window.__KRT__ === "object" && window.__KRT__ !== null;
  document.getElementById("bridge").textContent = bridge ? "present" : "absent";
  fetch("/report", {
    method: "POST",
    headers: {"content-type": "application/json"},
    body: JSON.stringify({page: location.pathname, bridge: bridge}),
  });
</script>
</body>
</html>
"""


@dataclass(frozen=True)
class RecordedRequest:
    """One request as the server received it. Header names are in lower case."""

    method: str
    path: str
    headers: dict[str, str] = field(default_factory=dict)


# How a page's body is delimited on the wire: with a Content-Length header, in chunks
# (HTTP/1.1 chunked transfer coding), or by closing the connection after the body.
FRAMINGS = ("length", "chunked", "close")


@dataclass(frozen=True)
class _Page:
    body: bytes
    content_type: str | None
    headers: tuple[tuple[str, str], ...] = ()
    status: int = 200
    framing: str = "length"
    delay: float = 0.0


@dataclass(frozen=True)
class _Redirect:
    location: str
    status: int


ReportMatch = Union[str, Callable[[Any], bool]]


class StandInServer:
    """An HTTP server on 127.0.0.1 that runs on its own thread.

    Port 0 lets the system choose a free port; `origin` tells which one it chose.
    """

    def __init__(self, port: int = 0, *, default_page: bool = True) -> None:
        self._port = port
        self._routes: dict[str, _Page | _Redirect] = {}
        self._requests: list[RecordedRequest] = []
        self._reports: list[Any] = []
        # One condition guards the routes and both logs and wakes the waiters whenever
        # a request or a report arrives.
        self._changed = threading.Condition()
        self._httpd: ThreadingHTTPServer | None = None
        self._thread: threading.Thread | None = None
        if default_page:
            self.add_page("/", DEFAULT_PAGE)

    # -- lifetime ---------------------------------------------------------------------

    def start(self) -> "StandInServer":
        if self._httpd is not None:
            raise RuntimeError("the stand-in server is already running")
        self._httpd = ThreadingHTTPServer(("127.0.0.1", self._port), self._handler_class())
        self._httpd.daemon_threads = True
        self._thread = threading.Thread(
            target=self._httpd.serve_forever, name="stand-in-server", daemon=True
        )
        self._thread.start()
        return self

    def stop(self) -> None:
        if self._httpd is None:
            return
        self._httpd.shutdown()
        self._httpd.server_close()
        if self._thread is not None:
            self._thread.join()
        self._httpd = None
        self._thread = None

    def __enter__(self) -> "StandInServer":
        return self.start()

    def __exit__(self, *exc_info: object) -> None:
        self.stop()

    @property
    def port(self) -> int:
        if self._httpd is None:
            raise RuntimeError("the stand-in server is not running")
        return self._httpd.server_address[1]

    @property
    def origin(self) -> str:
        return f"http://127.0.0.1:{self.port}"

    def url(self, path: str) -> str:
        return self.origin + path

    # -- content ----------------------------------------------------------------------

    def add_page(
        self,
        path: str,
        body: str | bytes,
        content_type: str | None = HTML,
        headers: dict[str, str] | list[tuple[str, str]] | None = None,
        *,
        status: int = 200,
        framing: str = "length",
        delay: float = 0.0,
    ) -> None:
        """Serve `body` at `path` (the path without query; queries are ignored) with
        `status`, `headers` added to the answer (a list of pairs may repeat a name), no
        Content-Type when `content_type` is None, and the body framed as `framing` says
        (one of FRAMINGS), `delay` seconds after the request came."""
        if framing not in FRAMINGS:
            raise ValueError(f"unknown framing {framing!r}")
        data = body.encode("utf-8") if isinstance(body, str) else body
        pairs = tuple(headers.items() if isinstance(headers, dict) else headers or ())
        with self._changed:
            self._routes[path] = _Page(data, content_type, pairs, status, framing, delay)

    def add_redirect(self, path: str, location: str, status: int = 302) -> None:
        """Answer `path` with a redirect to `location`."""
        with self._changed:
            self._routes[path] = _Redirect(location, status)

    # -- what the server saw ----------------------------------------------------------

    @property
    def requests(self) -> list[RecordedRequest]:
        with self._changed:
            return list(self._requests)

    @property
    def reports(self) -> list[Any]:
        with self._changed:
            return list(self._reports)

    def requests_for(self, path: str, method: str | None = None) -> list[RecordedRequest]:
        return [
            r
            for r in self.requests
            if _path_only(r.path) == path and (method is None or r.method == method)
        ]

    def wait_for_request(
        self, match: Callable[[RecordedRequest], bool] | str, timeout: float = 30.0
    ) -> RecordedRequest:
        """Wait until a request arrives that `match` accepts (a path, or a predicate).

        Returns the first such request, also when it arrived before the call. Raises
        TimeoutError naming what was seen when none arrives before the deadline.
        """
        if isinstance(match, str):
            wanted = match
            match = lambda r: _path_only(r.path) == wanted  # noqa: E731
        found = self._wait_for(self._requests, match, timeout)
        if found is None:
            raise TimeoutError(
                f"no matching request within {timeout} s; requests seen: "
                + ", ".join(f"{r.method} {r.path}" for r in self.requests)
            )
        return found

    def wait_for_report(self, match: ReportMatch, timeout: float = 30.0) -> Any:
        """Wait until a page posts a report that `match` accepts and return it.

        `match` is a predicate on the decoded JSON value, or a member name: then the first
        report that is an object with that member is taken. Reports that arrived before the
        call count too. Raises TimeoutError listing the reports seen.
        """
        if isinstance(match, str):
            key = match
            match = lambda r: isinstance(r, dict) and key in r  # noqa: E731
        found = self._wait_for(self._reports, match, timeout)
        if found is None:
            raise TimeoutError(
                f"no matching report within {timeout} s; reports seen: {self.reports!r}"
            )
        return found

    def _wait_for(self, log: list[Any], match: Callable[[Any], bool], timeout: float) -> Any:
        deadline = time.monotonic() + timeout
        with self._changed:
            checked = 0
            while True:
                for item in log[checked:]:
                    if match(item):
                        return item
                checked = len(log)
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    return None
                self._changed.wait(remaining)

    # -- the request handler ----------------------------------------------------------

    def _record_request(self, request: RecordedRequest) -> None:
        with self._changed:
            self._requests.append(request)
            self._changed.notify_all()

    def _record_report(self, report: Any) -> None:
        with self._changed:
            self._reports.append(report)
            self._changed.notify_all()

    def _route(self, path: str) -> _Page | _Redirect | None:
        with self._changed:
            return self._routes.get(_path_only(path))

    def _handler_class(self) -> type[BaseHTTPRequestHandler]:
        server = self

        class Handler(BaseHTTPRequestHandler):
            server_version = "KRTStandIn/1"
            # Pages may be framed and report from other origins (a second stand-in
            # server, a sandboxed frame with the origin "null"); /report therefore
            # allows every origin. The reports carry no secrets.

            def _record(self) -> None:
                headers = {name.lower(): value for name, value in self.headers.items()}
                server._record_request(RecordedRequest(self.command, self.path, headers))

            def _send(
                self,
                status: int,
                body: bytes = b"",
                content_type: str | None = None,
                extra: dict[str, str] | None = None,
            ) -> None:
                self.send_response(status)
                if content_type is not None:
                    self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                for name, value in (extra or {}).items():
                    self.send_header(name, value)
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(body)

            def _send_page(self, page: _Page) -> None:
                if page.delay:
                    time.sleep(page.delay)
                if page.framing == "length":
                    self.send_response(page.status)
                    self.send_header("Content-Length", str(len(page.body)))
                else:
                    # Chunks need HTTP/1.1; without a length the end of the body is the
                    # end of the connection.
                    if page.framing == "chunked":
                        self.protocol_version = "HTTP/1.1"
                    self.send_response(page.status)
                    if page.framing == "chunked":
                        self.send_header("Transfer-Encoding", "chunked")
                    self.send_header("Connection", "close")
                if page.content_type is not None:
                    self.send_header("Content-Type", page.content_type)
                self.send_header("Cache-Control", "no-store")
                for name, value in page.headers:
                    self.send_header(name, value)
                self.end_headers()
                if self.command == "HEAD":
                    return
                if page.framing != "chunked":
                    self.wfile.write(page.body)
                    return
                # Several chunks, so the body does not arrive in one piece.
                for start in range(0, len(page.body), 512):
                    part = page.body[start:start + 512]
                    self.wfile.write(f"{len(part):x}\r\n".encode() + part + b"\r\n")
                    self.wfile.flush()
                self.wfile.write(b"0\r\n\r\n")

            def do_GET(self) -> None:
                self._record()
                route = server._route(self.path)
                if isinstance(route, _Page):
                    self._send_page(route)
                elif isinstance(route, _Redirect):
                    self._send(route.status, extra={"Location": route.location})
                else:
                    self._send(404, b"not found\n", "text/plain; charset=utf-8")

            do_HEAD = do_GET

            def do_OPTIONS(self) -> None:
                self._record()
                if _path_only(self.path) != "/report":
                    self._send(404, b"not found\n", "text/plain; charset=utf-8")
                    return
                self._send(
                    204,
                    extra={
                        "Access-Control-Allow-Origin": "*",
                        "Access-Control-Allow-Methods": "POST",
                        "Access-Control-Allow-Headers": "content-type",
                    },
                )

            def do_POST(self) -> None:
                self._record()
                if _path_only(self.path) != "/report":
                    self._send(404, b"not found\n", "text/plain; charset=utf-8")
                    return
                length = int(self.headers.get("Content-Length") or 0)
                raw = self.rfile.read(length)
                try:
                    report = json.loads(raw.decode("utf-8"))
                except (UnicodeDecodeError, json.JSONDecodeError):
                    self._send(400, b"expected a JSON body\n", "text/plain; charset=utf-8")
                    return
                server._record_report(report)
                self._send(204, extra={"Access-Control-Allow-Origin": "*"})

            def do_CONNECT(self) -> None:
                # Used as a proxy, the server records which host a client wanted to reach
                # (the path of a CONNECT request is "host:port") and refuses to tunnel.
                self._record()
                self._send(502, b"no tunnels here\n", "text/plain; charset=utf-8")

            def log_message(self, format: str, *args: Any) -> None:
                # The request log above is the record; nothing goes to standard error.
                pass

        return Handler


def _path_only(target: str) -> str:
    """The path of a request target, without query or fragment."""
    return target.split("?", 1)[0].split("#", 1)[0]


DEMO_APP = Path(__file__).resolve().parent / "demo_app"
DEMO_DOCUMENTS = [
    ("/documents/annual-report.pdf", pdf_with_pages([
        "Annual report of the demo library\nVisitors came from far away to read here.",
        "Collections\nThe manuscript collection grew by forty volumes this year.",
        "Outlook\nNext year the reading room opens on Sundays.",
    ]), "application/pdf"),
    ("/documents/protokoll.txt",
     "Protokoll der Sitzung\n\nDer Lesesaal bekommt neue Lampen. Frau Müller prüft die "
     "Angebote bis Freitag.\n".encode(), "text/plain; charset=utf-8"),
    ("/documents/reading-notes.md",
     b"# Reading notes\n\nThe lighthouse keeper's diary mentions a storm in 1887.\n",
     "text/markdown; charset=utf-8"),
]
DEMO_TYPES = {".html": HTML, ".js": "text/javascript; charset=utf-8", ".css": "text/css"}


def add_demo_app(server: StandInServer) -> None:
    """Serve the demo web application: a page that offers every command a server's pages
    may call and shows the answers and events, a sign-in page, and a file sent as an
    attachment."""
    for file in DEMO_APP.iterdir():
        if file.suffix in DEMO_TYPES:
            path = "/" if file.name == "index.html" else "/" + file.name
            server.add_page(path, file.read_bytes(), DEMO_TYPES[file.suffix])
    # The program opens the sign-in start address in the browser.
    server.add_page("/api/auth/mobile/start", (DEMO_APP / "sign-in.html").read_bytes())
    # Documents with words inside, for keeping and searching on the shelf.
    for path, body, kind in DEMO_DOCUMENTS:
        server.add_page(path, body, kind)
    server.add_page(
        "/reading-list.txt",
        "Reading list\n\n1. The first document\n2. The second document\n",
        "text/plain; charset=utf-8",
        {"Content-Disposition": 'attachment; filename="reading list.txt"'},
    )


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="Serve a stand-in KRT server on 127.0.0.1.")
    parser.add_argument(
        "--port", type=int, default=0, help="TCP port; 0 lets the system choose (default)"
    )
    parser.add_argument(
        "--demo",
        action="store_true",
        help="serve the demo web application of tools/demo_app at /",
    )
    options = parser.parse_args(argv)

    server = StandInServer(options.port)
    if options.demo:
        add_demo_app(server)
    try:
        server.start()
    except OSError as error:
        print(f"cannot listen on 127.0.0.1:{options.port}: {error.strerror}", file=sys.stderr)
        return 1
    print(server.origin, flush=True)

    stop = threading.Event()
    for signum in (signal.SIGINT, signal.SIGTERM):
        signal.signal(signum, lambda *_: stop.set())
    stop.wait()
    server.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
