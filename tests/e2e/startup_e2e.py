#!/usr/bin/python3
"""Starts diduzi.exe without a display against the fake course server, three times in one prefix,
and checks what each start leaves behind: log.txt, the cache, and what the server was asked.

1. First start, empty cache: every listed file is downloaded into the cache under its cache path,
   the log holds the steps of a full start and the download count, and the main movie is not
   fetched from the file host (it goes to the local server).
2. Second start: every file is verified, nothing is downloaded, "#下载文件#0".
3. A start whose content list cannot be fetched: "0004-1", and the main movie comes from the file
   host.

Each start is stopped with SIGTERM once it has logged "0006"; the program then closes its window and
ends with 0.

Arguments: the program folder (build/bin), the fixtures folder, then the service host, the file
host and the site root the program was built with.
"""

import json
import os
import signal
import struct
import subprocess
import sys
import tempfile

from e2e_support import (Checks, Client, cache_path, data_folder_of, headless_env, log_lines, served_content,
                         wait_until)

# The version the server announces: the one the program already has, so no start updates it.
INSTALLED_VERSION = "1.5-2.30"



# The course's files: the main movie (a valid uncompressed movie header), a file above 2432 bytes
# that is sampled, and a path with a folder.
FILES = {
    "kvclient.swf": b"FWS\x0a" + struct.pack("<I", 4000) + bytes(i % 251 for i in range(3992)),
    "beta/res/words.xml": b"<words>" + b"<w>\xe5\xad\x97</w>" * 40 + b"</words>",
    "sounds/hello.mp3": bytes(range(256)) * 12,
}



class Start:
    """One run of the program until its start-up worker has logged "0006"."""

    def __init__(self, bin_dir, env, log_path):
        self.log_path = log_path
        # The last start's log goes first, so that its step 0006 is not taken for this one's.
        if os.path.exists(log_path):
            os.remove(log_path)
        self.client = Client([os.path.join(bin_dir, "diduzi.exe")], log_path, env=env, cwd=bin_dir,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.process = self.client.process

    def lines(self):
        return log_lines(self.log_path)

    def run(self, also=lambda: True):
        """Waits for step 0006 (and for `also`, when given), then stops the program. Answers whether
        both came before the program ended by itself."""
        finished = wait_until(lambda: ("step|0006" in self.lines() and also()) or self.process.poll() is not None)
        ended_early = self.process.poll() is not None
        # The program is stopped as a desktop session would stop it: it closes its window and ends.
        self.stopped = False
        if not ended_early:
            self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(timeout=10)
            self.stopped = not ended_early and self.process.returncode == 0
        except subprocess.TimeoutExpired:
            pass
        self.client.stop()
        self.stderr = self.process.stderr.read().decode("utf-8", errors="replace")
        self.process.stderr.close()
        return finished and not ended_early


def requests(log_file, since):
    """The requests the server logged after the first `since` ones: (method, target, host)."""
    with open(log_file, encoding="latin-1") as f:
        rows = [line.rstrip("\n").split("\t") for line in f if line.strip()]
    return [(row[0], row[1].split("?")[0], row[2].removesuffix(":80")) for row in rows[since:]]


def main():
    bin_dir, fixtures = (os.path.abspath(arg) for arg in sys.argv[1:3])
    service_host, file_host, site_root = sys.argv[3:6]
    check = Checks()
    failures = check.failures

    with tempfile.TemporaryDirectory(prefix="diduzi-startup-") as prefix:
        served = served_content(prefix, file_host, FILES)
        config_path = os.path.join(prefix, "server.json")

        def configure(**extra):
            config = {"version": INSTALLED_VERSION, **served}
            config.update(extra)
            with open(config_path, "w") as out:
                json.dump(config, out)

        configure()
        server_log = os.path.join(prefix, "requests.log")
        server = subprocess.Popen(
            ["/usr/bin/python3", "-I", os.path.join(fixtures, "course_server.py"), "--config", config_path,
             "--log", server_log, "--watch-stdin", "--idle", "120"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            port = int(server.stdout.readline())
            with open(os.path.join(prefix, "connect-to"), "w") as out:
                for host in (service_host, file_host, site_root):
                    out.write(f"{host}:80:127.0.0.1:{port}\n")

            env = headless_env(prefix)
            data_folder = data_folder_of(prefix)
            log_path = os.path.join(data_folder, "log.txt")
            movie = ("GET", "/kvclient.swf", file_host)

            # 1. The first start fills the cache.
            start = Start(bin_dir, env, log_path)
            check(start.run(), f"first start: no step 0006 (stderr: {start.stderr!r})")
            check(start.stopped, f"first start: SIGTERM did not end it with 0 ({start.process.returncode})")
            lines = start.lines()
            steps = [line for line in lines if line.startswith("step|1") or line.startswith("step|0004-")
                     or line in ("step|0005", "step|0006") or line.startswith("sys|#")]
            expected = (["step|1002", "step|1004", "step|1005"] + ["step|10061", "step|10062"] * len(FILES)
                        + ["step|1007", f"sys|#下载文件#{len(FILES)}", "step|0005", "step|0006"])
            check(steps == expected, f"first start logged {steps}, not {expected}")
            check(lines and lines[0] == "start|0", f"first start: log.txt begins {lines[:1]}")
            for path, data in FILES.items():
                cached = cache_path(data_folder, path)
                check(os.path.exists(cached) and open(cached, "rb").read() == data,
                      f"{path} is not in the cache as {cached}")
            asked = requests(server_log, 0)
            fetched = [target for method, target, host in asked if host == file_host]
            check(sorted(fetched) == sorted("/" + path for path in FILES),
                  f"first start fetched {fetched} from the file host")
            # The main movie went to the local server: the file host saw kvclient.swf only once,
            # for the cache, and never again for the movie.
            check(asked.count(movie) == 1, f"first start asked for the main movie {asked.count(movie)} times")
            seen = len(asked)

            # 2. The second start verifies everything and downloads nothing.
            start = Start(bin_dir, env, log_path)
            check(start.run(), f"second start: no step 0006 (stderr: {start.stderr!r})")
            check(start.stopped, f"second start: SIGTERM did not end it with 0 ({start.process.returncode})")
            lines = start.lines()
            check("sys|#下载文件#0" in lines, f"second start logged {lines}")
            check("step|10062" not in lines and "step|0004-1" not in lines, f"second start logged {lines}")
            verified = [line for line in lines if "Omd5=" in line]
            check(len(verified) == len(FILES), f"second start verified {verified}")
            asked = requests(server_log, seen)
            fetched = [target for method, target, host in asked if host == file_host]
            check(fetched == [], f"second start fetched {fetched} from the file host")
            seen += len(asked)

            # 3. A content list that cannot be fetched: the main movie comes from the file host.
            configure(failures={"/basic.aspx": {"status": 500}})
            start = Start(bin_dir, env, log_path)
            check(start.run(also=lambda: movie in requests(server_log, seen)),
                  f"third start: no step 0006 or no fetch of the main movie from the file host "
                  f"(stderr: {start.stderr!r})")
            check(start.stopped, f"third start: SIGTERM did not end it with 0 ({start.process.returncode})")
            lines = start.lines()
            tail = [line for line in lines if line.startswith("step|")][-6:]
            check(tail == ["step|0004", "step|1002", "step|1004", "step|0004-1", "step|0005", "step|0006"],
                  f"third start logged {lines}")
            asked = requests(server_log, seen)
            check(asked.count(("GET", "/basic.aspx", service_host)) == 2,
                  f"third start asked {asked} (the list twice, plain the second time)")
        finally:
            server.stdin.close()
            server.wait(timeout=10)

    if failures:
        sys.exit(1)
    print("start-up end-to-end test passed")


if __name__ == "__main__":
    main()
