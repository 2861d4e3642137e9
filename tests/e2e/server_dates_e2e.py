#!/usr/bin/python3
"""The local server's dates of cache files that a file time cannot hold, with the real diduzi.exe
(display-less) on a prefix in tmpfs, which keeps a file dated 1500-01-01:

- a cache file dated 1500-01-01 is answered with the earliest date a file time holds,
  Mon, 01 Jan 1601 00:00:00 GMT, and one dated 1850-01-01 with its own date;
- a request that sends the 1850 date back in If-Modified-Since gets 304; the 1500 file, whose
  time the program cannot read as a date, counts as modified whatever the date sent.

Arguments: the program folder (build/bin), the fixtures folder, then the service host, the file
host and the site root the program was built with.
"""

import http.client
import json
import os
import subprocess
import sys
import tempfile

from e2e_support import Checks, cache_path, data_folder_of, headless_env, start_course_server, wait_until
from startup_e2e import INSTALLED_VERSION, Start

TMPFS = "/dev/shm"
# A cache file's date, the Last-Modified it is answered with, and the status of a GET that sends
# that date back.
DATED = {"old.swf": ("1500-01-01", "Mon, 01 Jan 1601 00:00:00 GMT", 200),
         "older.swf": ("1850-01-01", "Tue, 01 Jan 1850 00:00:00 GMT", 304)}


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


def main():
    bin_dir, fixtures = (os.path.abspath(arg) for arg in sys.argv[1:3])
    service_host, file_host, site_root = sys.argv[3:6]
    check = Checks()

    with tempfile.TemporaryDirectory(prefix="diduzi-dates-", dir=TMPFS) as prefix:
        config_path = os.path.join(prefix, "server.json")
        with open(config_path, "w") as out:
            json.dump({"version": INSTALLED_VERSION}, out)
        server = start_course_server(fixtures, config_path, prefix, (service_host, file_host, site_root))
        env = headless_env(prefix)
        data_folder = data_folder_of(prefix)
        for path, (date, _, _) in DATED.items():
            cached = cache_path(data_folder, path)
            os.makedirs(os.path.dirname(cached), exist_ok=True)
            with open(cached, "wb") as out:
                out.write(b"FWS" + bytes(100))
            subprocess.run(["touch", "-d", date, cached], check=True)
            if date.startswith("1500") and os.stat(cached).st_mtime > -14000000000:
                print(f"{TMPFS} cannot hold the date {date}")
                sys.exit(77)
        start = Start(bin_dir, env, os.path.join(data_folder, "log.txt"))
        answers = {}

        def asked():
            for path, (_, shown, _) in DATED.items():
                answers[path] = (ask(path), ask(path, {"If-Modified-Since": shown}))
            return True

        try:
            check(start.run(also=lambda: "sys|port=35611" in start.lines() and wait_until(asked, 5)),
                  f"the program did not start or its server did not answer (stderr: {start.stderr!r})")
        finally:
            server.stdin.close()
            server.wait(timeout=10)

        for path, (date, shown, status) in DATED.items():
            if path not in answers:
                continue
            plain, since = answers[path]
            check(plain == (200, shown), f"a file dated {date} is answered {plain}, not 200 with {shown}")
            check(since[0] == status, f"a file dated {date} asked since {shown} is answered {since}, not {status}")

    if check.failures:
        sys.exit(1)
    print("server dates end-to-end test passed")


if __name__ == "__main__":
    main()
