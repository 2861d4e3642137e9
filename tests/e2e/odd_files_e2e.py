#!/usr/bin/python3
"""Nothing that stands in the data folder where a file is looked for holds the program up: a FIFO
(which an open waits on until a writer comes), or a symbolic link to a device. Each case runs the
real diduzi.exe, display-less, in a prefix of its own against the fake course server:

- a FIFO named like a temporary of an ended process, in a folder of the cache: the start's sweep
  leaves it alone;
- a FIFO at the cache path of a listed file: the content check takes it for a file that cannot be
  read and goes on;
- a FIFO at the cache path of a file the movie asks the local server for, and a symbolic link to
  /dev/zero at such a path: the server answers 503, as for a file it cannot open.

In each case the start-up check ends with step 0006, a GET of a valid file to the local server is
answered 200 within 5 s, and SIGTERM ends the program within 10 s.

Arguments: the program folder (build/bin), the fixtures folder, then the service host, the file
host and the site root the program was built with.
"""

import http.client
import json
import os
import signal
import stat
import struct
import subprocess
import sys
import tempfile

from e2e_support import (FIRST_PORT, Checks, Client, cache_path, data_folder_of, headless_env, log_lines,
                         served_content, start_course_server, wait_until)
from startup_e2e import INSTALLED_VERSION

MOVIE = "kvclient.swf"
MOVIE_DATA = b"FWS\x0a" + struct.pack("<I", 4000) + bytes(i % 251 for i in range(3992))
WORDS = "beta/res/words.xml"
WORDS_DATA = b"<words>" + b"<w>x</w>" * 40 + b"</words>"
# A file the movie asks the local server for that the content list does not name.
ASKED = "sounds/asked.mp3"

# Where the odd entry stands, and what it is.
CASES = [
    ("a FIFO named as a stale temporary in a cache folder", "stale temporary", "fifo"),
    ("a FIFO at a listed file's cache path", "listed", "fifo"),
    ("a FIFO at a GET's target", "asked", "fifo"),
    ("a symbolic link to /dev/zero at a GET's target", "asked", "zero"),
]


def ended_process_id():
    """The id of a process that has ended and been collected."""
    child = subprocess.Popen(["/bin/true"])
    child.wait()
    return child.pid


def get(path, seconds=5):
    """The status of a GET to the local server, or what went wrong, within the time given."""
    connection = http.client.HTTPConnection("127.0.0.1", FIRST_PORT, timeout=seconds)
    try:
        connection.request("GET", "/" + path)
        response = connection.getresponse()
        response.read()
        return response.status
    except OSError as error:
        return f"no answer ({error!r})"
    finally:
        connection.close()


def run_case(bin_dir, fixtures, hosts, case):
    """Runs one case in a prefix of its own; answers its failures."""
    title, where, kind = case
    check = Checks()
    with tempfile.TemporaryDirectory(prefix="diduzi-odd-files-") as prefix:
        served = served_content(prefix, hosts[1], {MOVIE: MOVIE_DATA, WORDS: WORDS_DATA})
        config_path = os.path.join(prefix, "server.json")
        with open(config_path, "w") as out:
            json.dump({"version": INSTALLED_VERSION, **served}, out)
        server = start_course_server(fixtures, config_path, prefix, hosts)
        env = headless_env(prefix)
        data_folder = data_folder_of(prefix)
        log_path = os.path.join(data_folder, "log.txt")

        # The listed words come after the main movie, so that the movie is in the cache to be asked
        # for even where the check of the words never ends.
        if where == "stale temporary":
            cached = cache_path(data_folder, WORDS)
            odd = os.path.join(os.path.dirname(cached),
                               f"~{os.path.basename(cached)}.{ended_process_id()}.1.part")
        else:
            odd = cache_path(data_folder, WORDS if where == "listed" else ASKED)
        os.makedirs(os.path.dirname(odd), exist_ok=True)
        if kind == "fifo":
            os.mkfifo(odd)
        else:
            os.symlink("/dev/zero", odd)

        client = Client([os.path.join(bin_dir, "diduzi.exe")], log_path, env=env, cwd=bin_dir,
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            check(wait_until(lambda: "step|0006" in log_lines(log_path), 20),
                  f"{title}: the start never logged step 0006; the end of log.txt: {log_lines(log_path)[-4:]}")
            status = get(MOVIE)
            check(status == 200, f"{title}: a GET of the cached main movie was answered {status}, not 200")
            if where == "asked":
                status = get(ASKED)
                check(status == 503, f"{title}: a GET of it was answered {status}, not 503")
                status = get(MOVIE)
                check(status == 200, f"{title}: a GET of the main movie after it was answered {status}, not 200")
            if where == "listed":
                # The words are the one listed file whose digest differs: the FIFO gives none.
                check(any(line.endswith("md5不匹配") for line in log_lines(log_path)),
                      f"{title}: the check did not take it for a file whose digest differs")
            client.process.send_signal(signal.SIGTERM)
            code = client.wait(10)
            check(code == 0, f"{title}: SIGTERM did not end the program with 0 within 10 s ({code})")
            # The program waits for its sweep before it ends.
            if where == "stale temporary":
                check(os.path.lexists(odd) and stat.S_ISFIFO(os.lstat(odd).st_mode),
                      f"{title}: the sweep did not leave it alone")
        finally:
            client.stop()
            server.stdin.close()
            server.wait(timeout=10)
    return check.failures


def main():
    bin_dir, fixtures = (os.path.abspath(arg) for arg in sys.argv[1:3])
    hosts = tuple(sys.argv[3:6])
    failures = []
    for case in CASES:
        failures += run_case(bin_dir, fixtures, hosts, case)
    if failures:
        sys.exit(1)
    print("odd files end-to-end test passed")


if __name__ == "__main__":
    main()
