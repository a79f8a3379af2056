#!/usr/bin/env python3
"""Canned HTTP answers for the updater's tests, over HTTPS and plain HTTP on 127.0.0.1.

Usage: feed_server.py DIRECTORY CERTIFICATE KEY

Both servers listen on ports the system chooses and write them, once they accept connections,
to DIRECTORY/ports.json as {"https": PORT, "http": PORT}. Answers come from
DIRECTORY/routes.json, read afresh for every request, which maps a request path to an answer:

  {"status": 200, "body": "text", "body_file": "/path", "headers": {"Name": "value"},
   "cut_after": N}

"body_file" sends a file's bytes instead of "body"; "cut_after" announces the whole length
but closes the connection after N bytes. Paths without an answer get 404.

  {"status": 200, "stream": {"size": N, "prefix": "text", "announce": M, "chunked": true,
                             "piece": P, "pause": S}}

offers a body of N bytes made as it is sent: "prefix", then spaces. "announce" is the length
the Content-Length header claims (none without it); "chunked" sends the body in the chunked
transfer coding instead. The body goes out in pieces of at most P bytes (64 KiB without it),
each after a pause of S seconds (none without it): a server as slow as a test needs. Once the
body is sent, or the client has gone away, the number of body bytes the server managed to
send is appended to DIRECTORY/sent.jsonl as {"path", "sent"}. Every request is
appended to DIRECTORY/requests.jsonl as {"server", "method", "path", "headers"}, with header
names in lower case.

The plain HTTP server is also a proxy: it records a CONNECT request like any other and then
relays bytes between the client and the named address, so tests can see that a proxy was used.
"""

import json
import os
import select
import shutil
import signal
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class CannedServer(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, name, directory, tls_context):
        super().__init__(("127.0.0.1", 0), CannedAnswers)
        self.name = name
        self.directory = directory
        self.tls_context = tls_context
        self.log_lock = threading.Lock()

    def handle_error(self, request, client_address):
        # Clients that give up during the TLS handshake are part of the tests.
        pass


class CannedAnswers(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        if self.server.tls_context is not None:
            self.request = self.server.tls_context.wrap_socket(self.request, server_side=True)
        super().setup()

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        self.record()
        answer = self.routes().get(self.path, {"status": 404, "body": "not found"})
        if "stream" in answer:
            self.stream(answer)
            return
        body = answer.get("body", "").encode()
        body_file = answer.get("body_file")
        length = os.path.getsize(body_file) if body_file else len(body)
        self.close_connection = True
        self.send_response(answer.get("status", 200))
        for name, value in answer.get("headers", {}).items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(length))
        self.send_header("Connection", "close")
        self.end_headers()
        cut_after = answer.get("cut_after")
        if body_file:
            with open(body_file, "rb") as source:
                if cut_after is None:
                    shutil.copyfileobj(source, self.wfile, 1 << 20)
                else:
                    self.wfile.write(source.read(cut_after))
        else:
            self.wfile.write(body if cut_after is None else body[:cut_after])

    def stream(self, answer):
        offer = answer["stream"]
        chunked = offer.get("chunked", False)
        self.close_connection = True
        self.send_response(answer.get("status", 200))
        if "announce" in offer:
            self.send_header("Content-Length", str(offer["announce"]))
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        self.send_header("Connection", "close")
        self.end_headers()
        size = offer["size"]
        prefix = offer.get("prefix", "").encode()
        piece_size = offer.get("piece", 1 << 16)
        pause = offer.get("pause", 0)
        piece = b" " * piece_size
        sent = 0
        try:
            while sent < size:
                data = prefix[sent:] if sent < len(prefix) else piece
                data = data[:min(size - sent, piece_size)]
                if pause:
                    time.sleep(pause)
                if chunked:
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
                else:
                    self.wfile.write(data)
                sent += len(data)
            if chunked:
                self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
        except OSError:
            pass
        with self.server.log_lock:
            with open(os.path.join(self.server.directory, "sent.jsonl"), "a",
                      encoding="utf-8") as log:
                log.write(json.dumps({"path": self.path, "sent": sent}) + "\n")

    def do_CONNECT(self):
        self.record()
        host, _, port = self.path.rpartition(":")
        self.close_connection = True
        try:
            upstream = socket.create_connection((host, int(port)))
        except (OSError, ValueError):
            self.send_error(502)
            return
        with upstream:
            self.send_response(200, "Connection established")
            self.end_headers()
            relay(self.connection, upstream)

    def routes(self):
        try:
            with open(os.path.join(self.server.directory, "routes.json"), encoding="utf-8") as f:
                return json.load(f)
        except FileNotFoundError:
            return {}

    def record(self):
        entry = {
            "server": self.server.name,
            "method": self.command,
            "path": self.path,
            "headers": {name.lower(): value for name, value in self.headers.items()},
        }
        with self.server.log_lock:
            with open(os.path.join(self.server.directory, "requests.jsonl"), "a",
                      encoding="utf-8") as log:
                log.write(json.dumps(entry) + "\n")


def relay(client, upstream):
    peers = {client: upstream, upstream: client}
    while True:
        readable, _, _ = select.select(list(peers), [], [])
        for source in readable:
            data = source.recv(1 << 16)
            if not data:
                return
            peers[source].sendall(data)


def main():
    directory, certificate, key = sys.argv[1:4]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certificate, key)
    servers = [CannedServer("https", directory, context), CannedServer("http", directory, None)]
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    ports = {server.name: server.server_address[1] for server in servers}
    temporary = os.path.join(directory, "ports.json.tmp")
    with open(temporary, "w", encoding="utf-8") as f:
        json.dump(ports, f)
    os.replace(temporary, os.path.join(directory, "ports.json"))
    signal.sigwait({signal.SIGTERM, signal.SIGINT})


if __name__ == "__main__":
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})
    main()
