#!/usr/bin/env python3
"""Load run of nexlo-server on loopback (not a test; every phase is bounded in packets and time).

With 100,000 registered peers (holders of the current release, from 100,000 loopback addresses):
logins answered per second and answer times for one process with the peers in memory, one with
them in a private redis-server, and four processes sharing one address (SO_REUSEPORT) and that
redis-server; memory per registered peer (the server's resident size, or the store's
used_memory); and a flood of logins from one address and many source ports against the default
limits.

Beside it, in the same run and with the same generator, opentracker (Debian's `opentracker`, a
UDP tracker of the common connect-and-announce protocol, installed by ./run bench) with 100,000
seeders of one torrent: connect + announce pairs answered per second. Both servers' CPU time is
read from /proc, so the lines give CPU per answer and datagrams sent per CPU second, and the
ratios the goals name. Every lost answer counts in the answer times as the second waited for it.
Both servers run as they start by default: nexlo-server with its two sender threads beside the
thread that decides (--send-threads), opentracker with its own configuration.

On loopback the kernel delivers each datagram on the sender's CPU, so both servers pay for their
receivers' side too; the holders' endpoints are closed by the time of the load, so each
introduction also makes the kernel answer with an ICMP error (about a quarter of nexlo-server's
CPU). Holders kept open cost as much (the kernel's lookup among 100,000 bound sockets), or twice
as much when a reader waits on them (a wake-up per introduction).
"""
import argparse
import hashlib
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

SERVER_ADDRESS = "127.0.0.2"
REDIS = shutil.which("redis-server") or "/usr/bin/redis-server"
OPENTRACKER = shutil.which("opentracker") or "/usr/bin/opentracker"
TRACKER_ADDRESS = "127.0.0.3"
# Datagrams the server sends per answered login of the load phase: the offer and one
# introduction to each of the five holders it lists. A tracker answers each of its two requests.
NEXLO_DATAGRAMS_PER_LOGIN = 6
TRACKER_DATAGRAMS_PER_PAIR = 2


def free_udp_ports(count):
    sockets, ports = [], []
    for _ in range(count):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind((SERVER_ADDRESS, 0))
        sockets.append(s)
        ports.append(s.getsockname()[1])
    for s in sockets:
        s.close()
    return ports


def free_tcp_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_for(process, text, seconds=20):
    deadline = time.time() + seconds
    seen = b""
    fd = process.stdout.fileno()
    while time.time() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.2)
        if ready:
            chunk = os.read(fd, 65536)
            if not chunk:
                break
            seen += chunk
            if text.encode() in seen:
                return True
    raise RuntimeError("did not see %r; output so far:\n%s" % (text, seen.decode(errors="replace")))


def cpu_seconds(pids):
    """User and system CPU time of these processes so far."""
    ticks = os.sysconf("SC_CLK_TCK")
    total = 0
    for pid in pids:
        with open("/proc/%d/stat" % pid) as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        total += int(fields[11]) + int(fields[12])
    return total / ticks


def udp_receive_errors():
    """Datagrams the kernel dropped because a socket's buffer was full, over the whole system."""
    with open("/proc/net/snmp") as snmp:
        lines = [line.split() for line in snmp if line.startswith("Udp:")]
    return int(dict(zip(lines[0][1:], lines[1][1:]))["RcvbufErrors"])


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class Run:
    def __init__(self, stage, generator, work):
        self.stage, self.generator, self.work = stage, generator, work
        self.processes = []
        self.catalogue = os.path.join(work, "catalogue")
        folder = os.path.join(self.catalogue, "Zelvo")
        os.makedirs(folder)
        app, ini = b"installer for the load run" * 100, b"[urls]\nindex=http://127.0.0.1/\n"
        for name, data in (("setup.bin", app), ("configureUrl.ini", ini)):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        with open(os.path.join(folder, "release.ini"), "w") as f:
            f.write("app = setup.bin\napp-version = 2.0.0.0\nini = configureUrl.ini\nini-version = 7\n")
        self.release = ["--app", "Zelvo", "--app-version", "2.0.0.0",
                        "--app-digest", hashlib.sha1(app).hexdigest().upper(),
                        "--ini-version", "7", "--ini-digest", hashlib.sha1(ini).hexdigest().upper()]

    def start(self, argv, ready):
        process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.processes.append(process)
        wait_for(process, ready)
        return process

    def stop_all(self):
        for process in self.processes:
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
        for process in self.processes:
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        self.processes = []

    def servers(self, count, extra, ports):
        return [self.start([os.path.join(self.stage, "nexlo-server"), "--catalogue", self.catalogue,
                            "--address", SERVER_ADDRESS, "--port", str(ports[0]),
                            "--probe-port1", str(ports[1]), "--probe-port2", str(ports[2])] + extra,
                           "Zelvo: application")
                for _ in range(count)]

    def generate(self, port, mode, *options, server=SERVER_ADDRESS):
        argv = [self.generator, mode, "--server", server, "--port", str(port)] + \
            self.release + [str(o) for o in options]
        line = subprocess.run(argv, check=True, capture_output=True, text=True, timeout=200).stdout
        print("   ", line.strip())
        return dict(re.findall(r"(\w+)=(\S+)", line))

    def redis(self):
        port = free_tcp_port()
        folder = os.path.join(self.work, "redis-%d" % port)
        os.makedirs(folder)
        process = self.start([REDIS, "--port", str(port), "--bind", "127.0.0.1", "--dir", folder,
                              "--save", "", "--appendonly", "no", "--daemonize", "no",
                              "--logfile", ""], "Ready to accept connections")
        return port, process

    @staticmethod
    def redis_memory(port):
        s = socket.create_connection(("127.0.0.1", port), timeout=5)
        s.sendall(b"INFO memory\r\n")
        data = b""
        while b"used_memory:" not in data or not data.endswith(b"\r\n"):
            data += s.recv(65536)
        s.close()
        return int(re.search(rb"used_memory:(\d+)", data).group(1))


    def opentracker(self, port):
        """opentracker on TRACKER_ADDRESS:port (UDP), the run's torrent whitelisted."""
        # It changes its root to the folder and reads the list from there as "nobody".
        folder = os.path.join(self.work, "opentracker")
        os.makedirs(folder)
        os.chmod(folder, 0o755)
        torrent = hashlib.sha1(b"server_load torrent").hexdigest()
        with open(os.path.join(folder, "whitelist.txt"), "w") as f:
            f.write(torrent + "\n")
        with open(os.path.join(folder, "opentracker.conf"), "w") as f:
            f.write("access.whitelist /whitelist.txt\ntracker.rootdir %s\n" % folder)
        process = subprocess.Popen([OPENTRACKER, "-i", TRACKER_ADDRESS, "-P", str(port),
                                    "-p", str(free_tcp_port()), "-f",
                                    os.path.join(folder, "opentracker.conf")],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   cwd=folder)
        self.processes.append(process)
        # Ready once it answers a connect.
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.settimeout(0.2)
        for _ in range(100):
            s.sendto(bytes.fromhex("0000041727101980") + b"\0\0\0\0" + b"\0\0\0\1",
                     (TRACKER_ADDRESS, port))
            try:
                if len(s.recv(64)) >= 16:
                    break
            except socket.timeout:
                pass
        else:
            raise RuntimeError("opentracker does not answer on %s:%d" % (TRACKER_ADDRESS, port))
        s.close()
        return process


LOAD_LIMITS = ["--max-peers", "1000000", "--max-peers-per-app", "1000000",
               "--max-peers-per-address", "1000000", "--max-peers-per-prefix", "1000000",
               "--max-logins-per-second", "1000000", "--peer-timeout", "3600",
               "--logins-per-address", "1000000", "--logins-per-prefix", "1000000",
               "--checks-per-prefix", "1000000"]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--stage", required=True, help="the staged program folder (nexlo-server)")
    parser.add_argument("--generator", required=True, help="the server_load program")
    parser.add_argument("--peers", type=int, default=100000)
    parser.add_argument("--seconds", type=int, default=5)
    args = parser.parse_args()
    results = []
    with tempfile.TemporaryDirectory(prefix="nexlo-server-load-") as work:
        run = Run(args.stage, args.generator, work)
        try:
            cases = [("1 process, memory", 1, None), ("1 process, Redis", 1, "redis"),
                     ("4 processes, Redis", 4, "redis")]
            for name, count, store in cases:
                print("==>", name)
                ports = free_udp_ports(3)
                extra = list(LOAD_LIMITS)
                redis_port, redis = None, None
                if store:
                    redis_port, redis = run.redis()
                    extra += ["--registry", "redis://127.0.0.1:%d/0" % redis_port, "--reuse-port"]
                servers = run.servers(count, extra, ports)
                before = run.redis_memory(redis_port) if store else resident_kib(servers[0].pid) * 1024
                run.generate(ports[0], "preload", "--peers", args.peers)
                after = run.redis_memory(redis_port) if store else resident_kib(servers[0].pid) * 1024
                pids = [s.pid for s in servers]
                cpu, dropped = cpu_seconds(pids), udp_receive_errors()
                store_cpu = cpu_seconds([redis.pid]) if redis else 0
                load = run.generate(ports[0], "load", "--sockets", 256 * count,
                                    "--seconds", args.seconds)
                load["cpu"] = cpu_seconds(pids) - cpu
                if redis:
                    load["store_cpu"] = cpu_seconds([redis.pid]) - store_cpu
                load["dropped"] = udp_receive_errors() - dropped
                load["answers"] = int(load["answered"])
                load["rate"] = float(load["logins_per_second"])
                load["datagrams"] = load["answers"] * NEXLO_DATAGRAMS_PER_LOGIN
                results.append((name, load, (after - before) / args.peers))
                run.stop_all()
            if os.access(OPENTRACKER, os.X_OK):
                print("==> opentracker, memory")
                port = free_udp_ports(1)[0]
                tracker = run.opentracker(port)
                before = resident_kib(tracker.pid) * 1024
                run.generate(port, "tracker-preload", "--peers", args.peers,
                             server=TRACKER_ADDRESS)
                after = resident_kib(tracker.pid) * 1024
                cpu, dropped = cpu_seconds([tracker.pid]), udp_receive_errors()
                load = run.generate(port, "tracker-load", "--sockets", 256,
                                    "--seconds", args.seconds, server=TRACKER_ADDRESS)
                load["cpu"] = cpu_seconds([tracker.pid]) - cpu
                load["dropped"] = udp_receive_errors() - dropped
                load["answers"] = int(load["answered"])
                load["rate"] = float(load["pairs_per_second"])
                load["datagrams"] = load["answers"] * TRACKER_DATAGRAMS_PER_PAIR
                results.append(("opentracker, memory", load, (after - before) / args.peers))
                run.stop_all()
            else:
                print("==> opentracker is not installed (apt-get install opentracker); "
                      "no anchor in this run")
            print("==> flood: one address, many source ports, default limits")
            ports = free_udp_ports(3)
            run.servers(1, [], ports)
            run.generate(ports[0], "preload", "--peers", 10)
            flood = run.generate(ports[0], "flood", "--logins", 1000, "--rate", 200)
            run.stop_all()
        finally:
            run.stop_all()
    print()
    print("%-22s %12s %8s %8s %7s %8s %10s %12s %6s %9s" % (
        "", "answered/s", "p50 ms", "p99 ms", "lost", "dropped", "CPU us/ans", "datagrams/s",
        "cores", "B/peer"))
    for name, load, per_peer in results:
        per_answer = 1e6 * load["cpu"] / max(1, load["answers"])
        per_cpu = load["datagrams"] / load["cpu"] if load["cpu"] > 0 else float("nan")
        print("%-22s %12.0f %8s %8s %7s %8d %10.1f %12.0f %6.2f %9.0f" % (
            name, load["rate"], load["p50_ms"], load["p99_ms"], load["lost"], load["dropped"],
            per_answer, per_cpu, load["cpu"] / float(load["seconds"]), per_peer))
    print("(answers: logins of nexlo-server, connect + announce pairs of opentracker; "
          "datagrams/s: sent per CPU second of the servers; cores: the servers' CPU seconds per "
          "second of the load, about 1 for each thread kept busy)")
    for name, load, _ in results:
        if "store_cpu" in load:
            # redis-server runs its commands on one thread: near 100 % it is what bounds the rate.
            print("%s: redis-server %.1f us of CPU per answer, busy %.0f %% of the run" % (
                name, 1e6 * load["store_cpu"] / max(1, load["answers"]),
                100 * load["store_cpu"] / float(load["seconds"])))
    by_name = {name: load for name, load, _ in results}
    memory, anchor = by_name.get("1 process, memory"), by_name.get("opentracker, memory")
    if memory and anchor:
        print("logins/s against opentracker's pairs/s: %.2f (goal >= 0.5)" %
              (memory["rate"] / anchor["rate"]))
        if memory["cpu"] > 0 and anchor["cpu"] > 0:
            print("datagrams sent per CPU second against opentracker's: %.2f (goal >= 1)" % (
                (memory["datagrams"] / memory["cpu"]) / (anchor["datagrams"] / anchor["cpu"])))
    one, four = by_name.get("1 process, Redis"), by_name.get("4 processes, Redis")
    if one and four:
        print("Redis: 1 process %.0f logins/s (goal >= 2x the 5,000 of 0768010); 4 processes "
              "%.2fx one (goal >= 3.5)" % (one["rate"], four["rate"] / one["rate"]))
    print("flood of %s logins in %s s from one address: %s admitted, %s busy; a newcomer from "
          "another address got %s with %s peer(s), %s of them from the flood" %
          (flood["logins"], flood["seconds"], flood["admitted"], flood["busy"], flood["newcomer"],
           flood["newcomer_peers"], flood["newcomer_flood_peers"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
