#!/usr/bin/env python3
"""Tests of the demo web service: the real script as a process on a free port."""

import json
import os
import socket
import subprocess
import sys
import tempfile
import unittest
import urllib.error
import urllib.request

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "server.py")


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None


class DemoServiceTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.TemporaryDirectory()
        with open(os.path.join(self.root.name, "index.html"), "w") as page:
            page.write("<title>index</title>")
        os.mkdir(os.path.join(self.root.name, "popup"))
        with open(os.path.join(self.root.name, "popup", "index.html"), "w") as page:
            page.write("popup page")
        with open(os.path.join(os.path.dirname(self.root.name), "secret-%d" % os.getpid()),
                  "w") as outside:
            outside.write("outside")
        self.outside = outside.name
        self.process = subprocess.Popen(
            [sys.executable, SCRIPT, "--port", "0", "--root", self.root.name],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        self.assertTrue(line.startswith("Serving http://127.0.0.1:"), line)
        self.base = line.split()[1].rstrip("/")
        self.port = int(self.base.rsplit(":", 1)[1])

    def tearDown(self):
        self.process.terminate()
        self.process.communicate()
        os.unlink(self.outside)
        self.root.cleanup()

    def get(self, path):
        opener = urllib.request.build_opener(NoRedirect)
        try:
            with opener.open(self.base + path) as answer:
                return answer.status, answer.read().decode(), dict(answer.headers)
        except urllib.error.HTTPError as error:
            return error.code, error.read().decode(), dict(error.headers)

    def test_report_confirms_and_remembers_the_serial(self):
        self.assertEqual(self.get("/report?serial=ABC123")[:2], (200, "1"))
        self.assertEqual(self.get("/report?serial=")[:2], (200, "1"))
        status, body, _ = self.get("/status")
        self.assertEqual(status, 200)
        self.assertEqual(json.loads(body)["reportedSerials"], ["ABC123", ""])

    def test_status_names_the_page_requests_with_their_cookies(self):
        opener = urllib.request.build_opener(NoRedirect)
        request = urllib.request.Request(self.base + "/index.html?x=1",
                                         headers={"Cookie": "sid=s1; kept=p1"})
        with opener.open(request):
            pass
        self.get("/style.css")
        self.get("/report?serial=A")
        _, body, _ = self.get("/status")
        self.assertEqual(json.loads(body)["requests"],
                         [{"path": "/index.html?x=1", "cookie": "sid=s1; kept=p1"}])

    def test_static_pages_come_from_the_root_only(self):
        self.assertEqual(self.get("/")[:2], (200, "<title>index</title>"))
        self.assertEqual(self.get("/popup/")[:2], (200, "popup page"))
        self.assertEqual(self.get("/missing.html")[0], 404)
        name = os.path.basename(self.outside)
        for path in ("/../" + name, "/%2e%2e/" + name, "/popup/..%2f..%2f" + name):
            self.assertEqual(self.get(path)[0], 404, path)

    def test_logout_clears_the_login_cookie(self):
        status, _, headers = self.get("/logout?123")
        self.assertEqual(status, 302)
        self.assertEqual(headers["Location"], "/index.html")
        self.assertIn("isLogined=false", headers["Set-Cookie"])

    def test_a_port_in_use_is_reported_clearly(self):
        second = subprocess.run(
            [sys.executable, SCRIPT, "--port", str(self.port), "--root", self.root.name],
            capture_output=True, text=True, timeout=30)
        self.assertEqual(second.returncode, 2)
        self.assertIn("port %d on 127.0.0.1 is already in use" % self.port, second.stderr)

    def test_it_listens_on_loopback_only(self):
        # Bound to 127.0.0.1 alone, so another loopback address finds nobody listening.
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.2", self.port), timeout=10).close()


if __name__ == "__main__":
    unittest.main()
