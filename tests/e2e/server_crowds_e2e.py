#!/usr/bin/python3
"""Hostile local peers against the real diduzi.exe's local server (display-less, against the fake
course server), run with a small open-file limit so that small crowds reach every bound:

1. a crowd of silent connections, twice the limit, each opened again as soon as the server drops it;
2. a crowd that sends heads of 2,200 short header lines, each with a name of its own, and never
   ends them;
3. a crowd that sends 16,000 bytes of one header line that never ends;
4. a crowd of GETs of a large cache file that read nothing of their answers (each holds a socket
   and the file while it is held).

While each crowd is held, ten GETs of a 4 KB cache file on fresh connections must each answer 200
with the file's bytes (median at most 1 s, none over 3 s), the program's resident memory must stay
at or below 100 MB, and the program must keep descriptors free for its own work.

Arguments: the program folder (build/bin), the fixtures folder, then the service host, the file
host and the site root the program was built with. --no-memory-check leaves the memory out (a
program built with AddressSanitizer). By hand, --limit N and --crowd N run it at
another scale (the figures in the README's server paragraph come from --limit 4096 --crowd 6000).
"""

import argparse
import json
import os
import resource
import socket
import statistics
import subprocess
import sys
import tempfile
import time

from e2e_support import (FIRST_PORT, Checks, Client, Crowd, accept_queue, cache_path, data_folder_of,
                         headless_env, log_lines, open_descriptors, start_course_server, wait_until)

INSTALLED_VERSION = "1.5-2.30"
FILE_PATH = "f4k.bin"
FILE_BYTES = bytes((i * 7) % 256 for i in range(4096))
RSS_LIMIT_KB = 100 * 1024
# The descriptors the program keeps for its own work, less what it holds besides its connections.
FREE_AT_LEAST = 128


def many_lines_head():
    letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
    lines = "".join(f"{letters[i // 52]}{letters[i % 52]}{i % 10}:v\r\n" for i in range(2200))
    return ("GET /" + FILE_PATH + " HTTP/1.1\r\n" + lines).encode()


BIG_PATH = "big.bin"
BIG_BYTES = 16 * 1024 * 1024

# Each crowd: its head, and whether it reads (and so sees that it was dropped, and reconnects).
CROWDS = {
    "silent": (b"", True),
    "many header lines": (many_lines_head(), True),
    "one long header line": (b"GET /" + FILE_PATH.encode() + b" HTTP/1.1\r\nX-Long: " + b"a" * 16000, True),
    "non-reading GETs": (b"GET /" + BIG_PATH.encode() + b" HTTP/1.1\r\n\r\n", False),
}


def timed_get(path=FILE_PATH):
    """One GET of a file on a fresh connection: (seconds, status line, body)."""
    start = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", FIRST_PORT), timeout=10) as peer:
            peer.sendall(b"GET /" + path.encode() + b" HTTP/1.1\r\nHost: localhost\r\n\r\n")
            chunks = []
            while chunk := peer.recv(1 << 20):
                chunks.append(chunk)
            reply = b"".join(chunks)
    except OSError as error:
        return time.monotonic() - start, f"error {error}", b""
    head, _, body = reply.partition(b"\r\n\r\n")
    return time.monotonic() - start, head.split(b"\r\n")[0].decode("latin-1"), body


def status_kb(pid, field):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin_dir")
    parser.add_argument("fixtures")
    parser.add_argument("hosts", nargs=3)
    parser.add_argument("--limit", type=int, default=512)
    parser.add_argument("--crowd", type=int, default=1000)
    parser.add_argument("--no-memory-check", action="store_true")
    args = parser.parse_args()
    bin_dir, fixtures = os.path.abspath(args.bin_dir), os.path.abspath(args.fixtures)
    check = Checks()

    # The crowds need descriptors of their own.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard != resource.RLIM_INFINITY and hard < args.crowd + 256:
        print(f"SKIPPED: this process may open {hard} descriptors, the crowd needs {args.crowd + 256}")
        sys.exit(77)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    with tempfile.TemporaryDirectory(prefix="diduzi-crowds-") as prefix:
        config_path = os.path.join(prefix, "server.json")
        with open(config_path, "w") as out:
            json.dump({"version": INSTALLED_VERSION}, out)
        server = start_course_server(fixtures, config_path, prefix, args.hosts)
        env = headless_env(prefix)
        data_folder = data_folder_of(prefix)
        cached = cache_path(data_folder, FILE_PATH)
        os.makedirs(os.path.dirname(cached))
        with open(cached, "wb") as out:
            out.write(FILE_BYTES)
        big = cache_path(data_folder, BIG_PATH)
        os.makedirs(os.path.dirname(big), exist_ok=True)
        with open(big, "wb") as out:
            out.write(b"z" * BIG_BYTES)
        log_path = os.path.join(data_folder, "log.txt")
        limit = f"--nofile={args.limit}:{args.limit}"
        client = Client(["prlimit", limit, os.path.join(bin_dir, "diduzi.exe")], log_path, env=env, cwd=bin_dir,
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        pid = client.process.pid
        try:
            started = wait_until(lambda: f"sys|port={FIRST_PORT + 30000}" in log_lines(log_path), 30)
            check(started, f"no port line in the log: {log_lines(log_path)[-10:]}")
            if not started:
                sys.exit(1)
            first = timed_get()
            check(first[1].endswith("200 OK") and first[2] == FILE_BYTES, f"without a crowd: {first[1]}")
            baseline = status_kb(pid, "VmRSS")
            for name, (head, reads) in CROWDS.items():
                crowd = Crowd(args.crowd, head, reads)
                # Held once the server has dropped a crowd's worth of connections and the crowd
                # has opened them again; a crowd that does not read, once it has sent every head
                # and the program has taken every connection the kernel queued for it (a GET
                # before that waits behind the queue, which the program cannot reorder).
                if reads:
                    held = wait_until(lambda: crowd.dropped >= args.crowd, 60, 0.1)
                else:
                    held = wait_until(lambda: crowd.sent_all >= args.crowd and accept_queue() == 0, 60, 0.1)
                check(held, f"{name}: the server dropped only {crowd.dropped} of {crowd.opened} connections, "
                      f"{crowd.sent_all} sent their heads")
                gets = [timed_get() for _ in range(10)]
                # A large file taken at once while the crowd reconnects comes whole.
                large = timed_get(BIG_PATH)
                check(large[1].endswith("200 OK") and len(large[2]) == BIG_BYTES,
                      f"{name}: the large file came as {large[1]!r} with {len(large[2])} bytes")
                seconds = [g[0] for g in gets]
                rss = status_kb(pid, "VmRSS")
                descriptors = open_descriptors(pid)
                crowd.end()
                print(f"{name}: {crowd.opened} opened, {crowd.dropped} dropped; GETs median "
                      f"{statistics.median(seconds):.3f} s, slowest {max(seconds):.3f} s; RSS {rss} kB "
                      f"(idle {baseline} kB, peak {status_kb(pid, 'VmHWM')} kB); {descriptors} descriptors open "
                      f"under a limit of {args.limit}", flush=True)
                bad = [g[1] for g in gets if not g[1].endswith("200 OK") or g[2] != FILE_BYTES]
                check(not bad, f"{name}: GETs not answered with the file: {bad}")
                check(statistics.median(seconds) <= 1.0 and max(seconds) <= 3.0,
                      f"{name}: GETs took {[round(s, 3) for s in seconds]} s")
                check(args.no_memory_check or rss <= RSS_LIMIT_KB, f"{name}: resident memory {rss} kB")
                check(descriptors <= args.limit - FREE_AT_LEAST,
                      f"{name}: {descriptors} descriptors open, fewer than {FREE_AT_LEAST} left for the program")
                wait_until(lambda: False, 0.5)
            check(client.process.poll() is None, "the program ended")
        finally:
            client.stop()
            server.stdin.close()
            server.wait(timeout=10)

    if check.failures:
        sys.exit(1)
    print("server crowds end-to-end test passed")


if __name__ == "__main__":
    main()
