#!/usr/bin/env python3
"""Whole-process distribution run: one seeder and N clients (each its own `nexlo` process on the
staged libNexlo.so) fetch one application file from the reference server's swarm on loopback.

Reports the wall time until every client has installed the file, the bytes that crossed the
loopback interface (against file size x clients), the CPU seconds of all engine processes per MiB
delivered, and the bound the protocol itself sets on that wall time.

When run as root it re-runs itself in a private network namespace (unshare -n), so the loopback
counters count this run's traffic only; otherwise the counters of the shared loopback are shown
with that caveat.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

PIECE = 512
PIECE_DATAGRAM = 524  # what the upload pace counts for one piece
UPLOAD_RATE_KIB = 512  # the engine's default upload pace (nexlo run --upload-rate)
FIRST_PROBE = 6      # seconds from start to the first address probe (then login at once)
UDP_IP_LO = 20 + 8   # IPv4 and UDP headers: what the loopback counters add to a payload


def lo_counters():
    with open("/proc/net/dev") as f:
        for line in f:
            if line.strip().startswith("lo:"):
                fields = line.split(":", 1)[1].split()
                return int(fields[0]), int(fields[1]), int(fields[8]), int(fields[9])
    return 0, 0, 0, 0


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

    def spawn(self, name, argv):
        out = open(os.path.join(self.root, name + ".out"), "w")
        p = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT, cwd=self.root,
                             env=self.env)
        self.procs.append(p)
        return p, os.path.join(self.root, name + ".out")

    def engine(self, name):
        """An engine on the data folder `name` (the seeder's is "seeder"): (process, log)."""
        return self.spawn(name, [
            os.path.join(self.stage, "nexlo"), "run", "--data", os.path.join(self.root, name),
            "--server", "127.0.0.2", "--server-port", self.ports[0], "--stun1", self.ports[1],
            "--stun2", self.ports[2], "--local-port", "0", "--alive", "5",
            "--support-time", "3600"] + self.engine_args)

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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--stage", required=True, help="the staged program folder")
    parser.add_argument("--size", type=int, default=8 * 1024 * 1024, help="file size in bytes")
    parser.add_argument("--clients", type=int, default=10)
    parser.add_argument("--keep", action="store_true", help="keep the run's folder")
    parser.add_argument("--no-netns", action="store_true", help="stay in this namespace")
    args = parser.parse_args()

    if not args.no_netns and os.geteuid() == 0 and not os.environ.get("NEXLO_BENCH_IN_NETNS"):
        if shutil.which("unshare") and shutil.which("ip"):
            env = dict(os.environ, NEXLO_BENCH_IN_NETNS="1")
            cmd = ["unshare", "-n", "sh", "-c", 'ip link set lo up && exec "$0" "$@"',
                   sys.executable] + sys.argv
            sys.exit(subprocess.call(cmd, env=env))
    private = bool(os.environ.get("NEXLO_BENCH_IN_NETNS"))

    stage = os.path.abspath(args.stage)
    root = tempfile.mkdtemp(prefix="nexlo-distribution-")
    swarm = None
    try:
        swarm = Swarm(stage, root, args.size)
        engine = swarm.engine
        procs = swarm.procs
        server_log = swarm.server_log
        seeder, seeder_log = engine("seeder")
        wait_for(seeder_log, r" 107 ", 60, seeder)

        counters0 = lo_counters()
        cpu0 = sum(cpu_seconds(p.pid) for p in procs)
        t0 = time.monotonic()
        clients = [engine(f"client{i}") for i in range(args.clients)]
        done = {}
        receiving = {}
        while len(done) < len(clients):
            for i, (p, log) in enumerate(clients):
                if i in done:
                    continue
                with open(log, errors="replace") as f:
                    text = f.read()
                if i not in receiving and "进入接收数据状态" in text:
                    receiving[i] = time.monotonic() - t0
                if " 200 " in text:
                    done[i] = time.monotonic() - t0
                if p.poll() is not None and i not in done:
                    raise RuntimeError(f"client{i} ended early; see {log}")
            if time.monotonic() - t0 > 3600:
                raise RuntimeError("clients did not finish within an hour")
            time.sleep(0.02)
        wall = time.monotonic() - t0
        counters1 = lo_counters()
        cpu1 = sum(cpu_seconds(p.pid) for p in procs)

        for i in range(args.clients):
            if not swarm.holds_release(f"client{i}"):
                raise RuntimeError(f"client{i} holds a different file")

        # Which peers each client was offered (the server lists the holders it knows).
        with open(server_log) as f:
            offers = re.findall(r"offer of application 2\.0 with (\d+) peer", f.read())

        rx_bytes = counters1[0] - counters0[0]
        packets = counters1[1] - counters0[1]
        payload = rx_bytes - packets * UDP_IP_LO
        delivered = args.size * args.clients
        mib = delivered / (1024 * 1024)
        pieces = (args.size + PIECE - 1) // PIECE

        # The bound: every client downloads from the peers listed at its login. With one seeder
        # and the clients starting together, the seeder is the only holder any of them is
        # offered, so each has one session with it. Acknowledging every half window, a session
        # is never held back by the window; the seeder's upload pace, shared round-robin by its
        # sessions, is the only limit: each client gets a tenth of it.
        seeder_cap = UPLOAD_RATE_KIB * 1024 / PIECE_DATAGRAM  # pieces per second, all sessions
        per_session = seeder_cap       # what one session could take alone
        per_client = seeder_cap / args.clients
        transfer_bound = pieces / per_client
        bound = FIRST_PROBE + transfer_bound

        print(f"distribution of {args.size} bytes ({pieces} pieces) from 1 seeder to "
              f"{args.clients} clients on loopback")
        print(f"  wall time until every client installed it: {wall:.1f} s "
              f"(first {min(done.values()):.1f} s, last {max(done.values()):.1f} s)")
        print(f"  peers offered per client: {', '.join(offers)}")
        start_times = [receiving.get(i, done[i]) for i in done]
        transfer_times = [done[i] - receiving.get(i, done[i]) for i in done]
        mean_start = sum(start_times) / len(start_times)
        mean_transfer = sum(transfer_times) / len(transfer_times)
        print(f"  per client: {mean_start:.1f} s from start to the first piece (probe, login, "
              f"offer, hello and range on ticks), {mean_transfer:.1f} s receiving = "
              f"{pieces / mean_transfer:.1f} pieces/s")
        print(f"  loopback traffic{'' if private else ' (shared loopback: includes other traffic)'}: "
              f"{rx_bytes} bytes in {packets} datagrams; UDP payload about {payload} bytes")
        print(f"  overhead: {rx_bytes / delivered:.3f} x (loopback bytes / delivered bytes), "
              f"{payload / delivered:.3f} x payload")
        print(f"  CPU: {cpu1 - cpu0:.2f} s over all engines and the server, "
              f"{(cpu1 - cpu0) / mib:.3f} CPU s per MiB delivered")
        print(f"  protocol bound: {per_session:.0f} pieces/s per session alone, uploader cap "
              f"{seeder_cap:.0f} pieces/s ({UPLOAD_RATE_KIB} KiB/s pace) shared by "
              f"{args.clients} sessions")
        print(f"  bound on wall time: {FIRST_PROBE} s to the first probe + {transfer_bound:.1f} s "
              f"transfer = {bound:.1f} s; measured / bound = {wall / bound:.2f}")
        print(f"  receiving rate against the bound: {pieces / mean_transfer:.1f} / "
              f"{per_client:.1f} pieces/s = {pieces / mean_transfer / per_client:.2f}")
    finally:
        if swarm is not None:
            swarm.stop()
        if args.keep:
            print(f"  run folder kept: {root}")
        else:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
