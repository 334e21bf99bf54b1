#!/usr/bin/env python3
"""The demo web service of the client: static pages from a folder plus a few dynamic endpoints.

    python3 demo/service/server.py [--port 8765] [--root demo/service/pages]

Binds 127.0.0.1 only. Port 0 picks a free port; the first line printed names the address.
Dynamic endpoints (everything else is a file below the root):

    /report?serial=...   the disk-serial report: answers "1" (confirmed) and remembers the serial
    /logout              clears the "isLogined" cookie and sends the browser to the index page
    /status              what the service saw, as JSON (for tests): the reported serials and
                         the last page requests with the cookies they carried
"""

import argparse
import errno
import json
import mimetypes
import os
import sys
import threading
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, unquote, urlsplit

DEFAULT_PORT = 8765
HOST = "127.0.0.1"
# How many page requests /status remembers (the oldest go first).
KEPT_REQUESTS = 200


class ServiceState:
    """What the dynamic endpoints remember; shared by the request threads."""

    def __init__(self):
        self.lock = threading.Lock()
        self.reported_serials = []
        self.requests = []

    def add_serial(self, serial):
        with self.lock:
            self.reported_serials.append(serial)

    def add_request(self, path, cookie):
        with self.lock:
            self.requests.append({"path": path, "cookie": cookie})
            del self.requests[:-KEPT_REQUESTS]

    def snapshot(self):
        with self.lock:
            return {"reportedSerials": list(self.reported_serials),
                    "requests": list(self.requests)}


def handle_report(handler, query):
    handler.server.state.add_serial(query.get("serial", [""])[0])
    handler.send_text(HTTPStatus.OK, "1")


def handle_logout(handler, query):
    handler.send_response(HTTPStatus.FOUND)
    handler.send_header("Location", "/index.html")
    handler.send_header("Set-Cookie", "isLogined=false; Path=/")
    handler.send_header("Content-Length", "0")
    handler.end_headers()


def handle_status(handler, query):
    body = json.dumps(handler.server.state.snapshot())
    handler.send_text(HTTPStatus.OK, body, "application/json")


# Dynamic endpoints by path; add more here.
ENDPOINTS = {
    "/report": handle_report,
    "/logout": handle_logout,
    "/status": handle_status,
}


class Handler(BaseHTTPRequestHandler):
    server_version = "ZelvoDemo/1.0"

    def do_GET(self):
        parts = urlsplit(self.path)
        if parts.path.endswith(".html") or parts.path in ("/", "/logout"):
            self.server.state.add_request(self.path, self.headers.get("Cookie", ""))
        endpoint = ENDPOINTS.get(parts.path)
        if endpoint is not None:
            endpoint(self, parse_qs(parts.query, keep_blank_values=True))
            return
        self.send_file(parts.path)

    def do_HEAD(self):
        self.do_GET()

    def send_text(self, status, text, content_type="text/plain; charset=utf-8"):
        body = text.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def send_file(self, url_path):
        path = self.resolve(url_path)
        if path is None:
            self.send_text(HTTPStatus.NOT_FOUND, "not found")
            return
        with open(path, "rb") as page:
            body = page.read()
        content_type = mimetypes.guess_type(path)[0] or "application/octet-stream"
        if content_type.startswith("text/"):
            content_type += "; charset=utf-8"
        self.send_response(HTTPStatus.OK)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def resolve(self, url_path):
        """The file below the root that the path names, or None (also for paths leaving it)."""
        relative = unquote(url_path).lstrip("/") or "index.html"
        if "\0" in relative:
            return None
        root = os.path.realpath(self.server.root)
        path = os.path.realpath(os.path.join(root, relative))
        if os.path.isdir(path):
            path = os.path.join(path, "index.html")
        if os.path.commonpath([root, path]) != root or not os.path.isfile(path):
            return None
        return path

    def log_message(self, format, *args):
        if self.server.verbose:
            sys.stderr.write("%s - %s\n" % (self.address_string(), format % args))


class Service(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, port, root, verbose=False):
        super().__init__((HOST, port), Handler)
        self.root = root
        self.verbose = verbose
        self.state = ServiceState()


def main(argv=None):
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description="The client's demo web service.")
    parser.add_argument("--port", type=int, default=DEFAULT_PORT,
                        help="port on 127.0.0.1 (default %d; 0 picks a free one)" % DEFAULT_PORT)
    parser.add_argument("--root", default=os.path.join(here, "pages"),
                        help="folder of the static pages (default: pages/ beside this script)")
    parser.add_argument("--verbose", action="store_true", help="log every request")
    args = parser.parse_args(argv)

    if not os.path.isdir(args.root):
        print("server.py: the page folder %s does not exist" % args.root, file=sys.stderr)
        return 2
    try:
        service = Service(args.port, args.root, args.verbose)
    except OSError as error:
        if error.errno == errno.EADDRINUSE:
            print("server.py: port %d on %s is already in use; stop the other program or "
                  "choose another port with --port" % (args.port, HOST), file=sys.stderr)
        else:
            print("server.py: cannot listen on %s:%d: %s" % (HOST, args.port, error.strerror),
                  file=sys.stderr)
        return 2

    print("Serving http://%s:%d/ from %s" % (HOST, service.server_address[1], args.root),
          flush=True)
    try:
        service.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        service.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
