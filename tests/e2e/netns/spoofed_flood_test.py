#!/usr/bin/env python3
"""A flood of forged logins and status reports against the real nexlo-server, with real engines.

Everything runs in a network namespace of its own (named after this process): the server on
127.0.0.2, a seeder and two downloading engines (`nexlo run`) on 127.0.0.1, and a raw socket that
sends logins claiming the current release followed by blind status reports "3" from 4,000 forged
addresses of 10.77.0.0/16 at 2,000 datagrams a second. The forged senders never receive anything
(their addresses lead nowhere), as with a spoofing attacker.

Checks: a download during the flood takes no longer than one before it plus one retry interval
(the server's busy delay); the registry lists only the real engines as holders and registers
nothing else; the server answered the forged senders with nothing but its check of their address.

Exit codes: 0 passed, 1 failed, 77 skipped (not root, or no ip netns).
"""

import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

SKIP = 77
NS = "zfl%d" % os.getpid()
SERVER = "127.0.0.2"
APP = "Zelvo"
FLOOD_SECONDS = 20
FLOOD_RATE = 2000
FLOOD_SOURCES = 4000
BUSY_DELAY = 30


def log(text):
    print(text, flush=True)


class Failure(Exception):
    pass


def sha1_hex(data):
    import hashlib
    return hashlib.sha1(data).hexdigest().upper()


def text_of(path):
    try:
        with open(path, "r", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def wait_until(check, seconds, what, process=None):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if check():
            return
        if process is not None and process.poll() is not None and not check():
            raise Failure("%s: the process ended first" % what)
        time.sleep(0.1)
    raise Failure("timed out waiting for " + what)


def login_packet(app_id, app_version, app_hex, ini_version, ini_hex):
    """A login (128) as an engine builds it."""
    body = app_id + socket.inet_aton("192.168.1.10") + struct.pack("!H", 7710)
    body += bytes.fromhex(app_hex) + b"windows 2.6.1\n" + app_version.encode() + b"\n"
    body += bytes.fromhex(ini_hex) + ini_version.encode() + b"\n" + b"\x01"
    return bytes([128]) + struct.pack("!I", 5 + len(body)) + body


def status_packet(app_id):
    body = app_id + socket.inet_aton("192.168.1.10") + struct.pack("!H", 7710) + b"31\x01"
    return bytes([132]) + struct.pack("!I", 5 + len(body)) + body


def udp_datagram(source, source_port, port, payload):
    """An IPv4 header and UDP datagram from a forged source (the kernel fills the checksum)."""
    length = 20 + 8 + len(payload)
    header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, length, 0, 0, 64, 17, 0,
                         socket.inet_aton(source), socket.inet_aton(SERVER))
    udp = struct.pack("!HHHH", source_port, port, 8 + len(payload), 0)
    return header + udp + payload


def flood(port, login, report, sent, stop):
    raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)
    start = time.monotonic()
    n = 0
    while not stop.is_set() and time.monotonic() - start < FLOOD_SECONDS:
        due = start + n / FLOOD_RATE
        pause = due - time.monotonic()
        if pause > 0:
            time.sleep(pause)
        source = n % FLOOD_SOURCES
        address = "10.77.%d.%d" % (source // 250, 1 + source % 250)
        # Each forged sender logs in, then claims to serve, as the attack needs.
        payload = login if (n // FLOOD_SOURCES) % 2 == 0 else report
        raw.sendto(udp_datagram(address, 20000 + source, port, payload), (SERVER, 0))
        n += 1
    sent.append(n)
    raw.close()


def metrics(port):
    page = urllib.request.urlopen("http://127.0.0.1:%d/metrics" % port, timeout=10).read()
    values = {}
    for line in page.decode().splitlines():
        m = re.match(r"([a-z_]+(?:\{[^}]*\})?) (\d+)$", line)
        if m:
            values[m.group(1)] = int(m.group(2))
    return values


def free_port(kind):
    s = socket.socket(socket.AF_INET, kind)
    s.bind((SERVER if kind == socket.SOCK_DGRAM else "127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def inside(stage, work):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    # Replies to the forged senders go nowhere.
    subprocess.run(["ip", "route", "add", "blackhole", "10.77.0.0/16"], check=True)
    server_bin = os.path.join(stage, "nexlo-server")
    nexlo_bin = os.path.join(stage, "nexlo")
    catalogue = os.path.join(work, "catalogue", APP)
    os.makedirs(catalogue)
    app = bytes((i * 7 + 3) & 0xFF for i in range(200000))
    ini = b"[urls]\nindex=http://127.0.0.1/\n"
    for name, data in (("setup.bin", app), ("configureUrl.ini", ini)):
        with open(os.path.join(catalogue, name), "wb") as f:
            f.write(data)
    with open(os.path.join(catalogue, "release.ini"), "w") as f:
        f.write("app = setup.bin\napp-version = 2.0\nini = configureUrl.ini\nini-version = 7\n")
    ports = [free_port(socket.SOCK_DGRAM) for _ in range(3)]
    metrics_port = free_port(socket.SOCK_STREAM)
    processes = []

    def start(argv, out, env=None):
        with open(out, "wb") as f:
            p = subprocess.Popen(argv, stdout=f, stderr=subprocess.STDOUT, env=env, cwd=work)
        processes.append(p)
        return p

    def engine(name, until=None):
        folder = os.path.join(work, name)
        os.makedirs(os.path.join(folder, "home"), exist_ok=True)
        env = dict(os.environ, ZELVO_ROAMING_APPDATA=os.path.join(folder, "home"))
        argv = [nexlo_bin, "run", "--data", os.path.join(folder, "data"), "--server", SERVER,
                "--server-port", str(ports[0]), "--stun1", str(ports[1]), "--stun2",
                str(ports[2]), "--local-port", "0", "--alive", "2", "--app-name", APP]
        if until:
            argv += ["--until", until]
        out = os.path.join(folder, "engine.out")
        return start(argv, out, env), out

    try:
        server_log = os.path.join(work, "server.log")
        server = start([server_bin, "--catalogue", os.path.dirname(catalogue), "--address",
                        SERVER, "--port", str(ports[0]), "--probe-port1", str(ports[1]),
                        "--probe-port2", str(ports[2]), "--busy-delay", str(BUSY_DELAY),
                        "--metrics", "127.0.0.1:%d" % metrics_port], server_log)
        wait_until(lambda: "listening on" in text_of(server_log), 20, "the server", server)
        os.makedirs(os.path.join(work, "seeder"), exist_ok=True)  # nexlo makes only the last level
        subprocess.run([nexlo_bin, "seed", "--data", os.path.join(work, "seeder", "data"),
                        "--app", os.path.join(catalogue, "setup.bin"), "--app-version", "2.0",
                        "--ini", os.path.join(catalogue, "configureUrl.ini"), "--ini-version",
                        "7"], check=True, stdout=subprocess.DEVNULL)
        seeder, seeder_out = engine("seeder")
        wait_until(lambda: " 107 " in text_of(seeder_out), 60, "the seeder to serve", seeder)

        def download(name):
            begun = time.monotonic()
            process, out = engine(name, "107")
            process.wait(timeout=240)
            if " 200 " not in text_of(out):
                raise Failure("%s installed nothing:\n%s" % (name, text_of(out)))
            with open(os.path.join(work, name, "data", "App.2.0"), "rb") as f:
                if f.read() != app:
                    raise Failure("%s holds a wrong file" % name)
            return time.monotonic() - begun

        quiet = download("before")
        log("download without the flood: %.1f s" % quiet)

        app_id = bytes.fromhex(sha1_hex(APP.encode()))
        login = login_packet(app_id, "2.0", sha1_hex(app), "7", sha1_hex(ini))
        sent, stop = [], threading.Event()
        flooder = threading.Thread(target=flood,
                                   args=(ports[0], login, status_packet(app_id), sent, stop))
        holders_key = 'nexlo_holders{app="Zelvo",version="2.0/7"}'
        flooder.start()
        time.sleep(3)
        during = download("during")
        log("download during the flood: %.1f s" % during)
        # Mid-flood: the forged senders are neither registered nor listed (the downloaders
        # left when they stopped; the seeder serves on).
        values = metrics(metrics_port)
        log("during the flood: registered %s, holders %s, checks %s" % (
            values.get("nexlo_peers_registered"), values.get(holders_key),
            values.get("nexlo_route_checks_total")))
        if values.get("nexlo_peers_registered", 99) > 2 or values.get(holders_key, 99) > 2:
            raise Failure("forged senders were registered: %r" % values)
        flooder.join()
        log("forged datagrams sent: %d" % sent[0])
        if sent[0] < FLOOD_RATE * FLOOD_SECONDS * 0.8:
            raise Failure("the flood fell short: %d datagrams" % sent[0])

        values = metrics(metrics_port)
        log("after the flood: registered %s, holders %s, checks %s, shown %s" % (
            values.get("nexlo_peers_registered"), values.get(holders_key),
            values.get("nexlo_route_checks_total"), values.get("nexlo_routes_shown_total")))
        if values.get(holders_key) != 1 or values.get("nexlo_peers_registered") != 1:
            raise Failure("only the seeder may be listed: %r" % values)
        if values.get("nexlo_routes_shown_total") != 3:
            raise Failure("only the three engines showed their address: %r" % values)
        if during > quiet + BUSY_DELAY:
            raise Failure("the download took %.1f s during the flood, %.1f s before it" %
                          (during, quiet))
        return 0
    finally:
        for p in processes:
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
        for p in processes:
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--inside":
        try:
            return inside(sys.argv[2], sys.argv[3])
        except Failure as failure:
            log("FAILED: %s" % failure)
            return 1
    if os.geteuid() != 0:
        log("SKIPPED: network namespaces and raw sockets need root")
        return SKIP
    if shutil.which("ip") is None:
        log("SKIPPED: 'ip' is not installed (apt-get install -y iproute2)")
        return SKIP
    stage = os.environ.get("ZELVO_STAGE_DIR", "")
    for program in ("nexlo-server", "nexlo", "libNexlo.so"):
        if not os.path.exists(os.path.join(stage, program)):
            log("FAILED: %s is not built (ZELVO_STAGE_DIR=%r)" % (program, stage))
            return 1
    made = subprocess.run(["ip", "netns", "add", NS], stderr=subprocess.PIPE, text=True)
    if made.returncode != 0:
        log("SKIPPED: ip netns is unavailable here: " + made.stderr.strip())
        return SKIP
    work = tempfile.mkdtemp(prefix="nexlo-flood-")
    try:
        return subprocess.run(["ip", "netns", "exec", NS, sys.executable, __file__, "--inside",
                               stage, work], timeout=280).returncode
    finally:
        subprocess.run(["ip", "netns", "delete", NS], stderr=subprocess.DEVNULL)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
