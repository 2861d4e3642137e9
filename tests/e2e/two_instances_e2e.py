#!/usr/bin/python3
"""Two instances of diduzi.exe on one prefix, without a display, against the fake course server.

The course lists a 100 KB file first. The first instance starts and the server stalls its transfer
of that file at 40,000 bytes; the second instance starts on the same prefix and the server stalls
its transfer of the same file at 3,000 bytes. Once the second has written its 3,000 bytes, the first
transfer goes on to its end. The second instance is closed, then the first. The cache file must
then be the served file, every byte of it (the content check's sampled digest would not see a hole
in its middle), and no temporary file is left behind. The files both instances write (log.txt,
config.txt) must be whole: every line of the log in the log's line format, config.txt the four
lines the client writes.

Both instances listen on the fixed local ports, so this runs in a network namespace of its own
(CTest's resource lock keeps it apart from the other end-to-end tests).

Arguments: the program folder (build/bin), the fixtures folder, then the service host, the file
host and the site root the program was built with.
"""

import json
import os
import re
import signal
import subprocess
import sys
import tempfile

from e2e_support import (Checks, cache_path, data_folder_of, headless_env, served_content, start_course_server,
                         wait_until)
from startup_e2e import INSTALLED_VERSION

BIG = "movies/big.swf"
BIG_DATA = b"FWS\x0a" + (100_000).to_bytes(4, "little") + bytes((i * 7 + i // 251) % 256 for i in range(99_992))
SMALL = {"beta/res/words.xml": b"<words>" + b"<w>x</w>" * 40 + b"</words>"}
LOG_LINE = re.compile(rb"^\d\dd\d\d:\d\d:\d\d:[^|\r\n]*\|[^\r\n]*\r\r\n$")


def part_files(folder):
    if not os.path.isdir(folder):
        return []
    return [os.path.join(folder, name) for name in os.listdir(folder) if name.endswith(".part")]


def stop(process, failures, label):
    """Stops an instance as a desktop session would and answers its standard error."""
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=15)
    except subprocess.TimeoutExpired:
        failures.append(f"{label} did not end within 15 s of SIGTERM")
        process.kill()
        process.wait()
    return process.stderr.read().decode("utf-8", errors="replace")


def main():
    bin_dir, fixtures = (os.path.abspath(arg) for arg in sys.argv[1:3])
    service_host, file_host, site_root = sys.argv[3:6]
    check = Checks()
    failures = check.failures

    with tempfile.TemporaryDirectory(prefix="diduzi-two-") as prefix:
        served = served_content(prefix, file_host, {BIG: BIG_DATA, **SMALL})
        release = os.path.join(prefix, "release-first-transfer")
        config_path = os.path.join(prefix, "server.json")
        with open(config_path, "w") as out:
            json.dump({"version": INSTALLED_VERSION, **served,
                       "failures": {"/" + BIG: [
                           {"stall_after": 40_000, "stall_seconds": 30, "stall_until": release},
                           {"stall_after": 3_000, "stall_seconds": 30}]}}, out)
        server_log = os.path.join(prefix, "requests.log")
        open(server_log, "w").close()
        server = start_course_server(fixtures, config_path, prefix, (service_host, file_host, site_root),
                                     log=server_log)

        env = headless_env(prefix)
        data_folder = data_folder_of(prefix)
        cached = cache_path(data_folder, BIG)
        cache_folder = os.path.dirname(cached)

        def big_requests():
            with open(server_log, encoding="latin-1") as f:
                return sum(1 for line in f if line.startswith("GET\t/" + BIG))

        def start():
            return subprocess.Popen([os.path.join(bin_dir, "diduzi.exe")], env=env, cwd=bin_dir,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

        first = second = None
        try:
            first = start()
            check(wait_until(lambda: big_requests() == 1, 20), "the first instance never asked for the big file")
            check(wait_until(lambda: any(os.path.getsize(p) == 40_000 for p in part_files(cache_folder)), 10),
                  "the first instance never held 40,000 bytes of the big file")
            second = start()
            check(wait_until(lambda: big_requests() == 2, 20), "the second instance never asked for the big file")
            # The second transfer has written its 3,000 bytes: now the first may go on.
            check(wait_until(lambda: any(os.path.getsize(p) == 3_000 for p in part_files(cache_folder)), 10),
                  "the second instance never held 3,000 bytes of the big file")
            open(release, "w").close()
            check(wait_until(lambda: os.path.exists(cached) and os.path.getsize(cached) == len(BIG_DATA), 20),
                  "the first instance never cached the big file")
            second_err = stop(second, failures, "the second instance")
            first_err = stop(first, failures, "the first instance")
        finally:
            for process in (first, second):
                if process and process.poll() is None:
                    process.kill()
                    process.wait()
            server.stdin.close()
            server.wait(timeout=10)

        data = open(cached, "rb").read() if os.path.exists(cached) else b""
        if data != BIG_DATA:
            zeros = sum(1 for a, b in zip(data, BIG_DATA) if a != b)
            check(False, f"the cached big file differs from the served one: {len(data)} bytes, "
                         f"{zeros} bytes differ (stderr: {first_err!r} {second_err!r})")
        check(part_files(cache_folder) == [], f"temporary files left in the cache: {part_files(cache_folder)}")

        log = open(os.path.join(data_folder, "log.txt"), "rb").read()
        lines = log.split(b"\r\r\n")
        broken = [line for line in (line + b"\r\r\n" for line in lines[:-1]) if not LOG_LINE.match(line)]
        check(lines[-1] == b"" and not broken, f"log.txt holds lines that are not whole: {broken[:3]} {lines[-1:]}")
        config = open(os.path.join(data_folder, "config.txt"), "rb").read().split(b"\r\r\n")
        check(len(config) == 5 and config[0].startswith(b"versionLocal=") and config[3].startswith(b"v+=")
              and config[4] == b"", f"config.txt is not whole: {config}")

    if failures:
        sys.exit(1)
    print("two-instance end-to-end test passed")


if __name__ == "__main__":
    main()
