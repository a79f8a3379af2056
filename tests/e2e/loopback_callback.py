"""The browser's side of a sign-in: the return address the program hands the browser, and the
requests a browser makes to the program's loopback callback server."""

from __future__ import annotations

import socket

RETURN_PATTERN = r"return=http%3A%2F%2F127\.0\.0\.1%3A(\d+)%2Fcallback"


def browser_request(port: int, request_line: str, host: str | None = "") -> bytes:
    """Send one request head as a browser does and read the answer until the server closes.
    `host` None leaves the Host header out; the empty text names the listener itself."""
    lines = [request_line]
    if host is not None:
        lines.append(f"Host: {host or f'127.0.0.1:{port}'}")
    lines += ["User-Agent: Mozilla/5.0 (X11; Linux x86_64)", "Accept: text/html", "", ""]
    with socket.create_connection(("127.0.0.1", port), timeout=30) as connection:
        connection.sendall("\r\n".join(lines).encode("ascii"))
        received = []
        while chunk := connection.recv(65536):
            received.append(chunk)
    return b"".join(received)


def refuses_connections(port: int) -> bool:
    """Whether nothing listens on `port` any more. A connection reset while the listener
    closes (it was still in the listener's queue) does not tell yet: the caller asks again."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=5):
            return False
    except ConnectionRefusedError:
        return True
    except ConnectionResetError:
        return False
