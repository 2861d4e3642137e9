#!/usr/bin/python3
"""The local server's dates of cache files, with the real diduzi.exe (display-less) on a prefix in
tmpfs, which keeps every date a file time holds, once in UTC and once at UTC+8:

- a cache file is answered with its own date as Last-Modified, and one dated before the earliest
  date a file time holds (1601-01-01) with that earliest date;
- a request that sends the Last-Modified back in If-Modified-Since gets 304, for dates around
  1970 (before it in UTC, or only in local time), around 1901, before 1900, before 1601 and in
  the year 9999; a file dated after 9999, whose date is written with five digits, gets 200.

Arguments: the program folder (build/bin), the fixtures folder, then the service host, the file
host and the site root the program was built with.
"""

import datetime
import http.client
import json
import os
import sys
import tempfile

from e2e_support import Checks, cache_path, start_course_server, wait_until
from startup_e2e import INSTALLED_VERSION, Start

TMPFS = "/dev/shm"
ZONES = ("UTC", "Asia/Shanghai")
DAYS = ("Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun")
MONTHS = ("Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec")
# A cache file's last write time (seconds since 1970 UTC), the Last-Modified it is answered with
# (None: its own date), and the status of a GET that sends that date back.
DATED = {
    "ordinary.swf": (784111777, None, 304),
    "before-1970.swf": (-43200, None, 304),
    "early-1970.swf": (10800, None, 304),
    "around-1901.swf": (-2147461200, None, 304),
    "older.swf": (-3786825600, None, 304),
    "old.swf": (-14831769600, "Mon, 01 Jan 1601 00:00:00 GMT", 304),
    "latest.swf": (253402214400, None, 304),
    "beyond.swf": (253402300800, None, 200),
}


def http_date(seconds):
    """The date the server writes for a second since 1970 UTC."""
    at = datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=seconds)
    return f"{DAYS[at.weekday()]}, {at.day:02} {MONTHS[at.month - 1]} {at.year} {at:%H:%M:%S} GMT"


def shown(path):
    seconds, written, _ = DATED[path]
    if written:
        return written
    # Python's dates end with 9999; the year 10000 follows 9999-12-31, a Friday.
    return http_date(seconds) if seconds < 253402300800 else "Sat, 01 Jan 10000 00:00:00 GMT"


def ask(path, headers=None):
    """Status and Last-Modified of a GET to the local server."""
    connection = http.client.HTTPConnection("127.0.0.1", 5611, timeout=5)
    try:
        connection.request("GET", "/" + path, headers=headers or {})
        response = connection.getresponse()
        response.read()
        return response.status, response.getheader("Last-Modified")
    finally:
        connection.close()


def run_in(zone, bin_dir, fixtures, hosts, check):
    """Starts the program in the zone over the dated cache files and checks their answers."""
    with tempfile.TemporaryDirectory(prefix="diduzi-dates-", dir=TMPFS) as prefix:
        config_path = os.path.join(prefix, "server.json")
        with open(config_path, "w") as out:
            json.dump({"version": INSTALLED_VERSION}, out)
        server = start_course_server(fixtures, config_path, prefix, hosts)
        env = {key: value for key, value in os.environ.items() if key != "DISPLAY"}
        env.update(DIDUZI_PREFIX=prefix, HOME=os.path.join(prefix, "home"), TZ=zone)
        os.makedirs(env["HOME"])
        data_folder = os.path.join(prefix, "drive_c", "ProgramData", "diduzi")
        for path, (seconds, _, _) in DATED.items():
            cached = cache_path(data_folder, path)
            os.makedirs(os.path.dirname(cached), exist_ok=True)
            with open(cached, "wb") as out:
                out.write(b"FWS" + bytes(100))
            os.utime(cached, ns=(seconds * 10**9, seconds * 10**9))
            if os.stat(cached).st_mtime_ns != seconds * 10**9:
                print(f"{TMPFS} cannot hold the time {seconds}")
                sys.exit(77)
        start = Start(bin_dir, env, os.path.join(data_folder, "log.txt"))
        answers = {}

        def asked():
            for path in DATED:
                answers[path] = (ask(path), ask(path, {"If-Modified-Since": shown(path)}))
            return True

        try:
            check(start.run(also=lambda: "sys|port=35611" in start.lines() and wait_until(asked, 5)),
                  f"the program did not start in {zone} or its server did not answer (stderr: {start.stderr!r})")
        finally:
            server.stdin.close()
            server.wait(timeout=10)

        for path, (seconds, _, status) in DATED.items():
            if path not in answers:
                continue
            plain, since = answers[path]
            check(plain == (200, shown(path)),
                  f"in {zone} a file dated {seconds} is answered {plain}, not 200 with {shown(path)}")
            check(since[0] == status,
                  f"in {zone} a file dated {seconds} asked since {shown(path)} is answered {since}, not {status}")


def main():
    bin_dir, fixtures = (os.path.abspath(arg) for arg in sys.argv[1:3])
    hosts = tuple(sys.argv[3:6])
    check = Checks()
    for zone in ZONES:
        run_in(zone, bin_dir, fixtures, hosts, check)
    if check.failures:
        sys.exit(1)
    print("server dates end-to-end test passed")


if __name__ == "__main__":
    main()
