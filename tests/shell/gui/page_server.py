#!/usr/bin/env python3
"""Serves the files of a directory on 127.0.0.1 at a port the system chooses, prints the port,
and records every POST body to the file named by the second argument, one per line."""
import http.server
import sys
import threading

directory, record = sys.argv[1], sys.argv[2]
lock = threading.Lock()


class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=directory, **kwargs)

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
