#!/usr/bin/env python3
"""Update engines behind NAT routers, in network namespaces made by this test.

Topology (every namespace is named after this process, so parallel runs never meet):

    wan      a bridge joining every wan-side veth (198.51.100.0/24)
    srv      198.51.100.1: three nexlo-server instances (one per scenario), and a passive
             capture of the server's traffic that decodes the logins and probe replies
    routers  a wan-side veth (198.51.100.x) and a lan-side veth (10.201.n.1/24), forwarding,
             unsolicited wan datagrams dropped, nftables masquerade on the wan side:
               cone       plain masquerade (the source port is kept: one mapping for every
                          destination)
               symmetric  the two probe ports of the server map to disjoint port ranges, and
                          everything else to a random port per connection
               lossy      cone, and the forward chain drops 5 % of the datagrams each way
    hosts    one engine behind each router (10.201.n.2), or on the wan side

Scenarios (run at the same time, each with its own server, so holders never mix):

    A  seeder behind cone router a2, empty engine behind cone router a1: the two meet only
       through the server's introduction and the address-opening packets
    B  seeder on the wan side, empty engine behind the symmetric router
    C  seeder behind cone router c2, empty engine behind the lossy router c1
    E  seeder behind a second symmetric router e2, empty engine behind e1 (cone with the engine's
       port forwarded, so any sender reaches it): the client greets the address the server saw,
       which the symmetric router never opens, and reaches the seeder only at the address of the
       seeder's "F" packet
    D  two holders: one behind cone router dx (its pieces paced to 40 a second) and one on the
       wan side (uploading at 128 KiB/s, so that the download still runs once dx lets the
       client's hellos in: only after the holder's own opening packet, 3 s after the server's
       introduction); the empty engine behind cone router dc fetches from each, and the paced
       seeder is killed once it has delivered a few pieces

Checks: the NAT type of each login agrees with the two mappings the server reported and is 1
behind the cone routers and 2 behind the symmetric one; every empty engine prints 200 and then 201
and ends with files equal to the seeder's; in A the opening packets crossed both routers; in C the
loss rule really dropped incoming datagrams; in D the dead seeder delivered only part of its range
and the other seeder the rest of the file; in E hellos reached the seeder.

Exit codes: 0 passed, 1 failed, 77 skipped (not root, or no ip netns / nftables).
"""

import ctypes
import json
import os
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

SKIP = 77
PID = os.getpid()
PREFIX = "znx"  # namespace names: znx<pid>-<name>
SERVER_IP = "198.51.100.1"
APP_NAME = "Zelvo"
APP_VERSION = "3.1.0.7"
INI_VERSION = "42"
LOCAL_PORT = 7710
WAIT_SERVING = 60.0  # a seeder logs in and serves
# An empty engine installs both files. Through the loss a transfer may fail as a whole and the
# engine logs in again 40 s later, so this leaves room for two such rounds.
WAIT_DOWNLOAD = 190.0


def log(text):
    print(text, flush=True)


def skip(reason):
    log("SKIPPED: " + reason)
    sys.exit(SKIP)


class Failure(Exception):
    pass


def run(argv, check=True, quiet=False):
    result = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            timeout=30)
    if check and result.returncode != 0:
        raise Failure("command failed (%d): %s\n%s%s" % (result.returncode, " ".join(argv),
                                                          result.stdout, result.stderr))
    return result


def ns_name(short):
    return "%s%d-%s" % (PREFIX, PID, short)


def in_ns(short, argv):
    return ["ip", "netns", "exec", ns_name(short)] + argv


_libc = ctypes.CDLL(None, use_errno=True)


def _die_with_parent():
    # PR_SET_PDEATHSIG: a child left behind by a killed test ends with it.
    _libc.prctl(1, signal.SIGKILL, 0, 0, 0)
    os.setsid()


# ---------------------------------------------------------------------------------------------
# Namespaces and their clean-up

class Lab:
    def __init__(self):
        self.namespaces = []
        self.processes = []

    def add_ns(self, short):
        run(["ip", "netns", "add", ns_name(short)])
        self.namespaces.append(short)
        run(in_ns(short, ["ip", "link", "set", "lo", "up"]))

    def start(self, short, argv, out_path, cwd, env=None):
        out = open(out_path, "wb")
        process = subprocess.Popen(in_ns(short, argv), stdout=out, stderr=subprocess.STDOUT,
                                   stdin=subprocess.DEVNULL, cwd=cwd, env=env,
                                   preexec_fn=_die_with_parent)
        out.close()
        self.processes.append(process)
        return process

    def cleanup(self):
        for process in self.processes:
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        deadline = time.monotonic() + 5
        for process in self.processes:
            try:
                process.wait(timeout=max(0.1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(process.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                process.wait(timeout=5)
        for short in reversed(self.namespaces):
            subprocess.run(["ip", "netns", "delete", ns_name(short)],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        self.namespaces = []


def remove_stale_namespaces():
    """Namespaces of an earlier run of this test whose process no longer exists."""
    listing = run(["ip", "netns", "list"], check=False).stdout
    for line in listing.splitlines():
        m = re.match(r"(%s(\d+)-\S+)" % PREFIX, line.strip())
        if m and int(m.group(2)) != PID and not os.path.exists("/proc/%s" % m.group(2)):
            subprocess.run(["ip", "netns", "delete", m.group(1)], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=30)


def veth(lab, ns_a, name_a, ns_b, name_b):
    run(["ip", "-n", ns_name(ns_a), "link", "add", name_a, "type", "veth", "peer", "name",
         name_b, "netns", ns_name(ns_b)])


def address(short, dev, cidr):
    run(in_ns(short, ["ip", "addr", "add", cidr, "dev", dev]))
    run(in_ns(short, ["ip", "link", "set", dev, "up"]))


def attach_to_wan(lab, short, wan_ip):
    port = "p-" + short
    veth(lab, "wan", port, short, "wan0")
    run(in_ns("wan", ["ip", "link", "set", port, "master", "br0", "up"]))
    address(short, "wan0", wan_ip + "/24")


def nft(short, ruleset):
    result = subprocess.run(in_ns(short, ["nft", "-f", "-"]), input=ruleset, text=True,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
    if result.returncode != 0:
        raise Failure("nft in %s refused the rules:\n%s\n%s" % (short, ruleset, result.stderr))


# Like a home router's firewall: a datagram from the wan side that belongs to no mapping is
# dropped before its connection-tracking entry is committed. (An entry committed for it would
# hold the port pair, so the lan host's own later datagram to that sender would be given another
# source port, and the mapping would no longer be the same for every destination.)
GUARD = """
table ip guard {
  chain unsolicited { type filter hook input priority filter; policy accept;
    iifname "wan0" ct state new drop
  }
}
"""

NAT_CONE = """
table ip nat {
  chain post { type nat hook postrouting priority srcnat; policy accept;
    oifname "wan0" masquerade
  }
}
"""

# The two probe ports of the server see two different mappings; every other destination gets a
# random port of its own.
NAT_SYMMETRIC = """
table ip nat {
  chain post { type nat hook postrouting priority srcnat; policy accept;
    oifname "wan0" ip daddr %(server)s udp dport %(probe1)d masquerade to :20000-20999
    oifname "wan0" ip daddr %(server)s udp dport %(probe2)d masquerade to :30000-30999
    oifname "wan0" masquerade fully-random
  }
}
"""

# Address-opening packets forwarded to the lan host: "F" (70) and its echo "G" (71), both of
# kind 255 with a 100-byte block (UDP length 8 + 4 + 100).
WATCH_OPENING = """
table ip watch {
  counter f_in {}
  counter g_in {}
  chain seen { type filter hook forward priority filter - 10; policy accept;
    iifname "wan0" udp length 112 @th,64,8 70 @th,72,8 255 counter name "f_in"
    iifname "wan0" udp length 112 @th,64,8 71 @th,72,8 255 counter name "g_in"
  }
}
"""

# A port forward of the engine's port: any sender on the wan side reaches the lan host (filtering
# independent of the sender), on top of the cone's mapping.
FULL_CONE = """
table ip fullcone {
  chain pre { type nat hook prerouting priority dstnat; policy accept;
    iifname "wan0" udp dport %(port)d dnat to %(host)s:%(port)d
  }
}
"""

# Hellos (command 0, kind 0) forwarded to the lan host: UDP length 8 + 4 + the 91-byte block, and
# 8 more when the sender appends the swarm trailer.
WATCH_HELLO = """
table ip hello {
  counter hello_in {}
  chain seen { type filter hook forward priority filter - 20; policy accept;
    iifname "wan0" udp length { 103, 111 } @th,64,16 0x0000 counter name "hello_in"
  }
}
"""

LOSS = """
table ip loss {
  counter lost_out {}
  counter lost_in {}
  chain lossy { type filter hook forward priority filter; policy accept;
    iifname "lan0" numgen random mod 100 < 5 counter name "lost_out" drop
    iifname "wan0" numgen random mod 100 < 5 counter name "lost_in" drop
  }
}
"""


def counter(short, table, name):
    text = run(in_ns(short, ["nft", "list", "counter", "ip", table, name])).stdout
    m = re.search(r"packets (\d+)", text)
    if not m:
        raise Failure("no counter %s in %s: %s" % (name, short, text))
    return int(m.group(1))


def add_router(lab, short, wan_ip, lan_prefix, host, kind, ports):
    """A router namespace with one host behind it; returns the host's lan address."""
    lab.add_ns(short)
    lab.add_ns(host)
    attach_to_wan(lab, short, wan_ip)
    veth(lab, short, "lan0", host, "eth0")
    address(short, "lan0", lan_prefix + ".1/24")
    address(host, "eth0", lan_prefix + ".2/24")
    # Only the test's own wan subnet is reachable from the host, through its router.
    run(in_ns(host, ["ip", "route", "add", "198.51.100.0/24", "via", lan_prefix + ".1"]))
    run(in_ns(short, ["sh", "-c", "echo 1 > /proc/sys/net/ipv4/ip_forward"]))
    nft(short, GUARD)
    if kind == "symmetric":
        nft(short, NAT_SYMMETRIC % {"server": SERVER_IP, "probe1": ports[1], "probe2": ports[2]})
    else:
        nft(short, NAT_CONE)
    if kind == "lossy":
        nft(short, LOSS)
    if kind == "fullcone":
        nft(short, FULL_CONE % {"host": lan_prefix + ".2", "port": LOCAL_PORT})
    nft(short, WATCH_OPENING)
    return lan_prefix + ".2"


# ---------------------------------------------------------------------------------------------
# Passive capture in the server's namespace: logins (type 128, NAT type in the last byte) and
# probe replies (type 81: the mapping the server saw, from which probe port).

def sniff(interface, out_path, main_ports, probe_ports, lifetime):
    # Every protocol (ETH_P_ALL): only such sockets also see the server's own outgoing replies.
    sock = socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM, socket.htons(3))
    sock.bind((interface, 3))  # the address takes the protocol in host order
    deadline = time.monotonic() + lifetime
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    with open(out_path, "a") as out:
        out.write(json.dumps({"kind": "ready"}) + "\n")
        out.flush()
        while not stop and time.monotonic() < deadline:
            ready, _, _ = select.select([sock], [], [], 0.5)
            if not ready:
                continue
            packet, link = sock.recvfrom(65535)
            if link[1] != 0x0800 or len(packet) < 28 or packet[0] >> 4 != 4 or packet[9] != 17:
                continue
            ihl = (packet[0] & 15) * 4
            src = socket.inet_ntoa(packet[12:16])
            dst = socket.inet_ntoa(packet[16:20])
            sport, dport, ulen = struct.unpack("!HHH", packet[ihl:ihl + 6])
            payload = packet[ihl + 8:ihl + ulen]
            if len(payload) < 5 or struct.unpack("!I", payload[1:5])[0] != len(payload):
                continue
            record = None
            if dport in main_ports and payload[0] == 128 and len(payload) >= 75:
                record = {"kind": "login", "from": "%s:%d" % (src, sport), "server": dport,
                          "nat": payload[-1]}
            elif dport in main_ports and payload[0] == 132 and len(payload) == 34:
                record = {"kind": "status", "from": "%s:%d" % (src, sport), "server": dport,
                          "nat": payload[33]}
            elif sport in probe_ports and payload[0] == 81 and len(payload) == 15:
                mapped = "%s:%d" % (socket.inet_ntoa(payload[9:13]),
                                    struct.unpack("!H", payload[13:15])[0])
                record = {"kind": "probe-reply", "to": "%s:%d" % (dst, dport),
                          "probe": sport, "mapped": mapped}
            if record:
                out.write(json.dumps(record) + "\n")
                out.flush()
    return 0


def read_records(path):
    records = []
    try:
        with open(path) as f:
            for line in f:
                if line.endswith("\n"):
                    records.append(json.loads(line))
    except FileNotFoundError:
        pass
    return records


# ---------------------------------------------------------------------------------------------
# Waiting (bounded; never a fixed sleep that a result depends on)

def text_of(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")
    except FileNotFoundError:
        return ""


def wait_until(predicate, timeout, what, processes=()):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        for process, name in processes:
            if process.poll() is not None and not predicate():
                raise Failure("%s ended (exit %s) while waiting for %s"
                              % (name, process.returncode, what))
        time.sleep(0.2)
    raise Failure("timed out after %.0f s waiting for %s" % (timeout, what))


def notification_lines(path, code):
    return [line for line in text_of(path).splitlines()
            if re.match(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} %d " % code, line)]


# ---------------------------------------------------------------------------------------------
# The scenarios

class Scenario:
    def __init__(self, name, ports):
        self.name = name
        self.ports = ports  # main, probe 1, probe 2
        self.errors = []

    def check(self, condition, text):
        if not condition:
            self.errors.append("%s: %s" % (self.name, text))
        return condition


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == "--sniff":
        return sniff(sys.argv[2], sys.argv[3], {int(p) for p in sys.argv[4].split(",")},
                     {int(p) for p in sys.argv[5].split(",")}, float(sys.argv[6]))

    if os.geteuid() != 0:
        skip("network namespaces and nftables need root")
    for tool in ("ip", "nft"):
        if shutil.which(tool) is None:
            skip("'%s' is not installed (apt-get install -y iproute2 nftables)" % tool)
    stage = os.environ.get("ZELVO_STAGE_DIR", "")
    server_bin = os.path.join(stage, "nexlo-server")
    nexlo_bin = os.path.join(stage, "nexlo")
    for program in (server_bin, nexlo_bin):
        if not os.access(program, os.X_OK):
            log("FAILED: %s is not built (ZELVO_STAGE_DIR=%r)" % (program, stage))
            return 1

    remove_stale_namespaces()
    probe = subprocess.run(["ip", "netns", "add", ns_name("probe")], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True, timeout=30)
    if probe.returncode != 0:
        skip("ip netns is unavailable here: " + probe.stderr.strip())
    nft_ok = subprocess.run(in_ns("probe", ["nft", "add", "table", "ip", "t"]),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=30)
    subprocess.run(["ip", "netns", "delete", ns_name("probe")], timeout=30)
    if nft_ok.returncode != 0:
        skip("nftables is unavailable in a namespace: " + nft_ok.stderr.strip())

    work = tempfile.mkdtemp(prefix="nexlo-netns-")
    lab = Lab()
    interrupted = []

    def on_signal(signum, _frame):
        interrupted.append(signum)
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    ok = False
    try:
        ok = scenarios(lab, work, server_bin, nexlo_bin)
    except Failure as failure:
        log("FAILED: %s" % failure)
    except KeyboardInterrupt:
        log("FAILED: interrupted by signal %s" % interrupted)
    finally:
        lab.cleanup()
        remaining = [n for n in run(["ip", "netns", "list"], check=False).stdout.split()
                     if n.startswith("%s%d-" % (PREFIX, PID))]
        if remaining:
            log("FAILED: namespaces left behind: %s" % remaining)
            ok = False
        if ok:
            shutil.rmtree(work, ignore_errors=True)
        else:
            log("outputs kept in " + work)
    log("PASSED" if ok else "FAILED")
    return 0 if ok else 1


def write_release(folder, app_size):
    """A catalogue of one release with contents chosen anew for each run."""
    os.makedirs(os.path.join(folder, APP_NAME))
    app_bytes = os.urandom(app_size)
    ini_bytes = ("[urls]\nindex=http://198.51.100.80/%s\n" % os.urandom(8).hex()).encode()
    with open(os.path.join(folder, APP_NAME, "setup.bin"), "wb") as f:
        f.write(app_bytes)
    with open(os.path.join(folder, APP_NAME, "configureUrl.ini"), "wb") as f:
        f.write(ini_bytes)
    with open(os.path.join(folder, APP_NAME, "release.ini"), "w") as f:
        f.write("app = setup.bin\napp-version = %s\nini = configureUrl.ini\nini-version = %s\n"
                % (APP_VERSION, INI_VERSION))
    return folder, app_bytes, ini_bytes


# Piece data ("4" = 52, kind 0, 512 bytes: UDP length 8 + 4 + 520) forwarded to the lan host,
# counted per sending seeder.
WATCH_PIECES = """
table ip pieces {
  counter from_dying {}
  counter from_other {}
  chain seen { type filter hook forward priority filter - 20; policy accept;
    iifname "wan0" ip saddr %(dying)s udp length 532 @th,64,16 0x3400 counter name "from_dying"
    iifname "wan0" ip saddr %(other)s udp length 532 @th,64,16 0x3400 counter name "from_other"
  }
}
"""

# The seeder that is going to die sends slowly (pieces above 40 a second are dropped), so that it
# is still inside its range when it is killed.
SLOW_PIECES = """
table ip slow {
  chain pace { type filter hook forward priority filter; policy accept;
    iifname "lan0" udp length 532 limit rate over 40/second drop
  }
}
"""

# The other holder of D sends at a quarter of the default pace: alone it would deliver the file in
# about 2 s, before the holder behind dx is reachable at all.
SEEDER_OPTIONS = {"dw": ("--upload-rate", "128")}

DYING_PIECES_BEFORE_KILL = 32
PIECES_PER_CHUNK = 64


def scenarios(lab, work, server_bin, nexlo_bin):
    a = Scenario("A cone to cone", (7700, 7701, 7702))
    b = Scenario("B symmetric to wan", (7800, 7801, 7802))
    c = Scenario("C lossy cone", (7900, 7901, 7902))
    d = Scenario("D seeder dies", (8000, 8001, 8002))
    es = Scenario("E symmetric seeder, full-cone client", (8100, 8101, 8102))
    every = (a, b, c, d, es)
    small = write_release(os.path.join(work, "catalogue"),
                          150000 + int.from_bytes(os.urandom(2), "little") % 20000)
    for s in (a, b, c, es):
        s.catalogue, s.app_bytes, s.ini_bytes = small
    # Large enough that each of two holders has a range of 16 chunks (1024 pieces).
    d.catalogue, d.app_bytes, d.ini_bytes = write_release(os.path.join(work, "catalogue-d"),
                                                          32 * 32768)
    d_range_pieces = 16 * PIECES_PER_CHUNK

    # Topology.
    lab.add_ns("wan")
    run(in_ns("wan", ["ip", "link", "add", "br0", "type", "bridge"]))
    run(in_ns("wan", ["ip", "link", "set", "br0", "up"]))
    lab.add_ns("srv")
    attach_to_wan(lab, "srv", SERVER_IP)
    hosts = {}  # host namespace -> (local address, address the server sees, router or None)

    def behind(router, wan_ip, lan_prefix, host, kind, s):
        hosts[host] = (add_router(lab, router, wan_ip, lan_prefix, host, kind, s.ports), wan_ip,
                       router)

    def on_wan(host, wan_ip):
        lab.add_ns(host)
        attach_to_wan(lab, host, wan_ip)
        hosts[host] = (wan_ip, wan_ip, None)

    behind("a1", "198.51.100.11", "10.201.1", "a1h", "cone", a)
    behind("a2", "198.51.100.12", "10.201.2", "a2h", "cone", a)
    behind("b", "198.51.100.13", "10.201.3", "bh", "symmetric", b)
    on_wan("w", "198.51.100.20")
    behind("c1", "198.51.100.14", "10.201.4", "c1h", "lossy", c)
    behind("c2", "198.51.100.15", "10.201.5", "c2h", "cone", c)
    behind("dx", "198.51.100.16", "10.201.6", "dxh", "cone", d)
    behind("dc", "198.51.100.17", "10.201.7", "dch", "cone", d)
    on_wan("dw", "198.51.100.21")
    behind("e1", "198.51.100.18", "10.201.8", "e1h", "fullcone", es)
    behind("e2", "198.51.100.19", "10.201.9", "e2h", "symmetric", es)
    nft("e2", WATCH_HELLO)
    nft("dx", SLOW_PIECES)
    nft("dc", WATCH_PIECES % {"dying": "198.51.100.16", "other": "198.51.100.21"})
    expected_nat = {"a1h": 1, "a2h": 1, "bh": 2, "w": 1, "c1h": 1, "c2h": 1, "dxh": 1,
                    "dch": 1, "dw": 1, "e1h": 1, "e2h": 2}
    # Scenario: (seeders, empty engine).
    plan = {a: (["a2h"], "a1h"), b: (["w"], "bh"), c: (["c2h"], "c1h"),
            d: (["dxh", "dw"], "dch"), es: (["e2h"], "e1h")}

    # Capture first, then the servers.
    capture = os.path.join(work, "capture.jsonl")
    mains = ",".join(str(s.ports[0]) for s in every)
    probes = ",".join("%d,%d" % s.ports[1:] for s in every)
    sniffer = lab.start("srv", [sys.executable, os.path.abspath(__file__), "--sniff", "wan0",
                                capture, mains, probes, "280"],
                        os.path.join(work, "sniffer.out"), work)
    wait_until(lambda: read_records(capture), 20, "the capture to start",
               [(sniffer, "the capture")])
    servers = {}
    for s in every:
        s.server_log = os.path.join(work, "server-%d.log" % s.ports[0])
        argv = [server_bin, "--catalogue", s.catalogue, "--address", SERVER_IP, "--port",
                str(s.ports[0]), "--probe-port1", str(s.ports[1]), "--probe-port2",
                str(s.ports[2]), "--log"]
        if s is d:
            # The dead seeder is forgotten soon, so the next offer no longer lists it.
            argv += ["--peer-timeout", "15"]
        servers[s] = lab.start("srv", argv, s.server_log, work)
    for s in every:
        wait_until(lambda s=s: "listening on" in text_of(s.server_log), 20,
                   "server %d to listen" % s.ports[0], [(servers[s], "the server")])

    def engine(s, host, role, until=None, extra=()):
        local, _, _ = hosts[host]
        folder = os.path.join(work, "%s-%s" % (host, role))
        os.makedirs(os.path.join(folder, "home"), exist_ok=True)
        data = os.path.join(folder, "data")
        env = dict(os.environ, ZELVO_ROAMING_APPDATA=os.path.join(folder, "home"),
                   HOME=os.path.join(folder, "home"), NEXLO_DEBUG="stderr")
        argv = [nexlo_bin, "run", "--data", data, "--server", SERVER_IP,
                "--server-port", str(s.ports[0]), "--stun1", str(s.ports[1]),
                "--stun2", str(s.ports[2]), "--local-address", local,
                "--local-port", str(LOCAL_PORT), "--support-time", "600", "--alive", "5",
                "--app-name", APP_NAME]
        if until:
            argv += ["--until", str(until)]
        argv += list(extra)
        out = os.path.join(folder, "engine.out")
        process = lab.start(host, argv, out, folder, env)
        return {"process": process, "out": out, "data": data, "host": host, "role": role}

    def seed(s, host):
        data = os.path.join(work, "%s-seeder" % host, "data")
        os.makedirs(os.path.dirname(data), exist_ok=True)  # nexlo makes only the last level
        run([nexlo_bin, "seed", "--data", data, "--app",
             os.path.join(s.catalogue, APP_NAME, "setup.bin"), "--app-version", APP_VERSION,
             "--ini", os.path.join(s.catalogue, APP_NAME, "configureUrl.ini"),
             "--ini-version", INI_VERSION])

    # Seeders first: each must be serving before its downloader logs in.
    seeders = {}
    for s, (seeder_hosts, _) in plan.items():
        for host in seeder_hosts:
            seed(s, host)
            seeders[host] = engine(s, host, "seeder", extra=SEEDER_OPTIONS.get(host, ()))
    for host, e in seeders.items():
        wait_until(lambda e=e: notification_lines(e["out"], 107), WAIT_SERVING,
                   "the seeder %s to serve (107)" % host, [(e["process"], "the seeder")])
    downloaders = {}
    for s, (_, client_host) in plan.items():
        downloaders[s] = engine(s, client_host, "client", until=201)
    deadline = time.monotonic() + WAIT_DOWNLOAD

    # D: once the slow seeder has delivered some pieces of its range, it dies.
    failed_waits = []
    dying = seeders["dxh"]
    try:
        wait_until(lambda: counter("dc", "pieces", "from_dying") >= DYING_PIECES_BEFORE_KILL,
                   60, "D: pieces from the seeder behind dx",
                   [(dying["process"], "the seeder behind dx"),
                    (downloaders[d]["process"], "the empty engine of D")])
        os.killpg(dying["process"].pid, signal.SIGKILL)
        dying["process"].wait(timeout=10)
    except Failure as failure:
        failed_waits.append(str(failure))

    for s, e in downloaders.items():
        try:
            wait_until(lambda e=e: e["process"].poll() is not None,
                       max(1.0, deadline - time.monotonic()),
                       "%s: the empty engine to install both files and end at 201" % s.name)
        except Failure as failure:
            failed_waits.append(str(failure))

    # (1) NAT types: each login agrees with the mappings of its probes, and the router kind.
    records = read_records(capture)
    for s, (seeder_hosts, client_host) in plan.items():
        for host in seeder_hosts + [client_host]:
            public_ip = hosts[host][1]
            logins = [r for r in records if r["kind"] == "login" and r["server"] == s.ports[0]
                      and r["from"].startswith(public_ip + ":")]
            if not s.check(logins, "no login from %s (%s) was captured" % (host, public_ip)):
                continue
            replies = [r for r in records if r["kind"] == "probe-reply"
                       and r["to"].startswith(public_ip + ":") and r["probe"] in s.ports[1:]]
            first = [r["mapped"] for r in replies if r["probe"] == s.ports[1]]
            second = [r["mapped"] for r in replies if r["probe"] == s.ports[2]]
            if s.check(first and second, "no probe replies to %s were captured" % host):
                mapped_type = 1 if first[-1] == second[-1] else 2
                s.check(mapped_type == expected_nat[host],
                        "the router of %s mapped the probes to %s and %s (type %d expected)"
                        % (host, first[-1], second[-1], expected_nat[host]))
                for login in logins:
                    s.check(login["nat"] == mapped_type,
                            "%s logged in with NAT type %d although the server saw the "
                            "mappings %s and %s (type %d)"
                            % (host, login["nat"], first[-1], second[-1], mapped_type))
            for login in logins:
                s.check(login["nat"] == expected_nat[host],
                        "%s (router %s) logged in with NAT type %d, not %d"
                        % (host, hosts[host][2] or "none", login["nat"], expected_nat[host]))
    seen_types = {r["nat"] for r in records if r["kind"] == "login"}
    a.check({1, 2} <= seen_types, "NAT types seen in logins: %s (both 1 and 2 expected)"
            % sorted(seen_types))

    # (2) and (3): 200 then 201, and files equal to the release the seeders hold.
    for s, e in downloaders.items():
        seeder_hosts = plan[s][0]
        installed_app = notification_lines(e["out"], 200)
        installed_ini = notification_lines(e["out"], 201)
        if s.check(installed_app and installed_ini,
                   "notifications 200 and 201 expected (200: %d, 201: %d)"
                   % (len(installed_app), len(installed_ini))):
            lines = text_of(e["out"]).splitlines()
            s.check(lines.index(installed_app[0]) < lines.index(installed_ini[0]),
                    "201 came before 200")
        s.check(e["process"].poll() == 0, "the empty engine ended with %s"
                % e["process"].poll())
        for name, original in (("App." + APP_VERSION, s.app_bytes),
                               ("Ini." + INI_VERSION, s.ini_bytes)):
            mine = os.path.join(e["data"], name)
            theirs = os.path.join(seeders[seeder_hosts[-1]]["data"], name)
            got = open(mine, "rb").read() if os.path.exists(mine) else None
            s.check(got is not None, "%s is missing" % mine)
            if got is not None:
                s.check(got == open(theirs, "rb").read() and got == original,
                        "%s differs from the seeder's file (%d bytes, %d expected)"
                        % (mine, len(got), len(original)))
        # The server offered the seeders (the only holders) at the addresses it saw.
        offers = [line for line in text_of(s.server_log).splitlines()
                  if "offer of application %s with %d peer(s)" % (APP_VERSION,
                                                                  len(seeder_hosts)) in line]
        s.check(any(all(" %s:" % hosts[h][1] in line for h in seeder_hosts) for line in offers),
                "the server never offered the application with the seeders %s as the peers"
                % seeder_hosts)

    # Address opening in A: the seeder's "F" reached the client through both NATs, and the
    # client's "G" echo came back to the seeder.
    a.check(counter("a1", "watch", "f_in") > 0,
            "no address-opening packet F reached the client behind a1")
    a.check(counter("a2", "watch", "g_in") > 0,
            "no echo G of an address-opening packet reached the seeder behind a2")
    # The loss in C was real.
    lost_out = counter("c1", "loss", "lost_out")
    lost_in = counter("c1", "loss", "lost_in")
    # Hundreds of pieces come in, so some of them were dropped; the fewer outgoing datagrams
    # (requests, acknowledgements) may by chance all have passed, so that count is only shown.
    c.check(lost_in > 0, "the loss rule dropped no incoming datagram")
    log("c1 dropped %d outgoing and %d incoming datagrams" % (lost_out, lost_in))
    # D: the dead seeder delivered only part of its range, so the rest of the file came from the
    # other seeder, which took the range over.
    from_dying = counter("dc", "pieces", "from_dying")
    from_other = counter("dc", "pieces", "from_other")
    log("D: %d pieces from the seeder that died, %d from the other" % (from_dying, from_other))
    d.check(from_dying < d_range_pieces,
            "the seeder behind dx delivered %d pieces, its whole range, before it died"
            % from_dying)
    d.check(from_other >= len(d.app_bytes) // 512 - from_dying,
            "the other seeder delivered only %d pieces" % from_other)

    # E: the seeder's mapping towards the client is not the one the server saw, so the client's
    # hellos reach it only after the seeder's "F" re-addressed the client's session.
    es.check(counter("e2", "hello", "hello_in") > 0,
            "no hello reached the seeder behind the symmetric router e2")

    errors = failed_waits + [err for s in every for err in s.errors]
    if errors:
        for err in errors:
            log("FAILED: " + err)
        for s in every:
            log("---- server log %d ----\n%s" % (s.ports[0], text_of(s.server_log)[-6000:]))
        for e in list(seeders.values()) + list(downloaders.values()):
            log("---- %s %s ----\n%s" % (e["host"], e["role"], text_of(e["out"])[-6000:]))
        log("---- capture ----\n%s" % text_of(capture)[-6000:])
        return False
    for s in every:
        log("%s: passed" % s.name)
    return True


if __name__ == "__main__":
    sys.exit(main())
