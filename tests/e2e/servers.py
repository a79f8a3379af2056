"""Servers the tests run beside the stand-in KRT server of tools/stand_in_server.py: a
server's port with nothing listening on it until the test brings a server back there, a
server that answers everything with an empty error (or an attachment), a proxy that closes every connection, a
proxy that leads every connection to an impostor,
the HTTPS update server of tools/feed_server.py, and an HTTPS server whose certificate the test
swaps."""

from __future__ import annotations

import http.server
import json
import signal
import socket
import ssl
import subprocess
import sys
import threading
from pathlib import Path

from polling import wait_until
from stand_in_server import StandInServer

UPDATE_DATA = Path(__file__).resolve().parents[1] / "data" / "updates"
TOOLS = Path(__file__).resolve().parents[2] / "tools"


class StoppedServer:
    """A stand-in server's port with nothing listening on it, until `revive` starts a new
    stand-in server there."""

    def __init__(self) -> None:
        first = StandInServer().start()
        self.port = first.port
        first.stop()
        self.origin = f"http://127.0.0.1:{self.port}"
        self.revived: list[StandInServer] = []

    def revive(self) -> StandInServer:
        revived = StandInServer(self.port).start()
        self.revived.append(revived)
        return revived


class _ListeningThread:
    """A listener on 127.0.0.1 whose connections one thread takes in turn and hands to
    `_answer`, which owns them. Subclasses set up their state before calling __init__."""

    def __init__(self) -> None:
        self._listener = socket.create_server(("127.0.0.1", 0))
        self.origin = f"http://127.0.0.1:{self._listener.getsockname()[1]}"
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self) -> None:
        while True:
            try:
                connection, _ = self._listener.accept()
            except OSError:
                return
            self._answer(connection)

    def _answer(self, connection: socket.socket) -> None:
        raise NotImplementedError

    def stop(self) -> None:
        # Closing alone does not wake an accept() waiting in the other thread: the thread
        # would live on with the port open. Shutting the listener down wakes it.
        try:
            self._listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._listener.close()
        self._thread.join(10)


class SilentServer(_ListeningThread):
    """Takes every connection and its request, and never answers, as a server that hangs."""

    def __init__(self) -> None:
        self._held: list[socket.socket] = []
        super().__init__()

    def _answer(self, connection: socket.socket) -> None:
        connection.settimeout(10)
        try:
            connection.recv(65536)
        except OSError:
            pass
        self._held.append(connection)

    def stop(self) -> None:
        super().stop()
        for connection in self._held:
            connection.close()


class EmptyErrorServer(_ListeningThread):
    """Answers every request with an empty 502, as a proxy that refuses a tunnel does; once
    `attach` was called, with that file as an attachment instead."""

    def __init__(self) -> None:
        self.requests = 0
        self._attachment: tuple[str, bytes] | None = None
        super().__init__()

    def attach(self, name: str, body: bytes) -> None:
        self._attachment = (name, body)

    def _answer(self, connection: socket.socket) -> None:
        with connection:
            connection.recv(65536)
            self.requests += 1
            if self._attachment is None:
                connection.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n"
                                   b"Connection: close\r\n\r\n")
                return
            name, body = self._attachment
            connection.sendall(
                b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                + f'Content-Disposition: attachment; filename="{name}"\r\n'.encode()
                + f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n".encode() + body)


class ClosingProxy(_ListeningThread):
    """An HTTPS proxy for the web view that closes every connection after reading the
    request: HTTPS servers are out of reach from the tests, and this way their pages fail at
    once (a proxy that answered the tunnel request with an error would leave an empty
    window instead). It records the request lines it read."""

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._requests: list[str] = []
        super().__init__()

    def _answer(self, connection: socket.socket) -> None:
        with connection:
            connection.settimeout(10)
            try:
                head = connection.recv(65536)
            except OSError:
                head = b""
        with self._lock:
            self._requests.append(head.split(b"\r\n", 1)[0].decode("latin-1"))

    @property
    def requests(self) -> list[str]:
        with self._lock:
            return list(self._requests)


class InterceptingProxy(_ListeningThread):
    """An HTTPS proxy that plays the network in the middle: whatever host a tunnel is asked for,
    it connects the tunnel to 127.0.0.1:`port`, where the impostor's server listens. It records
    the hosts asked for."""

    def __init__(self, port: int) -> None:
        self._port = port
        self._lock = threading.Lock()
        self._asked: list[str] = []
        super().__init__()

    def _answer(self, connection: socket.socket) -> None:
        threading.Thread(target=self._tunnel, args=(connection,), daemon=True).start()

    def _tunnel(self, connection: socket.socket) -> None:
        with connection:
            connection.settimeout(30)
            head = b""
            try:
                while b"\r\n\r\n" not in head:
                    piece = connection.recv(65536)
                    if not piece:
                        return
                    head += piece
                line = head.split(b"\r\n", 1)[0].decode("latin-1")
                with self._lock:
                    self._asked.append(line.split(" ")[1] if " " in line else line)
                upstream = socket.create_connection(("127.0.0.1", self._port), timeout=30)
            except OSError:
                return
            with upstream:
                connection.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                rest = head.split(b"\r\n\r\n", 1)[1]
                if rest:
                    upstream.sendall(rest)
                back = threading.Thread(target=_pump, args=(upstream, connection), daemon=True)
                back.start()
                _pump(connection, upstream)
                back.join(30)

    @property
    def asked(self) -> list[str]:
        with self._lock:
            return list(self._asked)


def _pump(source: socket.socket, sink: socket.socket) -> None:
    """Copies bytes from `source` to `sink` until either side ends."""
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            sink.sendall(data)
    except OSError:
        pass
    try:
        sink.shutdown(socket.SHUT_WR)
    except OSError:
        pass


class UpdateServer:
    """tools/feed_server.py: canned answers over HTTPS on 127.0.0.1 with a
    certificate authority made for this test."""

    def __init__(self, directory: Path) -> None:
        self.directory = directory
        directory.mkdir()
        subprocess.run(
            ["sh", str(UPDATE_DATA / "make_test_certificates.sh"), str(directory)], check=True
        )
        self._process = subprocess.Popen(
            [
                sys.executable,
                str(TOOLS / "feed_server.py"),
                str(directory),
                str(directory / "server.pem"),
                str(directory / "server.key"),
            ]
        )
        ports = directory / "ports.json"

        def started() -> bool:
            if self._process.poll() is not None:
                raise AssertionError(f"the update server ended with {self._process.returncode}")
            return ports.exists()

        wait_until(started, 30.0, "the update server to start")
        self.port = json.loads(ports.read_text())["https"]
        # Its plain HTTP side is also a proxy that records every CONNECT.
        self.proxy_port = json.loads(ports.read_text())["http"]

    @property
    def origin(self) -> str:
        return f"https://127.0.0.1:{self.port}"

    @property
    def ca_file(self) -> Path:
        return self.directory / "ca.pem"

    def set_routes(self, routes: dict) -> None:
        temporary = self.directory / "routes.json.tmp"
        temporary.write_text(json.dumps(routes))
        temporary.replace(self.directory / "routes.json")

    def requests(self) -> list[dict]:
        """Every request either side received, in order: server ("https" or "http"), method,
        path and headers (names in lower case)."""
        try:
            lines = (self.directory / "requests.jsonl").read_text().splitlines()
        except FileNotFoundError:
            return []
        return [json.loads(line) for line in lines]

    def requested_paths(self) -> list[str]:
        return [request["path"] for request in self.requests()]

    def stop(self) -> None:
        self._process.send_signal(signal.SIGTERM)
        self._process.wait(30)


class SwappableTlsServer:
    """HTTPS on 127.0.0.1 with a certificate the test may swap while the server runs. It
    speaks HTTP/1.0, so every request comes with a connection and a TLS handshake of its own,
    and a swapped certificate is what the next request meets. "/" answers a small page, the
    update feed answers 204 (no update); every request's path is recorded, and every connection
that ended without an answer is counted."""

    PAGE = (b"<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
            b"<title>KRT self-hosted</title></head><body><h1>Self-hosted KRT</h1></body></html>")
    FEED_PATH = "/api/desktop/update.json"

    def __init__(self, certificate: Path, key: Path) -> None:
        self._lock = threading.Lock()
        self._paths: list[str] = []
        self._failed_connections = 0
        self.use(certificate, key)
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def setup(self) -> None:
                self.request.settimeout(30)
                self.request = owner._context().wrap_socket(self.request, server_side=True)
                super().setup()

            def do_GET(self) -> None:  # noqa: N802 (the handler's protocol)
                path = self.path.split("?", 1)[0]
                with owner._lock:
                    owner._paths.append(path)
                if path == "/":
                    self.send_response(200)
                    self.send_header("Content-Type", "text/html; charset=utf-8")
                    self.send_header("Content-Length", str(len(owner.PAGE)))
                    self.end_headers()
                    self.wfile.write(owner.PAGE)
                elif path == owner.FEED_PATH:
                    self.send_response(204)
                    self.end_headers()
                else:
                    self.send_error(404)

            def log_message(self, *args: object) -> None:
                pass

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True

            def handle_error(self, request: object, client_address: object) -> None:
                # A client that refuses the certificate ends the handshake: part of the tests.
                with owner._lock:
                    owner._failed_connections += 1

        self._server = Server(("127.0.0.1", 0), Handler)
        self.port = self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    def use(self, certificate: Path, key: Path) -> None:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(str(certificate), str(key))
        with self._lock:
            self._current = context

    def _context(self) -> ssl.SSLContext:
        with self._lock:
            return self._current

    def origin(self, host: str) -> str:
        return f"https://{host}:{self.port}"

    def paths(self) -> list[str]:
        with self._lock:
            return list(self._paths)

    def forget_requests(self) -> None:
        with self._lock:
            self._paths.clear()

    def failed_connections(self) -> int:
        """How many connections ended without an answer, such as a client that refused the
        certificate during the handshake."""
        with self._lock:
            return self._failed_connections

    def stop(self) -> None:
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(30)
