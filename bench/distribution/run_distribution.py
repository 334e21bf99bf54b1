#!/usr/bin/env python3
"""Whole-process distribution runs: one seeder and N clients started together on loopback, this
engine (each client its own `nexlo` process on the staged libNexlo.so, the reference server's
swarm) beside libtorrent (Debian's python3-libtorrent, one process a peer, TCP, no tracker, every
peer told of every other) under the same cap: every peer uploads at most 512 KiB/s.

Prints one table row per case: the wall time until every client holds the file, the copies of
the file the seeder sent (ours: UDP payload from its port, counted by nftables, less the piece
packets' headers; libtorrent: its payload count), and the CPU seconds of all processes.

When run as root it re-runs itself in a private network namespace (unshare -n), so the counters
count this run's traffic only; without root the seeder's copies are not counted.
"""
import argparse
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

PIECE = 512
PIECE_DATAGRAM = 524  # what the upload pace counts for one piece
UPLOAD_RATE_KIB = 512  # the engine's default upload pace (nexlo run --upload-rate)
FIRST_PROBE = 6      # seconds from start to the first address probe (then login at once)
UDP_IP_LO = 20 + 8   # IPv4 and UDP headers: what the loopback counters add to a payload


def cpu_seconds(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        ticks = os.sysconf("SC_CLK_TCK")
        return (int(fields[11]) + int(fields[12])) / ticks
    except OSError:
        return 0.0


def wait_for(path, pattern, patience, proc=None):
    deadline = time.monotonic() + patience
    regex = re.compile(pattern)
    while time.monotonic() < deadline:
        try:
            with open(path, errors="replace") as f:
                m = regex.search(f.read())
                if m:
                    return m
        except OSError:
            pass
        if proc is not None and proc.poll() is not None:
            break
        time.sleep(0.02)
    raise RuntimeError(f"{pattern!r} did not appear in {path}")


class Swarm:
    """The reference server and a seeded engine on loopback, in the run folder `root`: a random
    application file of `size` bytes as release 2.0 (configuration 7), the server on 127.0.0.2
    with ports of the system's choice, and `nexlo run` engines started by name."""

    def __init__(self, stage, root, size, engine_args=()):
        self.stage, self.root, self.engine_args = stage, root, list(engine_args)
        self.procs = []
        self.engines = 0  # engines started, each given its own loopback address
        self.catalogue = os.path.join(root, "catalogue", "Zelvo")
        os.makedirs(self.catalogue)
        os.makedirs(os.path.join(root, "home"))
        with open(os.path.join(self.catalogue, "setup.bin"), "wb") as f:
            f.write(os.urandom(size))
        with open(os.path.join(self.catalogue, "configureUrl.ini"), "w") as f:
            f.write("[urls]\nindex=http://127.0.0.1/\n")
        with open(os.path.join(self.catalogue, "release.ini"), "w") as f:
            f.write("app = setup.bin\napp-version = 2.0\nini = configureUrl.ini\n"
                    "ini-version = 7\n")
        # NEXLO_DEBUG=stderr: the engine's debug lines tell when a client first receives data.
        self.env = dict(os.environ, ZELVO_ROAMING_APPDATA=os.path.join(root, "home"),
                        NEXLO_DEBUG="stderr")
        self.env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
        server, self.server_log = self.spawn("server", [
            os.path.join(stage, "nexlo-server"), "--catalogue", os.path.join(root, "catalogue"),
            "--address", "127.0.0.2", "--port", "0", "--probe-port1", "0", "--probe-port2", "0",
            "--log"])
        m = wait_for(self.server_log, r"main port (\d+), probe ports (\d+) and (\d+)", 30, server)
        self.ports = m.groups()
        subprocess.check_call([
            os.path.join(stage, "nexlo"), "seed", "--data", os.path.join(root, "seeder"),
            "--app", os.path.join(self.catalogue, "setup.bin"), "--app-version", "2.0",
            "--ini", os.path.join(self.catalogue, "configureUrl.ini"), "--ini-version", "7"],
            stdout=subprocess.DEVNULL, env=self.env, cwd=root)

    def spawn(self, name, argv, env=None):
        out = open(os.path.join(self.root, name + ".out"), "w")
        p = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT, cwd=self.root,
                             env=dict(self.env, **(env or {})))
        self.procs.append(p)
        return p, os.path.join(self.root, name + ".out")

    def engine(self, name, port=0, extra=(), described=False):
        """An engine on the data folder `name` (the seeder's is "seeder"): (process, log); a
        `described` one behaves as the protocol's first engines did (the sessions' test switch)."""
        env = {"NEXLO_TEST_DESCRIBED_RHYTHM": "1"} if described else None
        # Each engine sends from a loopback address of its own, in a network of its own, as the
        # machines of a release push do: one shared address would make every engine one source
        # to the others' per-address and per-network bounds.
        self.engines += 1
        address = "127.%d.%d.1" % (20 + self.engines // 256, self.engines % 256)
        return self.spawn(name, [
            os.path.join(self.stage, "nexlo"), "run", "--data", os.path.join(self.root, name),
            "--server", "127.0.0.2", "--server-port", self.ports[0], "--stun1", self.ports[1],
            "--stun2", self.ports[2], "--local-port", str(port), "--bind-address", address,
            "--local-address", address, "--alive", "5",
            "--support-time", "3600"] + self.engine_args + list(extra), env)

    def holds_release(self, name):
        with open(os.path.join(self.catalogue, "setup.bin"), "rb") as f, \
                open(os.path.join(self.root, name, "App.2.0"), "rb") as g:
            return f.read() == g.read()

    def stop(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
        for p in self.procs:
            try:
                p.wait(timeout=20)
            except subprocess.TimeoutExpired:
                p.kill()


def free_port(kind=socket.SOCK_DGRAM):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class SentCounter:
    """Bytes and datagrams sent from one local port, counted by nftables (needs root and the
    private namespace); None where it cannot count."""

    def __init__(self, protocol, port):
        self.ok = False
        if os.geteuid() != 0 or not shutil.which("nft"):
            return
        table = f"bench{port}"
        commands = [f"nft add table inet {table}",
                    f"nft add chain inet {table} out '{{ type filter hook output priority 0; }}'",
                    f"nft add rule inet {table} out {protocol} sport {port} counter"]
        self.table = table
        self.ok = all(subprocess.call(c, shell=True, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL) == 0 for c in commands)

    def read(self):
        if not self.ok:
            return None
        text = subprocess.run(f"nft list chain inet {self.table} out", shell=True,
                              capture_output=True, text=True).stdout
        m = re.search(r"counter packets (\d+) bytes (\d+)", text)
        return (int(m.group(1)), int(m.group(2))) if m else None

    def close(self):
        if self.ok:
            subprocess.call(f"nft delete table inet {self.table}", shell=True)


def run_nexlo(stage, size, clients, keep=False, described_every=0, finish=None):
    """One run of this engine: (wall seconds, copies the seeder sent, CPU seconds). With
    `described_every` = k, every k-th client behaves as a described engine; `finish` (a dict)
    receives each client's time and whether it was a described one."""
    root = tempfile.mkdtemp(prefix="nexlo-distribution-")
    swarm = None
    counter = None
    try:
        swarm = Swarm(stage, root, size)
        seeder_port = free_port()
        seeder, seeder_log = swarm.engine("seeder", seeder_port)
        wait_for(seeder_log, r" 107 ", 60, seeder)
        counter = SentCounter("udp", seeder_port)
        t0 = time.monotonic()
        def described(i):
            return described_every > 0 and i % described_every == described_every - 1
        engines = [swarm.engine(f"client{i}", described=described(i)) for i in range(clients)]
        done = {}
        while len(done) < clients:
            for i, (p, log) in enumerate(engines):
                if i in done:
                    continue
                with open(log, errors="replace") as f:
                    if " 200 " in f.read():
                        done[i] = time.monotonic() - t0
                if p.poll() is not None and i not in done:
                    raise RuntimeError(f"client{i} ended early; see {log}")
            if time.monotonic() - t0 > 3600:
                raise RuntimeError("clients did not finish within an hour")
            time.sleep(0.05)
        wall = max(done.values())
        if finish is not None:
            finish.update({i: (t, described(i)) for i, t in done.items()})
        cpu = sum(cpu_seconds(p.pid) for p in swarm.procs)
        sent = counter.read() if counter else None
        for i in range(clients):
            if not swarm.holds_release(f"client{i}"):
                raise RuntimeError(f"client{i} holds a different file")
        # UDP payload less the piece packets' own header (12 of 524 bytes).
        copies = None
        if sent is not None:
            payload = sent[1] - sent[0] * UDP_IP_LO
            copies = payload * PIECE / PIECE_DATAGRAM / size
        return wall, copies, cpu
    finally:
        if counter:
            counter.close()
        if swarm is not None:
            swarm.stop()
        if keep:
            print(f"  run folder kept: {root}")
        else:
            shutil.rmtree(root, ignore_errors=True)


LIBTORRENT_PYTHON = "/usr/bin/python3"  # Debian's python3-libtorrent belongs to it
LIBTORRENT_PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "libtorrent_peer.py")


def have_libtorrent():
    return subprocess.call([LIBTORRENT_PYTHON, "-c", "import libtorrent"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) == 0


def run_libtorrent(size, clients, rate):
    """One run of libtorrent under the same caps: (wall seconds, copies the seeder sent, CPU)."""
    root = tempfile.mkdtemp(prefix="libtorrent-distribution-")
    procs = []
    try:
        seed_dir = os.path.join(root, "seeder")
        os.makedirs(seed_dir)
        path = os.path.join(seed_dir, "setup.bin")
        with open(path, "wb") as f:
            f.write(os.urandom(size))
        torrent = os.path.join(root, "setup.torrent")
        subprocess.check_call([LIBTORRENT_PYTHON, LIBTORRENT_PEER, "make", "--file", path,
                               "--torrent", torrent])
        ports = [free_port(socket.SOCK_STREAM) for _ in range(clients + 1)]
        peer_list = ",".join(map(str, ports))

        def spawn(name, port):
            folder = os.path.join(root, name)
            os.makedirs(folder, exist_ok=True)
            out = open(os.path.join(root, name + ".out"), "w")
            p = subprocess.Popen([LIBTORRENT_PYTHON, LIBTORRENT_PEER, "run", "--torrent", torrent,
                                  "--save", folder, "--port", str(port), "--peers", peer_list,
                                  "--upload-rate", str(rate)], stdout=out,
                                 stderr=subprocess.STDOUT)
            procs.append(p)
            return p, os.path.join(root, name + ".out")

        seeder, seeder_log = spawn("seeder", ports[0])
        wait_for(seeder_log, r"done", 60, seeder)
        t0 = time.monotonic()
        peers = [spawn(f"client{i}", ports[i + 1]) for i in range(clients)]
        done = {}
        while len(done) < clients:
            for i, (p, log) in enumerate(peers):
                if i in done:
                    continue
                with open(log) as f:
                    if "done" in f.read():
                        done[i] = time.monotonic() - t0
                if p.poll() is not None and i not in done:
                    raise RuntimeError(f"libtorrent client{i} ended early; see {log}")
            if time.monotonic() - t0 > 3600:
                raise RuntimeError("libtorrent clients did not finish within an hour")
            time.sleep(0.05)
        wall = max(done.values())
        cpu = sum(cpu_seconds(p.pid) for p in procs)
        seeder.terminate()
        seeder.wait(timeout=30)
        m = wait_for(seeder_log, r"uploaded (\d+)", 30)
        return wall, int(m.group(1)) / size, cpu
    finally:
        for p in procs:
            if p.poll() is None:
                p.terminate()
        for p in procs:
            try:
                p.wait(timeout=20)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(root, ignore_errors=True)


def median(values):
    values = sorted(v for v in values if v is not None)
    if not values:
        return None
    n = len(values)
    return values[n // 2] if n % 2 else (values[n // 2 - 1] + values[n // 2]) / 2


def text(value, form):
    return "n/a" if value is None else form.format(value)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--stage", required=True, help="the staged program folder")
    parser.add_argument("--cases", default="8:10,8:30,32:10",
                        help="MiB:clients,... (default 8:10,8:30,32:10)")
    parser.add_argument("--runs", type=int, default=1, help="runs of each (medians are shown)")
    parser.add_argument("--only", choices=["nexlo", "libtorrent"], help="run one side only")
    parser.add_argument("--simulation", help="the swarm simulation binary (bench/distribution)")
    parser.add_argument("--mixed", metavar="MiB:clients",
                        help="also a mixed swarm (every second client described) against one of "
                             "described engines only")
    parser.add_argument("--no-netns", action="store_true", help="stay in this namespace")
    args = parser.parse_args()

    if not args.no_netns and os.geteuid() == 0 and not os.environ.get("NEXLO_BENCH_IN_NETNS"):
        if shutil.which("unshare") and shutil.which("ip"):
            env = dict(os.environ, NEXLO_BENCH_IN_NETNS="1")
            cmd = ["unshare", "-n", "sh", "-c", 'ip link set lo up && exec "$0" "$@"',
                   sys.executable] + sys.argv
            sys.exit(subprocess.call(cmd, env=env))

    stage = os.path.abspath(args.stage)
    rate = UPLOAD_RATE_KIB * 1024
    sides = [args.only] if args.only else ["nexlo", "libtorrent"]
    if "libtorrent" in sides and not have_libtorrent():
        print("  libtorrent: not installed (Debian package python3-libtorrent); its side is skipped")
        sides.remove("libtorrent")
    print(f"distribution on loopback, one seeder and N clients started together, every peer "
          f"capped at {UPLOAD_RATE_KIB} KiB/s upload; medians of {args.runs} run(s)")
    print("| file, clients | this engine | libtorrent | ratio | copies the seeder sent "
          "(ours / libtorrent) | CPU s (ours / libtorrent) | limit: file / pace |")
    print("|---|---|---|---|---|---|---|")
    for case in args.cases.split(","):
        mib, clients = (int(x) for x in case.split(":"))
        size = mib * 1024 * 1024
        results = {side: [] for side in sides}
        for _ in range(args.runs):
            for side in sides:
                results[side].append(run_nexlo(stage, size, clients) if side == "nexlo"
                                     else run_libtorrent(size, clients, rate))
        ours = [median([r[k] for r in results.get("nexlo", [])]) for k in range(3)]
        theirs = [median([r[k] for r in results.get("libtorrent", [])]) for k in range(3)]
        ratio = ours[0] / theirs[0] if ours[0] and theirs[0] else None
        print(f"| {mib} MiB, {clients} | {text(ours[0], '{:.1f} s')} | "
              f"{text(theirs[0], '{:.1f} s')} | {text(ratio, '{:.2f}')} | "
              f"{text(ours[1], '{:.2f}')} / {text(theirs[1], '{:.2f}')} | "
              f"{text(ours[2], '{:.1f}')} / {text(theirs[2], '{:.1f}')} | "
              f"{size / rate:.0f} s |", flush=True)
    if args.mixed:
        mib, clients = (int(x) for x in args.mixed.split(":"))
        mixed, today = {}, {}
        run_nexlo(stage, mib << 20, clients, described_every=2, finish=mixed)
        run_nexlo(stage, mib << 20, clients, described_every=1, finish=today)
        new = [t for t, d in mixed.values() if not d]
        old = [t for t, d in mixed.values() if d]
        print(f"mixed swarm, {mib} MiB to {clients} clients, every second one described: new "
              f"ones done in {max(new):.1f} s, described ones in {max(old):.1f} s; described "
              f"engines alone (today): {max(t for t, _ in today.values()):.1f} s")
    if args.simulation:
        sys.stdout.flush()
        subprocess.call([args.simulation])


if __name__ == "__main__":
    main()
