#!/usr/bin/python3
"""Slow readers of a 16 MB cached file against the real diduzi.exe's local server (display-less,
under an open-file limit of 4096, against the fake course server), the part of bench/readers/run
that runs inside its private network namespace.

1. Alone, for 120 s, with the kernel's default socket buffers: readers at a steady 2, 4, 16 and 64
   KB/s and one that takes 256 KB and then nothing, on the client and, at the same time, on nginx
   (one worker, its default 60 s send_timeout) serving the same file. A steady reader must be kept
   until its file ends or the 120 s are over; the one that stopped must be dropped between 60 and
   90 s after it stopped.
2. Under a crowd of 6,000 silent connections that reconnect as fast as they are dropped (the client
   only): readers at a steady 16 and 64 KB/s must be kept for 60 s, and 10 GETs of a 4 KB cached
   file on fresh connections, one every 5 s meanwhile, must answer 200 with the file (median at
   most 1 s, none over 3 s).

A drop is seen from the server's side: the server's socket of the connection leaves the server's
descriptors (looked at twice a second). The reader would see it only once it has read what was
queued before, as end of file or reset; the stopped reader does so after the 120 s, by reading
what is left as fast as it comes.

Usage: readers.py <build-folder> <nginx-port>; prints the figures, a table, and RESULT lines for
bench/run, and exits 1 when an expectation is not met.
"""

import json
import os
import resource
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from e2e_support import (FIRST_PORT, Client, Crowd, cache_path, data_folder_of, headless_env,  # noqa: E402
                         log_lines, open_descriptors, start_course_server, tcp_table, wait_until)
from server_crowds_e2e import INSTALLED_VERSION, timed_get  # noqa: E402

HOSTS_FROM_CACHE = ("DIDUZI_SERVICE_HOST", "DIDUZI_FILE_HOST", "DIDUZI_SITE_ROOT")
DEFAULT_HOSTS = ("svc.dz.example", "res.dz.example", "diduzi.example")
LIMIT = 4096
CROWD = 6000
BIG_PATH = "big.bin"
BIG_BYTES = 16 * 1024 * 1024
SMALL_PATH = "f4k.bin"
SMALL_BYTES = bytes((i * 7) % 256 for i in range(4096))
ALONE_SECONDS = 120.0
CROWD_SECONDS = 60.0
STOP_AFTER = 256 * 1024
DROP_AFTER_STOP = (60.0, 90.0)
RATES = (2, 4, 16, 64)
CROWD_RATES = (16, 64)
TICK = 0.02
# A steady reader may catch up a quarter of a second it could not read, no more, so that it reads
# at its rate and not in bursts.
BURST_SECONDS = 0.25
LOOK_EVERY = 0.5


def configured_hosts(build):
    """The hosts the build was configured with, so connect-to catches the client's connections."""
    values = {}
    try:
        for line in open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8", errors="replace"):
            name, _, value = line.strip().partition("=")
            values[name.split(":")[0]] = value
    except OSError:
        pass
    return [values.get(name) or default for name, default in zip(HOSTS_FROM_CACHE, DEFAULT_HOSTS)]


def tcp_entries(server_port):
    """The server's side of each connection to server_port, by the peer's port: (state, bytes
    queued to send, inode); the inode is 0 when no process holds the socket (not yet accepted,
    or closed with bytes still queued)."""
    entries = {}
    for fields in tcp_table():
        if int(fields[1].rsplit(":", 1)[1], 16) != server_port or fields[3] == "0A":
            continue
        entries[int(fields[2].rsplit(":", 1)[1], 16)] = (
            int(fields[3], 16), int(fields[4].split(":")[0], 16), int(fields[9]))
    return entries


def socket_descriptor(pids, inode):
    """(pid, descriptor) of the process that holds the socket, or None."""
    link = f"socket:[{inode}]"
    for pid in pids:
        folder = f"/proc/{pid}/fd"
        try:
            names = os.listdir(folder)
        except OSError:
            continue
        for name in names:
            try:
                if os.readlink(os.path.join(folder, name)) == link:
                    return pid, name
            except OSError:
                continue
    return None


class Reader:
    """One GET of the big file read at a steady rate (KB/s), or, with rate None, STOP_AFTER bytes of
    its body as fast as they come and then nothing. Knows when the server dropped it, from the
    server's side."""

    def __init__(self, label, port, rate, pids):
        self.label, self.port, self.rate, self.pids = label, port, rate, pids
        self.head = b""
        self.status = ""
        self.body = 0
        self.tokens = 0.0
        self.ended = None  # (seconds, "end of file" | error text) as the reader saw it
        self.stopped_at = None
        self.held = None  # (inode, pid, descriptor) of the server's socket once it holds it
        self.dropped_at = None
        self.queued_at_end = None
        self.peer = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.local_port = self.peer.getsockname()[1]
        self.peer.sendall(f"GET /{BIG_PATH} HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n".encode())
        self.peer.setblocking(False)
        self.start = time.monotonic()

    def seconds(self, now=None):
        return (now or time.monotonic()) - self.start

    def wanted(self, dt):
        if self.rate is None:
            if self.stopped_at is not None:
                return 0
            return 65536 if not self.status else STOP_AFTER - self.body
        self.tokens = min(self.tokens + self.rate * 1024 * dt, self.rate * 1024 * BURST_SECONDS)
        return int(self.tokens)

    def take(self, data, now):
        if self.rate is not None:
            self.tokens -= len(data)
        if self.status:
            self.body += len(data)
        else:
            self.head += data
            head, found, rest = self.head.partition(b"\r\n\r\n")
            if found:
                self.status = head.split(b"\r\n")[0].decode("latin-1")
                self.body = len(rest)
        if self.rate is None and self.status and self.body >= STOP_AFTER and self.stopped_at is None:
            self.stopped_at = self.seconds(now)

    def step(self, dt, now):
        if self.ended:
            return
        want = self.wanted(dt)
        while want > 0:
            try:
                data = self.peer.recv(min(want, 65536) if self.status else min(want, 1024))
            except BlockingIOError:
                return
            except OSError as error:
                self.ended = (self.seconds(now), f"{type(error).__name__}")
                return
            if not data:
                self.ended = (self.seconds(now), "end of file")
                return
            self.take(data, now)
            want = self.wanted(0)

    def look(self, now):
        """Finds the server's socket once the server has accepted the connection, then notes the
        moment it no longer holds it."""
        if self.dropped_at is not None:
            return
        if self.held is None:
            entry = tcp_entries(self.port).get(self.local_port)
            if entry and entry[2]:
                found = socket_descriptor(self.pids, entry[2])
                if found:
                    self.held = (entry[2],) + found
            return
        inode, pid, descriptor = self.held
        try:
            still = os.readlink(f"/proc/{pid}/fd/{descriptor}") == f"socket:[{inode}]"
        except OSError:
            still = False
        if not still:
            self.dropped_at = self.seconds(now)

    def drain(self, seconds):
        """Reads what is left as fast as it comes, until end of file, an error or the time is up."""
        deadline = time.monotonic() + seconds
        self.peer.settimeout(1.0)
        while not self.ended and time.monotonic() < deadline:
            try:
                data = self.peer.recv(1 << 20)
            except socket.timeout:
                continue
            except OSError as error:
                self.ended = (self.seconds(), f"{type(error).__name__}")
                break
            if not data:
                self.ended = (self.seconds(), "end of file")
                break
            self.take(data, time.monotonic())

    def outcome(self, until):
        """(seconds held, text): the seconds are `until` when it was kept or its file ended."""
        if not self.status.endswith("200 OK"):
            return 0.0, f"answered {self.status or 'nothing'!r}"
        if self.body >= BIG_BYTES:
            return until, f"file ended at {self.ended[0]:.1f} s" if self.ended else "file ended"
        if self.dropped_at is not None:
            return self.dropped_at, f"dropped at {self.dropped_at:.1f} s"
        if self.held is None:
            return 0.0, "never seen held"
        if self.ended:
            return self.ended[0], f"{self.ended[1]} at {self.ended[0]:.1f} s"
        return until, f"kept {until:.0f} s"

    def close(self):
        self.peer.close()


def megabytes(count):
    return f"{count / 1048576:.2f} MB" if count >= 1048576 else f"{count / 1024:.0f} KB"


def run_readers(readers, seconds, also=None):
    """Steps the readers for the given seconds, looking at the server's side twice a second."""
    start = time.monotonic()
    last = start
    next_look = start
    while True:
        now = time.monotonic()
        if now - start >= seconds:
            break
        for reader in readers:
            reader.step(now - last, now)
        last = now
        if now >= next_look:
            for reader in readers:
                reader.look(now)
            next_look = now + LOOK_EVERY
            if also:
                also()
        time.sleep(max(0.0, TICK - (time.monotonic() - now)))
    now = time.monotonic()
    for reader in readers:
        reader.look(now)


def reader_label(rate):
    return "stopped after 256 KB" if rate is None else f"{rate} KB/s"


def nginx_workers(master):
    try:
        children = open(f"/proc/{master}/task/{master}/children").read().split()
    except OSError:
        children = []
    return [int(child) for child in children] or [master]


def start_nginx(work, port):
    """nginx with one worker and its defaults (send_timeout 60 s), sendfile on as the client does,
    serving work/docroot; answers its process."""
    folder = os.path.join(work, "nginx")
    os.makedirs(folder)
    user = "user root;" if os.getuid() == 0 else ""
    with open(os.path.join(folder, "nginx.conf"), "w") as out:
        out.write(f"""worker_processes 1;
daemon off;
pid {folder}/nginx.pid;
error_log {folder}/error.log info;
{user}
events {{ worker_connections 1024; }}
http {{
  access_log off;
  sendfile on;
  client_body_temp_path {folder}/body;
  proxy_temp_path {folder}/proxy;
  fastcgi_temp_path {folder}/fastcgi;
  uwsgi_temp_path {folder}/uwsgi;
  scgi_temp_path {folder}/scgi;
  server {{
    listen 127.0.0.1:{port};
    root {work}/docroot;
  }}
}}
""")
    return subprocess.Popen(["nginx", "-c", os.path.join(folder, "nginx.conf"), "-p", folder])


def main():
    build = os.path.abspath(sys.argv[1])
    nginx_port = int(sys.argv[2])
    bin_dir = os.path.join(build, "bin")
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    if hard != resource.RLIM_INFINITY and hard < CROWD + 256:
        raise SystemExit(f"bench/readers: this process may open {hard} descriptors, the crowd needs {CROWD + 256}")
    hosts = configured_hosts(build)
    rows = []  # (scene, reader, ours, nginx, expected, met)
    results = []
    with tempfile.TemporaryDirectory(prefix="diduzi-bench-readers-") as work:
        prefix = os.path.join(work, "prefix")
        os.makedirs(prefix)
        config_path = os.path.join(work, "server.json")
        with open(config_path, "w") as out:
            json.dump({"version": INSTALLED_VERSION}, out)
        server = start_course_server(os.path.join(ROOT, "tests", "fixtures"), config_path, prefix, hosts,
                                     idle=600)
        env = headless_env(prefix)
        data_folder = data_folder_of(prefix)
        big_data = os.urandom(1024 * 1024) * 16
        for path, data in ((BIG_PATH, big_data), (SMALL_PATH, SMALL_BYTES)):
            cached = cache_path(data_folder, path)
            os.makedirs(os.path.dirname(cached), exist_ok=True)
            with open(cached, "wb") as out:
                out.write(data)
        os.makedirs(os.path.join(work, "docroot"))
        with open(os.path.join(work, "docroot", BIG_PATH), "wb") as out:
            out.write(big_data)
        log_path = os.path.join(data_folder, "log.txt")
        client = Client(["prlimit", f"--nofile={LIMIT}:{LIMIT}", os.path.join(bin_dir, "diduzi.exe")], log_path,
                        env=env, cwd=bin_dir, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        nginx = start_nginx(work, nginx_port)
        readers = []
        try:
            if not wait_until(lambda: f"sys|port={FIRST_PORT + 30000}" in log_lines(log_path), 30):
                raise SystemExit(f"bench/readers: no port line in the log: {log_lines(log_path)[-10:]}")
            ours_pids = [client.process.pid]

            def nginx_answers():
                try:
                    with socket.create_connection(("127.0.0.1", nginx_port), timeout=1):
                        return True
                except OSError:
                    return False

            if not wait_until(nginx_answers, 10):
                raise SystemExit("bench/readers: nginx does not listen")
            time.sleep(1.0)
            nginx_pids = nginx_workers(nginx.pid)

            # 1. Alone: both servers, the same four readers each, at the same time.
            print(f"Alone: {len(RATES) + 1} readers of a {BIG_BYTES >> 20} MB file on each server for "
                  f"{ALONE_SECONDS:.0f} s (client under an open-file limit of {LIMIT}; nginx: one worker)",
                  flush=True)
            for rate in RATES + (None,):
                readers.append(Reader(("ours", rate), FIRST_PORT, rate, ours_pids))
                readers.append(Reader(("nginx", rate), nginx_port, rate, nginx_pids))
            run_readers(readers, ALONE_SECONDS)
            queued = {FIRST_PORT: tcp_entries(FIRST_PORT), nginx_port: tcp_entries(nginx_port)}
            for reader in readers:
                entry = queued[reader.port].get(reader.local_port)
                reader.queued_at_end = entry[1] if entry else None
            # The stopped readers read what was queued for them: end of file or reset once dropped.
            for reader in readers:
                if reader.rate is None:
                    reader.drain(15.0)
            figures = {}
            for reader in readers:
                side, rate = reader.label
                held, text = reader.outcome(ALONE_SECONDS)
                if rate is None:
                    after = (reader.dropped_at - reader.stopped_at
                             if reader.dropped_at is not None and reader.stopped_at is not None else None)
                    drained = f"; then read {megabytes(reader.body)} in all, " + (
                        f"{reader.ended[1]} at {reader.ended[0]:.1f} s" if reader.ended else "still open")
                    stop = f"stopped at {reader.stopped_at:.2f} s" if reader.stopped_at is not None else "never stopped"
                    short = text + (f", {after:.1f} s after it stopped" if after is not None else "")
                    figures[(side, rate)] = (after, short)
                    text = f"{stop}, {short}{drained}"
                else:
                    text += f", read {megabytes(reader.body)}"
                    figures[(side, rate)] = (held, text)
                queued_text = ("gone" if reader.queued_at_end is None else megabytes(reader.queued_at_end))
                print(f"  {side:5} {reader_label(rate):20} {text}; the server's socket had {queued_text} "
                      f"queued at {ALONE_SECONDS:.0f} s", flush=True)
            for rate in RATES:
                ours_held, ours_text = figures[("ours", rate)]
                nginx_held, nginx_text = figures[("nginx", rate)]
                ok = ours_held >= ALONE_SECONDS
                rows.append(("alone", reader_label(rate), ours_text, nginx_text, "kept 120 s or to the end", ok))
                ratio = f"{ours_held / nginx_held:.2f}" if nginx_held > 0 else "-"
                results.append(f"case=alone-{rate}kbs-held unit=s ours={ours_held:.1f} peer=nginx-1-worker "
                               f"peer_value={nginx_held:.1f} ratio={ratio} target=ours>={ALONE_SECONDS:.0f}s")
            ours_after, ours_text = figures[("ours", None)]
            nginx_after, nginx_text = figures[("nginx", None)]
            ok = ours_after is not None and DROP_AFTER_STOP[0] <= ours_after <= DROP_AFTER_STOP[1]
            rows.append(("alone", reader_label(None), ours_text, nginx_text,
                         f"dropped {DROP_AFTER_STOP[0]:.0f}-{DROP_AFTER_STOP[1]:.0f} s after it stopped", ok))
            ours_value = f"{ours_after:.1f}" if ours_after is not None else "-"
            nginx_value = f"{nginx_after:.1f}" if nginx_after is not None else "-"
            for name, bound in (("not-before", f">={DROP_AFTER_STOP[0]:.0f}s"), ("by", f"<={DROP_AFTER_STOP[1]:.0f}s")):
                results.append(f"case=alone-stopped-dropped-{name} unit=s-after-stop ours={ours_value} "
                               f"peer=nginx-1-worker peer_value={nginx_value} ratio=- target=ours{bound}")
            # nginx says why it closed a connection at the level "info".
            try:
                reasons = [line.split("[info]", 1)[1].strip() for line in open(os.path.join(work, "nginx", "error.log"))
                           if "[info]" in line and "timed out" in line]
            except OSError:
                reasons = []
            print(f"  nginx's log: {len(reasons)} connections timed out" + (f", e.g. {reasons[0]}" if reasons else ""),
                  flush=True)
            for reader in readers:
                reader.close()
            readers = []
            nginx.terminate()
            nginx.wait(timeout=10)
            time.sleep(1.0)

            # 2. Under a crowd: the client only.
            print(f"Under a crowd: {CROWD} silent connections that reconnect as fast as they are dropped", flush=True)
            crowd = Crowd(CROWD)
            try:
                began = time.monotonic()
                filled = wait_until(lambda: crowd.dropped >= CROWD, 90, 0.1)
                opened, dropped = crowd.opened, crowd.dropped
                print(f"  the crowd {'filled' if filled else 'did NOT fill'} the client after "
                      f"{time.monotonic() - began:.1f} s: {opened} opened, {dropped} dropped; "
                      f"{open_descriptors(client.process.pid)} descriptors open in the client", flush=True)
                rows.append(("crowd", "the crowd", f"{dropped} dropped of {opened} opened", "-",
                             f"fills the client ({CROWD} dropped)", bool(filled)))
                readers = [Reader(("ours", rate), FIRST_PORT, rate, ours_pids) for rate in CROWD_RATES]
                gets = []

                def get_now_and_then():
                    for _ in range(10):
                        time.sleep(CROWD_SECONDS / 12)
                        gets.append(timed_get(SMALL_PATH))

                getter = threading.Thread(target=get_now_and_then)
                getter.start()
                run_readers(readers, CROWD_SECONDS)
                getter.join()
                print(f"  after {CROWD_SECONDS:.0f} s: {crowd.opened} opened, {crowd.dropped} dropped; "
                      f"{open_descriptors(client.process.pid)} descriptors open in the client", flush=True)
            finally:
                crowd.end()
            for reader in readers:
                held, text = reader.outcome(CROWD_SECONDS)
                first = reader.held is not None
                text += f", read {megabytes(reader.body)}"
                print(f"  ours  {reader_label(reader.rate):20} {text}" + ("" if first else " (never accepted)"),
                      flush=True)
                ok = held >= CROWD_SECONDS
                rows.append(("crowd", reader_label(reader.rate), text, "-", "kept 60 s", ok))
                results.append(f"case=crowd-{reader.rate}kbs-held unit=s ours={held:.1f} peer=target "
                               f"peer_value={CROWD_SECONDS:.0f} ratio={held / CROWD_SECONDS:.2f} "
                               f"target=ours>={CROWD_SECONDS:.0f}s")
            seconds = [g[0] for g in gets]
            bad = [g[1] for g in gets if not g[1].endswith("200 OK") or g[2] != SMALL_BYTES]
            median, slowest = statistics.median(seconds), max(seconds)
            print(f"  10 GETs of 4 KB: {len(gets) - len(bad)} answered 200 with the file; median {median:.3f} s, "
                  f"slowest {slowest:.3f} s; each {[round(s, 3) for s in seconds]}" +
                  (f"; not answered: {bad}" if bad else ""), flush=True)
            rows.append(("crowd", "10 GETs of 4 KB", f"{len(gets) - len(bad)}x 200, median {median:.3f} s, "
                         f"slowest {slowest:.3f} s", "-", "all 200, median <= 1 s, each <= 3 s",
                         not bad and median <= 1.0 and slowest <= 3.0))
            results.append(f"case=crowd-get-4k-median unit=s ours={median:.3f} peer=target peer_value=1 "
                           f"ratio={1 / max(median, 0.001):.2f} target=ours<=1s")
            results.append(f"case=crowd-get-4k-slowest unit=s ours={slowest:.3f} peer=target peer_value=3 "
                           f"ratio={3 / max(slowest, 0.001):.2f} target=ours<=3s")
            if client.process.poll() is not None:
                rows.append(("end", "the client", f"ended with code {client.process.returncode}", "-", "runs", False))
        finally:
            for reader in readers:
                reader.close()
            if nginx.poll() is None:
                nginx.terminate()
                nginx.wait(timeout=10)
            client.stop()
            server.stdin.close()
            server.wait(timeout=10)

    header = ("scene", "reader", "ours", "nginx", "expected", "met?")
    table = [(scene, reader, ours, peer, expected, "yes" if ok else "NO")
             for scene, reader, ours, peer, expected, ok in rows]
    widths = [max(len(row[i]) for row in [header] + table) for i in range(len(header))]
    print()
    for row in [header, tuple("-" * w for w in widths)] + table:
        print("  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip())
    print()
    for line in results:
        print("RESULT " + line)
    if not all(ok for *_, ok in rows):
        print("bench/readers: an expectation was not met", flush=True)
        sys.exit(1)


if __name__ == "__main__":
    main()
