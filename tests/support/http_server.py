#!/usr/bin/env python3
"""Loopback HTTP server for the tests.

Serves the files under ROOT with Python's own HTTP/1.0 server. A file named "<path>.raw" is
sent instead as the whole response, byte for byte, so tests can serve malformed responses.
Every request line and header line is appended to ROOT/requests.log as received. Prints the port it
listens on (on 127.0.0.1), then serves until it is terminated.
"""
import http.server
import os
import sys

ROOT = sys.argv[1]


class LoggedReader:
    """Appends every line the server reads to requests.log, as received."""

    def __init__(self, inner):
        self.inner = inner

    def readline(self, *args):
        line = self.inner.readline(*args)
        with open(os.path.join(ROOT, "requests.log"), "ab") as log:
            log.write(line)
        return line

    def __getattr__(self, name):
        return getattr(self.inner, name)


class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=ROOT, **kwargs)

    def setup(self):
        super().setup()
        self.rfile = LoggedReader(self.rfile)

    def do_GET(self):
        raw = os.path.join(ROOT, self.path.lstrip("/") + ".raw")
        if os.path.isfile(raw):
            with open(raw, "rb") as f:
                self.wfile.write(f.read())
            self.close_connection = True
            return
        super().do_GET()

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
