#!/usr/bin/env python3
"""Serves the files of a directory on 127.0.0.1 at a port the system chooses, prints the port,
and records every POST body to the file named by the second argument, one per line; the one
download at /slow-download waits for the test."""
import http.server
import os
import sys
import threading
import time

directory, record = sys.argv[1], sys.argv[2]
lock = threading.Lock()


class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=directory, **kwargs)

    # A download whose answer waits until the test creates the file "release" beside the pages.
    def do_GET(self):
        if self.path != '/slow-download':
            return super().do_GET()
        with lock, open(record, 'ab') as out:
            out.write(b'download requested\n')
        release = os.path.join(directory, 'release')
        deadline = time.monotonic() + 60
        while not os.path.exists(release) and time.monotonic() < deadline:
            time.sleep(0.05)
        body = b'downloaded'
        self.send_response(200)
        self.send_header('Content-Type', 'application/octet-stream')
        self.send_header('Content-Disposition', 'attachment; filename="slow.txt"')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get('Content-Length', 0)))
        with lock, open(record, 'ab') as out:
            out.write(body + b'\n')
        self.send_response(204)
        self.end_headers()

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
