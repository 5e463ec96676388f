#!/usr/bin/env python3
"""A tenant's URL-action endpoint for tests: answers every GET and POST with the JSON text
given, under the HTTP status given (200 by default), after the delay given in seconds (none
by default), and writes each request (method, path, the values of its "X-Tenant" header
lines in brackets, body) as one line to the log file."""
import http.server
import sys
import time

port, log_path, answer = int(sys.argv[1]), sys.argv[2], sys.argv[3]
status = int(sys.argv[4]) if len(sys.argv) > 4 else 200
delay = float(sys.argv[5]) if len(sys.argv) > 5 else 0.0


class Endpoint(http.server.BaseHTTPRequestHandler):
    def answer(self, body):
        with open(log_path, "a", encoding="utf-8") as log:
            tenant = ",".join(self.headers.get_all("X-Tenant") or [])
            log.write(f"{self.command} {self.path} [{tenant}] {body}\n")
        time.sleep(delay)
        data = answer.encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        self.answer("")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        self.answer(self.rfile.read(length).decode())

    def log_message(self, *args):
        pass


http.server.ThreadingHTTPServer(("127.0.0.1", port), Endpoint).serve_forever()
