#!/usr/bin/env python3
"""The update engine in a hostile world: real nexlo engines and the real nexlo-server on
loopback, with the world around them made hostile one way per case.

    hostile_e2e.py clock    a serving engine whose system clock is set back an hour and then
                            forward two (libfaketime, monotonic clock left alone): its
                            keep-alives go on and its serving phase does not end early
    hostile_e2e.py disk     engines whose data folder, or program folder, is a full tmpfs:
                            the failed write is said (252, 250), the file is not downloaded
                            again, and once there is space the file and the record are written
    hostile_e2e.py limits   the client and nexlo under `ulimit -n`: one line says what is short
                            and how to raise it, or names the system's reason
    hostile_e2e.py stalled  a listed holder (this script) that answers, sends one piece and
                            then only "range sent" every 3 s, beside an original seeder: its
                            range passes to the seeder and the download completes; prints the
                            time it took
    hostile_e2e.py wrong    the only listed holder (this script) sends wrong contents: every
                            download fails its check, and the engine asks again later each time
                            instead of once every second or two
    hostile_e2e.py flood    hellos from 200,000 sources (forged on a raw socket) and "F"
                            packets at a serving engine: its memory stays bounded, it echoes no
                            stranger, and it still serves an honest engine; prints its RSS

Paths come from the environment: ZELVO_STAGE_DIR (the staged program folder). Exit codes: 0
passed, 1 failed, 77 skipped (a tool is missing).
"""

import hashlib
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

SKIP = 77
STAGE = os.environ.get("ZELVO_STAGE_DIR", "")
SERVER_ADDRESS = "127.0.0.2"  # engines are 127.0.0.1, so the server's datagrams are told apart
APP_NAME = "Zelvo"
FAKETIME_LIBRARY = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1"


class Failed(Exception):
    pass


def log(text):
    print(text, flush=True)


def skip(reason):
    log("SKIPPED: " + reason)
    sys.exit(SKIP)


def check(condition, text):
    if not condition:
        raise Failed(text)


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(("0.0.0.0", 0))
        return probe.getsockname()[1]


class Process:
    """A child whose standard output and errors go to files the test reads while it runs."""

    def __init__(self, argv, stem, env=None, cwd=None, preexec=None):
        self.stem = stem
        self.out_path = stem + ".out"
        self.err_path = stem + ".err"
        environment = dict(os.environ)
        environment.update(env or {})
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.popen = subprocess.Popen(argv, stdout=out, stderr=err, stdin=subprocess.DEVNULL,
                                          env=environment, cwd=cwd, preexec_fn=preexec)

    def output(self):
        with open(self.out_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def errors(self):
        with open(self.err_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def wait_for(self, pattern, timeout, errors=False):
        """The first match of `pattern` in the output (or the errors), waiting up to `timeout`."""
        deadline = time.monotonic() + timeout
        while True:
            text = self.errors() if errors else self.output()
            found = re.search(pattern, text)
            if found:
                return found
            if self.popen.poll() is not None or time.monotonic() > deadline:
                raise Failed("%s: no %r within %.0f s\n--- output\n%s\n--- errors\n%s" %
                             (os.path.basename(self.stem), pattern, timeout,
                              self.output()[-3000:], self.errors()[-3000:]))
            time.sleep(0.05)

    def stop(self):
        if self.popen.poll() is None:
            self.popen.send_signal(signal.SIGTERM)
            try:
                self.popen.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.popen.kill()
                self.popen.wait()
        return self.popen.returncode


class Lab:
    """A release catalogue, one server and the engines of one case, in a folder of its own."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="zelvo-hostile-")
        self.processes = []
        self.server = None
        self.ports = None
        self.mounts = []

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def close(self):
        for process in reversed(self.processes):
            process.stop()
        for folder in self.mounts:
            subprocess.run(["umount", "-l", folder], capture_output=True)
        shutil.rmtree(self.root, ignore_errors=True)

    def write_release(self, app, app_version, ini, ini_version):
        folder = self.path("catalogue", APP_NAME)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "setup.bin"), "wb") as f:
            f.write(app)
        with open(os.path.join(folder, "configureUrl.ini"), "wb") as f:
            f.write(ini)
        with open(os.path.join(folder, "release.ini"), "w") as f:
            f.write("[release]\napp = setup.bin\napp-version = %s\nini = configureUrl.ini\n"
                    "ini-version = %s\n" % (app_version, ini_version))

    def start_server(self, *extra):
        self.server = self.spawn("server", [
            os.path.join(STAGE, "nexlo-server"), "--catalogue", self.path("catalogue"),
            "--address", SERVER_ADDRESS, "--port", "0", "--probe-port1", "0",
            "--probe-port2", "0", "--log"] + list(extra))
        found = self.server.wait_for(r"main port (\d+), probe ports (\d+) and (\d+)", 30)
        self.ports = found.groups()

    def seed(self, name, app_version, ini_version):
        folder = self.path("catalogue", APP_NAME)
        done = subprocess.run([
            os.path.join(STAGE, "nexlo"), "seed", "--data", self.path(name),
            "--app", os.path.join(folder, "setup.bin"), "--app-version", app_version,
            "--ini", os.path.join(folder, "configureUrl.ini"), "--ini-version", ini_version],
            capture_output=True, text=True, timeout=60)
        check(done.returncode == 0, "nexlo seed failed: " + done.stderr)

    def spawn(self, name, argv, env=None, preexec=None):
        process = Process(argv, self.path(name), env=env, cwd=self.root, preexec=preexec)
        self.processes.append(process)
        return process

    def mount_tmpfs(self, name, size):
        """A tmpfs of `size` (as mount takes it) at a new folder; None without the right to mount."""
        folder = self.path(name)
        os.makedirs(folder)
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", folder],
                              capture_output=True, text=True)
        if done.returncode != 0:
            return None
        self.mounts.append(folder)
        return folder

    def start_engine(self, name, alive=5, support_time=900, env=None, data=None, program=None):
        """An engine on a free port; returns the process and its endpoint as the server logs it."""
        port = free_udp_port()
        environment = {"ZELVO_ROAMING_APPDATA": self.path("home"), "NEXLO_DEBUG": "stderr"}
        environment.update(env or {})
        process = self.spawn(name, [
            os.path.join(STAGE, "nexlo"), "run", "--data", data or self.path(name),
            "--server", SERVER_ADDRESS, "--server-port", self.ports[0],
            "--stun1", self.ports[1], "--stun2", self.ports[2], "--local-port", str(port),
            "--alive", str(alive), "--app-name", APP_NAME,
            "--support-time", str(support_time)] +
            (["--program", program] if program else []), env=environment)
        return process, "127.0.0.1:%d" % port


def pattern_file(size, seed):
    return bytes((i * 131 + seed * 7 + (i >> 9)) & 0xFF for i in range(size))


INI = (b"[urls]\nindex=http://127.0.0.1/index\n" +
       b"; padding line of the configuration file\n" * 70)


def faketime_environment(offset_file):
    """libfaketime shifting the wall clock by the offset in `offset_file`, read at every call;
    the monotonic clock stays the system's."""
    return {
        "LD_PRELOAD": FAKETIME_LIBRARY,
        "FAKETIME_TIMESTAMP_FILE": offset_file,
        "FAKETIME_NO_CACHE": "1",
        "FAKETIME_DONT_FAKE_MONOTONIC": "1",
        # The sanitizer runtime then no longer comes first among the libraries.
        "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0",
    }


def case_clock(lab):
    if not os.path.exists(FAKETIME_LIBRARY):
        skip("libfaketime is needed (Debian package faketime)")
    lab.write_release(pattern_file(70000, 3), "2.0", INI, "7")
    lab.start_server()
    lab.seed("seeder", "2.0", "7")
    offset = lab.path("offset")
    with open(offset, "w") as f:
        f.write("+0\n")
    seeder, endpoint = lab.start_engine("seeder", alive=1, support_time=900,
                                        env=faketime_environment(offset))
    seeder.wait_for(r" 107 ", 60)
    reports = lambda: lab.server.output().count("status 3 from %s " % endpoint)  # noqa: E731
    lab.server.wait_for(re.escape("status 3 from %s " % endpoint), 30)

    # Set back an hour: the keep-alives go on.
    with open(offset, "w") as f:
        f.write("-3600\n")
    before = reports()
    deadline = time.monotonic() + 20
    while reports() < before + 3 and time.monotonic() < deadline:
        time.sleep(0.2)
    check(reports() >= before + 3,
          "keep-alives stopped once the clock was set back: %d status reports before, %d after"
          % (before, reports()))

    # Set forward two hours, far past the support time: serving goes on, and so do keep-alives.
    with open(offset, "w") as f:
        f.write("+3600\n")
    before = reports()
    time.sleep(4)
    check(" 108 " not in seeder.output(),
          "the serving phase ended when the clock was set forward:\n" + seeder.output())
    check(reports() >= before + 2, "keep-alives stopped once the clock was set forward")
    check(seeder.stop() == 0, "the engine did not stop cleanly: " + seeder.errors()[-2000:])
    # The time stamp of its last line shows that the engine lived on the shifted clock.
    stamp = time.strftime("%Y-%m-%d %H", time.localtime(time.time() + 3600))
    check(re.search(r"(?m)^%s.* engine stopped" % stamp, seeder.output()),
          "libfaketime did not shift the engine's clock:\n" + seeder.output())
    log("keep-alives and serving phase unaffected by a clock set back 1 h and forward 2 h")


def fill(folder):
    """Writes a filler file into `folder` until its file system is full."""
    fd = os.open(os.path.join(folder, "filler"), os.O_WRONLY | os.O_CREAT, 0o644)
    try:
        while os.write(fd, b"\0" * 4096) > 0:
            pass
    except OSError:
        pass
    finally:
        os.close(fd)


def case_disk(lab):
    app = pattern_file(512 * 1024, 5)
    lab.write_release(app, "2.0", INI, "7")
    data = lab.mount_tmpfs("small-data", "256k")
    if data is None:
        skip("mounting a tmpfs needs root")
    program = lab.mount_tmpfs("full-program", "64k")
    lab.start_server()
    lab.seed("seeder", "2.0", "7")
    seeder, _ = lab.start_engine("seeder")
    seeder.wait_for(r" 107 ", 60)

    # The application does not fit into the data folder: said once, kept, not fetched again.
    client, endpoint = lab.start_engine("client", data=data, program=lab.path("client-program"))
    client.wait_for(r" 252 the verified file %s could not be written" %
                    re.escape(os.path.join(data, "App.2.0")), 90)
    offers = lambda: lab.server.output().count(  # noqa: E731
        "login from %s (Zelvo): offer of application" % endpoint)
    time.sleep(6)
    check(offers() == 1, "the file was offered %d times after the failed write" % offers())
    check(client.output().count(" 252 ") <= 3,
          "252 is said at every attempt:\n" + client.output())
    # Space again: the kept file is written, without a second download, and the engine goes on.
    subprocess.run(["mount", "-o", "remount,size=4m", data], check=True)
    client.wait_for(r" 200 new application file installed: " +
                    re.escape(os.path.join(data, "App.2.0")), 60)
    with open(os.path.join(data, "App.2.0"), "rb") as f:
        check(f.read() == app, "the written file is not the release's")
    check(offers() == 1, "the application was offered again")
    client.wait_for(r" 201 ", 60)

    # upconfig.dat cannot be written: said, the install goes on, and the record is saved once
    # there is space.
    fill(program)
    other, _ = lab.start_engine("other", program=program)
    other.wait_for(r" 250 upconfig.dat could not be written", 30)
    other.wait_for(r" 200 new application file installed", 90)
    record = os.path.join(program, "upconfig.dat")
    check(not os.path.exists(record), "upconfig.dat was written on a full disk")
    os.remove(os.path.join(program, "filler"))
    deadline = time.monotonic() + 40
    while time.monotonic() < deadline:
        if os.path.exists(record):
            with open(record, "rb") as f:
                version = f.read()[410:430].split(b"\0")[0]
            if version in (b"2.0",):
                break
        time.sleep(0.2)
    else:
        raise Failed("upconfig.dat was not saved once there was space:\n" + other.output())
    log("full disks said and waited out; the application was offered once")


def run_limited(limit, argv, env=None):
    """`argv` under the shell's `ulimit` arguments `limit`; exit code and standard error."""
    environment = dict(os.environ)
    environment.pop("DISPLAY", None)
    environment.pop("WAYLAND_DISPLAY", None)
    environment.update(env or {})
    done = subprocess.run(["bash", "-c", 'ulimit %s && exec "$@"' % limit, "limited"] + argv,
                          capture_output=True, text=True, timeout=60, env=environment,
                          stdin=subprocess.DEVNULL)
    return done.returncode, done.stderr


def case_limits(lab):
    client = os.path.join(STAGE, "Zelvo")
    if not os.path.exists(client):
        skip("the staged client is needed")
    home = {"HOME": lab.path("home"), "XDG_RUNTIME_DIR": lab.path("run")}
    # Too few open files even for the hard limit: one line, exit 1, before any desktop.
    code, errors = run_limited("-n 20", [client], home)
    check(code == 1 and errors == "Zelvo: cannot start: it may open only 20 files and needs 256 "
          "(raise the limit with ulimit -n 256, or LimitNOFILE= in its service)\n",
          "client under ulimit -n 20: exit %d, errors:\n%s" % (code, errors))
    # Only the soft limit is low: the client raises it and goes on (to the missing display).
    code, errors = run_limited("-Sn 20", [client], home)
    check(errors.startswith("Zelvo: cannot open the X display"),
          "client under ulimit -Sn 20 did not go on to the desktop: exit %d\n%s" % (code, errors))
    # nexlo names the system's reason for the step that failed.
    code, errors = run_limited("-n 5", [
        os.path.join(STAGE, "nexlo"), "run", "--data", lab.path("nexlo"), "--server",
        "127.0.0.1", "--local-port", "0"])
    check(code == 1 and re.search(r"nexlo: .*: Too many open files\n", errors),
          "nexlo under ulimit -n 5: exit %d, errors:\n%s" % (code, errors))
    log("short limits said in one line with the way to raise them")


# ---------------------------------------------------------------------------------------------
# A hostile holder: logs in as holding the release, so the server lists it, and then answers
# downloaders its own way.

def server_packet(kind, body):
    return struct.pack(">BI", kind, 5 + len(body)) + body


class HostileHolder:
    """A peer on 127.0.0.1 that the server believes to hold `app` and `ini`."""

    def __init__(self, lab, app, app_version, ini, ini_version):
        self.lab = lab
        self.app = app
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.app_id = hashlib.sha1(APP_NAME.encode()).digest()
        self.server = (SERVER_ADDRESS, int(lab.ports[0]))
        local = socket.inet_aton("127.0.0.1") + struct.pack(">H", self.port)
        self.login = server_packet(128, self.app_id + local + hashlib.sha1(app).digest() +
                                   b"windows 2.6.1\n" + app_version.encode() + b"\n" +
                                   hashlib.sha1(ini).digest() + ini_version.encode() + b"\n" +
                                   b"\x01")
        self.status = server_packet(132, self.app_id + local + b"31\x01")
        self.requests = 0
        self.seen = {}  # peer commands received, by number
        self.stalled = {}  # downloader -> time of the last "9"
        self.last_status = 0.0

    def endpoint(self):
        return "127.0.0.1:%d" % self.port

    def register(self):
        """Logs in as an engine does, showing the server its address when it asks."""
        answered = re.escape("login from %s (Zelvo): nothing to update" % self.endpoint())
        deadline = time.monotonic() + 30
        self.sock.sendto(self.login, self.server)
        while not re.search(answered, self.lab.server.output()):
            check(time.monotonic() < deadline, "the server never registered the hostile holder")
            try:
                packet, sender = self.sock.recvfrom(4096)
            except socket.timeout:
                self.sock.sendto(self.login, self.server)
                continue
            if sender[0] == SERVER_ADDRESS and packet[0] == 131 and len(packet) >= 31:
                # The server introduced itself: its "F" comes back with the token.
                token, address, port = packet[5:25], packet[25:29], packet[29:31]
                block = (address + port + token + b"\0" * 60 + b"\0" * 8 +
                         socket.inet_aton("127.0.0.1") + struct.pack(">H", self.port))
                self.sock.sendto(struct.pack("<BBH", 70, 255, len(block)) + block,
                                 (socket.inet_ntoa(address), struct.unpack(">H", port)[0]))
        self.sock.sendto(self.status, self.server)
        self.lab.server.wait_for(re.escape("status 3 from %s " % self.endpoint()), 30)

    def keep_registered(self):
        if time.monotonic() - self.last_status > 3:
            self.last_status = time.monotonic()
            self.sock.sendto(self.status, self.server)

    def hello_reply(self, kind):
        size = len(self.app)
        block = (socket.inet_aton("127.0.0.1") + struct.pack("<HBI", self.port, kind, size) +
                 b"\0" * 20 + b"windows 2.6.1".ljust(30, b"\0") + b"2.0".ljust(30, b"\0"))
        return struct.pack("<BBH", 50, kind, len(block)) + block

    @staticmethod
    def piece_packet(kind, number, data):
        payload = struct.pack("<ii", number // 64, number % 64) + data
        return struct.pack("<BBH", 52, kind, len(payload)) + payload

    def piece(self, kind, number):
        return self.piece_packet(kind, number,
                                 self.app[number * 512:(number + 1) * 512].ljust(512, b"\0"))

    def next_request(self):
        """The next datagram from a peer as (packet, peer), or None after a moment without one;
        the server's own datagrams and runts are passed over."""
        try:
            packet, peer = self.sock.recvfrom(4096)
        except socket.timeout:
            return None
        if peer[0] == SERVER_ADDRESS or len(packet) < 4:
            return None
        return packet, peer

    def serve_wrong(self, seconds):
        """Answers hellos, ranges and piece requests with pieces of wrong contents."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.keep_registered()
            request = self.next_request()
            if request is None:
                continue
            packet, peer = request
            command, kind = packet[0], packet[1]
            if command == 0:
                self.sock.sendto(self.hello_reply(kind), peer)
            elif command == 56 and len(packet) >= 12:
                first_chunk, chunks = struct.unpack("<ii", packet[4:12])
                total = (len(self.app) + 511) // 512
                for number in range(first_chunk * 64, min(total, (first_chunk + chunks) * 64)):
                    self.sock.sendto(self.wrong_piece(kind, number), peer)
                self.sock.sendto(struct.pack("<BBHB", 57, kind, 1, 0), peer)
            elif command == 2 and len(packet) >= 12:
                chunk, piece = struct.unpack("<ii", packet[4:12])
                if piece >= 0:
                    self.sock.sendto(self.wrong_piece(kind, chunk * 64 + piece), peer)

    def wrong_piece(self, kind, number):
        return self.piece_packet(kind, number, bytes([number & 0xFF]) * 512)

    def serve_stalling(self, seconds):
        """Answers every hello and range, sends the range's first piece, then only "9"."""
        stalled = self.stalled
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.keep_registered()
            for peer, last in list(stalled.items()):
                if time.monotonic() - last >= 3:
                    self.sock.sendto(struct.pack("<BBHB", 57, 0, 1, 0), peer)
                    stalled[peer] = time.monotonic()
            request = self.next_request()
            if request is None:
                continue
            packet, peer = request
            command, kind = packet[0], packet[1]
            self.seen[command] = self.seen.get(command, 0) + 1
            if command == 0:
                self.sock.sendto(self.hello_reply(kind), peer)
            elif command == 56 and len(packet) >= 12:
                first_chunk, _ = struct.unpack("<ii", packet[4:12])
                self.sock.sendto(self.piece(kind, first_chunk * 64), peer)
                stalled[peer] = time.monotonic()
            elif command == 2:
                self.requests += 1


def case_stalled(lab):
    app = pattern_file(512 * 1024, 9)
    lab.write_release(app, "2.0", INI, "7")
    lab.start_server()
    lab.seed("seeder", "2.0", "7")
    # An original seeder: between new engines the swarm's endgame would fetch the stalled range's
    # last chunks from it anyway; the ranges given out at the offer are what must pass on here.
    seeder, seeder_endpoint = lab.start_engine("seeder", env={"NEXLO_TEST_DESCRIBED_RHYTHM": "1"})
    seeder.wait_for(r" 107 ", 60)
    hostile = HostileHolder(lab, app, "2.0", INI, "7")
    hostile.register()
    # Registered after the seeder, so the offer may list it in either place; a client is started
    # until one is offered both holders.
    client, endpoint = lab.start_engine("client")
    started = time.monotonic()
    lab.server.wait_for(r"login from %s \(Zelvo\): offer of application .*with 2 peer" %
                        re.escape(endpoint), 60)
    done = None
    while time.monotonic() - started < 150:
        hostile.serve_stalling(1)
        if " 200 " in client.output():
            done = time.monotonic() - started
            break
    check(done is not None, "the download never completed past the stalling holder:\n" +
          client.output()[-3000:])
    with open(lab.path("client", "App.2.0"), "rb") as f:
        check(f.read() == app, "the installed file is not the release's")
    log("stalled-peer download completed in %.1f s; the stalling holder got %d piece requests "
        "(%.0f a second); commands %s" % (done, hostile.requests, hostile.requests / done,
                                          hostile.seen))
    check(hostile.requests / done < 100, "the stalling holder was flooded with piece requests")


def case_wrong(lab):
    app = pattern_file(64 * 1024, 13)
    lab.write_release(app, "2.0", INI, "7")
    lab.start_server()
    hostile = HostileHolder(lab, app, "2.0", INI, "7")
    hostile.register()
    client, endpoint = lab.start_engine("client")
    offers = lambda: lab.server.output().count(  # noqa: E731
        "login from %s (Zelvo): offer of application" % endpoint)
    lab.server.wait_for(re.escape("login from %s (Zelvo): offer of application" % endpoint), 60)
    started = time.monotonic()
    hostile.serve_wrong(40)
    check(" 200 " not in client.output(), "a wrong file was installed")
    refused = client.errors().count("下载的应用升级包内容不正确")
    log("wrong contents: %d offers and %d refused downloads in %.0f s" %
        (offers(), refused, time.monotonic() - started))
    check(refused >= 2, "the wrong downloads were not refused again and again")
    check(offers() <= 7, "the engine fetched the wrong file %d times in 40 s" % offers())


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"VmRSS:\s+(\d+) kB", f.read()).group(1))


def forged_udp(source, source_port, target, target_port, payload):
    """An IPv4 datagram from `source`, for a raw socket (the kernel fills in the checksum)."""
    udp = struct.pack("!HHHH", source_port, target_port, 8 + len(payload), 0) + payload
    return struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0, 64, socket.IPPROTO_UDP, 0,
                       socket.inet_aton(source), socket.inet_aton(target)) + udp


def case_flood(lab):
    try:
        raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)
    except PermissionError:
        skip("forging source addresses needs a raw socket (root)")
    app = pattern_file(200 * 1024, 11)
    lab.write_release(app, "2.0", INI, "7")
    lab.start_server()
    lab.seed("seeder", "2.0", "7")
    # Freed memory goes back at once, so the RSS shows what the engine holds.
    seeder, endpoint = lab.start_engine("seeder", env={
        "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=0"})
    seeder.wait_for(r" 107 ", 60)
    port = int(endpoint.split(":")[1])
    # Every forged source 127.64.0.0/10 uses one source port, so whatever the engine sends back
    # to any of them arrives here (all of 127/8 is this machine's).
    answers = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    answers.bind(("0.0.0.0", 0))
    answers.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 22)
    answers.setblocking(False)
    reply_port = answers.getsockname()[1]
    block = (socket.inet_aton("127.9.9.9") + struct.pack("<HBI", reply_port, 0, len(app)) +
             b"\0" * 20 + b"".ljust(30, b"\0") + b"".ljust(30, b"\0"))
    hello = struct.pack("<BBH", 0, 0, len(block)) + block
    opening = struct.pack("<BBH", 70, 255, 100) + b"\7" * 100
    before = rss_kib(seeder.popen.pid)
    floods = 200000
    started = time.monotonic()
    for i in range(floods):
        source = "127.%d.%d.%d" % (64 + (i >> 16), (i >> 8) & 0xFF, i & 0xFF)
        raw.sendto(forged_udp(source, reply_port, "127.0.0.1", port,
                              opening if i % 10 == 0 else hello), ("127.0.0.1", 0))
    sent_for = time.monotonic() - started
    time.sleep(3)
    after = rss_kib(seeder.popen.pid)
    echoes = replies = 0
    while True:
        try:
            packet = answers.recv(4096)
        except BlockingIOError:
            break
        echoes += packet[0] == 71
        replies += packet[0] == 50
    log("hello flood: %d datagrams in %.1f s; engine RSS %d KiB before, %d KiB after; %d hello "
        "replies and %d echoes to forged senders" % (floods, sent_for, before, after, replies,
                                                     echoes))
    check(echoes == 0, "the engine echoed %d opening packets to strangers" % echoes)
    check(replies <= 1100, "the engine answered %d forged hellos" % replies)
    check(after - before < 20 * 1024, "the flood grew the engine from %d to %d KiB" %
          (before, after))
    # An honest engine is still served.
    client, _ = lab.start_engine("client")
    client.wait_for(r" 200 new application file installed", 120)
    check(seeder.popen.poll() is None, "the flooded engine died")


CASES = {
    "clock": case_clock,
    "disk": case_disk,
    "limits": case_limits,
    "stalled": case_stalled,
    "flood": case_flood,
    "wrong": case_wrong,
}


def main():
    if len(sys.argv) != 2 or sys.argv[1] not in CASES:
        log("usage: hostile_e2e.py %s" % "|".join(CASES))
        return 2
    for program in ("nexlo", "nexlo-server", "libNexlo.so"):
        if not STAGE or not os.path.exists(os.path.join(STAGE, program)):
            skip("the staged %s is needed (build it first)" % program)
    lab = Lab()
    try:
        CASES[sys.argv[1]](lab)
    except Failed as failure:
        log("FAILED: %s" % failure)
        return 1
    finally:
        lab.close()
    log("PASSED")
    return 0


if __name__ == "__main__":
    sys.exit(main())
