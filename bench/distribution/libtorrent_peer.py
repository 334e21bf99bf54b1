#!/usr/bin/python3
"""One libtorrent peer of the distribution benchmark (Debian's python3-libtorrent, run by the
system's python3): a seeder of --file, or a downloader into --save, on 127.0.0.1:--port over TCP,
no tracker, told of every other peer (--peers port,port,...), every peer in the rate-limited class,
uploads capped at --upload-rate bytes/s, 32 KiB pieces.

Prints "listening", then "done <seconds>" when it holds the whole file (a seeder at once), and at
SIGTERM "uploaded <payload bytes>" before it ends.

  libtorrent_peer.py make --file F --torrent T
  libtorrent_peer.py run --torrent T --save DIR --port P --peers P1,P2 --upload-rate R
"""
import argparse
import signal
import sys
import time

import libtorrent as lt

PIECE = 32 * 1024


def make(args):
    fs = lt.file_storage()
    lt.add_files(fs, args.file)
    t = lt.create_torrent(fs, PIECE)
    lt.set_piece_hashes(t, args.file.rsplit("/", 1)[0])
    with open(args.torrent, "wb") as f:
        f.write(lt.bencode(t.generate()))


def run(args):
    settings = {
        "listen_interfaces": f"127.0.0.1:{args.port}",
        "enable_dht": False, "enable_lsd": False, "enable_upnp": False, "enable_natpmp": False,
        "upload_rate_limit": args.upload_rate,
        "allow_multiple_connections_per_ip": True,
        "enable_outgoing_utp": False, "enable_incoming_utp": False,
        "alert_mask": lt.alert.category_t.status_notification,
    }
    ses = lt.session(settings)
    # Loopback peers are in the local class, which no limit applies to: put every address in the
    # global class, as the engines' caps apply to every peer.
    everyone = lt.ip_filter()
    everyone.add_rule("0.0.0.0", "255.255.255.255", 1 << lt.session.global_peer_class_id)
    ses.set_peer_class_filter(everyone)
    info = lt.torrent_info(args.torrent)
    handle = ses.add_torrent({"ti": info, "save_path": args.save})
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    print("listening", flush=True)
    for port in filter(None, args.peers.split(",")):
        if int(port) != args.port:
            handle.connect_peer(("127.0.0.1", int(port)))
    t0 = time.monotonic()
    done = False
    reconnect = time.monotonic() + 2
    while not stop:
        status = handle.status()
        if not done and status.is_seeding:
            done = True
            print(f"done {time.monotonic() - t0:.2f}", flush=True)
        if time.monotonic() > reconnect:
            # Peers that were not listening yet when told are told again.
            reconnect = time.monotonic() + 2
            for port in filter(None, args.peers.split(",")):
                if int(port) != args.port:
                    handle.connect_peer(("127.0.0.1", int(port)))
        time.sleep(0.05)
    print(f"uploaded {handle.status().total_payload_upload}", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["make", "run"])
    parser.add_argument("--file")
    parser.add_argument("--torrent")
    parser.add_argument("--save")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--peers", default="")
    parser.add_argument("--upload-rate", type=int, default=512 * 1024)
    args = parser.parse_args()
    make(args) if args.mode == "make" else run(args)


if __name__ == "__main__":
    sys.exit(main())
