#!/usr/bin/env python3
"""A small web site for the web page window's tests, on 127.0.0.1 only. Prints the port it
listens on, then serves until its standard input closes or 180 s have passed.

  /idea.php, /other.html        small pages titled "idea" and "other"
  /counter.html                 a page titled "count N", N counting its requests
  /page/...                     a page (text/html) where a file was expected
  /slow.html                    starts a page and never finishes it (60 s at most)
  /resources/Rovanix.zip        100 000 bytes of the pattern (byte i = i mod 251)
  /resources/Rvx-info.zip       20 MiB of the pattern
  /stall/...                    announces 20 MiB, sends 1 MiB and stalls (60 s at most)
  anything else                 404
"""
import http.server
import os
import sys
import threading
import time

PATTERN = bytes(range(251))

def pattern(n):
    return (PATTERN * (n // len(PATTERN) + 1))[:n]

FILES = {"/resources/Rovanix.zip": pattern(100_000), "/resources/Rvx-info.zip": pattern(20 * 1024 * 1024)}
counter = 0

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, status, body, content_type, extra=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def page(self, title):
        body = f"<html><head><title>{title}</title></head><body><p>{title}</p></body></html>".encode()
        self.send(200, body, "text/html; charset=utf-8")

    def stall(self, first_bytes, announced, content_type):
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(announced))
        self.end_headers()
        self.wfile.write(first_bytes)
        self.wfile.flush()
        deadline = time.monotonic() + 60
        try:
            while time.monotonic() < deadline:
                time.sleep(0.2)
                self.wfile.write(b"")  # raises once the client has gone
        except OSError:
            pass
        self.close_connection = True

    def do_GET(self):
        global counter
        path = self.path.split("?")[0]
        if path in ("/idea.php", "/other.html"):
            self.page(path[1:].split(".")[0])
        elif path == "/counter.html":
            counter += 1
            self.page(f"count {counter}")
        elif path.startswith("/page/"):
            self.page("not a file")
        elif path == "/slow.html":
            self.stall(b"<html><head><title>slow</title></head><body>", 1_000_000, "text/html")
        elif path in FILES:
            self.send(200, FILES[path], "application/zip")
        elif path.startswith("/stall/"):
            self.stall(pattern(1024 * 1024), 20 * 1024 * 1024, "application/zip")
        else:
            self.send(404, b"<html><body>not found</body></html>", "text/html")

def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    # Ends with the test: when its standard input closes, or after 180 s at most.
    threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
    time.sleep(180)
    os._exit(0)

if __name__ == "__main__":
    main()
