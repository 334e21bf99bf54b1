#!/usr/bin/env python3
"""Whole-process transfer run: one seeder and one client (each its own `nexlo` process on the
staged libNexlo.so) move one application file on loopback, at the default pace and at a higher
one.

Reports the client's receiving rate against the pacing rate, and the CPU seconds per MiB of the
sending and the receiving engine against plain UDP of the same number of datagrams of the same
size at the same rate (bench_plain_udp: one sendto and one recvfrom per datagram), measured in
the same run.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "distribution"))
from run_distribution import Swarm, cpu_seconds, wait_for  # noqa: E402

PIECE = 512
PIECE_DATAGRAM = 524  # what the pace counts for one piece


def free_udp_port():
    import socket
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def engine_run(stage, size, rate_kib, root):
    """Seeder and client; returns (pieces, seconds receiving, seeder CPU s, client CPU s)."""
    swarm = None
    try:
        swarm = Swarm(stage, root, size, ["--upload-rate", str(rate_kib)])
        seeder, seeder_log = swarm.engine("seeder")
        wait_for(seeder_log, r" 107 ", 60, seeder)
        client, client_log = swarm.engine("client")
        wait_for(client_log, "进入接收数据状态", 120, client)
        t0 = time.monotonic()
        cpu0 = (cpu_seconds(seeder.pid), cpu_seconds(client.pid))
        wait_for(client_log, r" 200 ", 3600, client)
        seconds = time.monotonic() - t0
        cpu1 = (cpu_seconds(seeder.pid), cpu_seconds(client.pid))
        if not swarm.holds_release("client"):
            raise RuntimeError("the client holds a different file")
        pieces = (size + PIECE - 1) // PIECE
        return pieces, seconds, cpu1[0] - cpu0[0], cpu1[1] - cpu0[1]
    finally:
        if swarm is not None:
            swarm.stop()


def plain_run(plain, count, rate_kib):
    port = free_udp_port()
    receiver = subprocess.Popen([plain, "receive", str(port), str(count)], stdout=subprocess.PIPE,
                                text=True)
    receiver.stdout.readline()  # "ready"
    sent = subprocess.run([plain, "send", str(port), str(count), str(PIECE_DATAGRAM),
                           str(rate_kib)], stdout=subprocess.PIPE, text=True, check=True).stdout
    received = receiver.communicate(timeout=600)[0]
    send_cpu = float(sent.split()[-1])
    receive_cpu = float(received.split()[-1])
    return int(received.split()[1]), send_cpu, receive_cpu


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--stage", required=True, help="the staged program folder")
    parser.add_argument("--plain", required=True, help="the bench_plain_udp program")
    parser.add_argument("--size", type=int, default=8 * 1024 * 1024, help="file size in bytes")
    parser.add_argument("--rates", default="512,4096", help="pacing rates in KiB/s")
    parser.add_argument("--keep", action="store_true", help="keep the run's folders")
    args = parser.parse_args()
    stage = os.path.abspath(args.stage)
    mib = args.size / (1024 * 1024)
    for rate in [int(r) for r in args.rates.split(",")]:
        root = tempfile.mkdtemp(prefix="nexlo-transfer-")
        try:
            pieces, seconds, seeder_cpu, client_cpu = engine_run(stage, args.size, rate, root)
        finally:
            if args.keep:
                print(f"  run folder kept: {root}")
            else:
                shutil.rmtree(root, ignore_errors=True)
        received, plain_send, plain_receive = plain_run(os.path.abspath(args.plain), pieces, rate)
        pace = rate * 1024 / PIECE_DATAGRAM  # piece datagrams per second
        achieved = pieces / seconds
        print(f"one session, {args.size} bytes ({pieces} pieces) on loopback, pace {rate} KiB/s "
              f"= {pace:.0f} piece datagrams/s")
        print(f"  receiving: {seconds:.2f} s = {achieved:.0f} pieces/s = "
              f"{achieved * PIECE / 1024:.0f} KiB/s of file data; "
              f"{achieved / pace:.2f} of the pacing rate")
        print(f"  CPU per MiB: sender {seeder_cpu / mib:.4f} s, receiver {client_cpu / mib:.4f} s")
        print(f"  plain UDP, {received} of {pieces} datagrams of {PIECE_DATAGRAM} bytes at the same "
              f"rate: sender {plain_send / mib:.4f} s, receiver {plain_receive / mib:.4f} s per MiB")
        ratio = lambda a, b: f"{a / b:.2f}x" if b > 0 else "n/a (plain took no measurable CPU)"
        print(f"  engine against plain UDP: sender {ratio(seeder_cpu, plain_send)}, "
              f"receiver {ratio(client_cpu, plain_receive)}")


if __name__ == "__main__":
    main()
