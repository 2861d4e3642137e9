#!/usr/bin/python3
"""What outsiders put into log.txt, with the real diduzi.exe (display-less) against the fake course
server:

- the course server answers the content list with a reply that holds a line end: the two failure
  lines quote it with its control bytes as %XX, on one line each;
- the version reply ends in CR LF: the version line quotes it as %0D%0A;
- a local peer asks the local server for paths with a zero byte and with an encoded CR LF that
  would forge a log line of its own: each request gives one whole "web" line, the bytes below 0x20
  written as %XX, and no forged line;
- a local peer asks for paths with a lone GBK lead byte, a lead byte before DEL, the byte 0x80, a
  DEL and a "%": those bytes are written as %XX too, and a Chinese name stays as it was sent.

Every line of the log must be whole and in the log's format, the whole file must convert from GBK
with iconv, and no byte below 0x20 but the line ends, and no DEL, may stand in it.

Arguments: the program folder (build/bin), the fixtures folder, then the service host, the file
host and the site root the program was built with.
"""

import json
import os
import re
import socket
import subprocess
import sys
import tempfile

from e2e_support import Checks, data_folder_of, headless_env, start_course_server, wait_until
from startup_e2e import INSTALLED_VERSION, Start

LOG_LINE = re.compile(r"^\d\dd\d\d:\d\d:\d\d:[^|\r\n]*\|[^\r\n]*$")
# A reply without the list's marker; the failure lines quote its first 30 bytes.
BAD_REPLY = "no list\r\n01d00:00:00:sys|forged" + "." * 300


def ask_local_server(target):
    with socket.create_connection(("127.0.0.1", 5611), timeout=5) as peer:
        peer.sendall(b"GET " + target + b" HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")
        while peer.recv(65536):
            pass


def main():
    bin_dir, fixtures = (os.path.abspath(arg) for arg in sys.argv[1:3])
    service_host, file_host, site_root = sys.argv[3:6]
    check = Checks()
    failures = check.failures

    with tempfile.TemporaryDirectory(prefix="diduzi-log-") as prefix:
        config_path = os.path.join(prefix, "server.json")
        with open(config_path, "w") as out:
            json.dump({"version": INSTALLED_VERSION + "\r\n",
                       "routes": {"/basic.aspx": {"status": 200, "body": BAD_REPLY}}}, out)
        server = start_course_server(fixtures, config_path, prefix, (service_host, file_host, site_root))
        env = headless_env(prefix)
        log_path = os.path.join(data_folder_of(prefix), "log.txt")
        start = Start(bin_dir, env, log_path)
        # "识字" in GBK, escaped, is a valid pair each and stays as it is.
        targets = [b"/a%00b.txt", b"/x%0d%0a12d00:00:00:sys|forged.txt", b"/x%81", b"/%FE%7F", b"/%80",
                   b"/a%7Fb", b"/100%25%CA%B6%D7%D6", b"/tab%09%1f.txt"]

        def asked():
            for target in targets:
                ask_local_server(target)
            return True

        try:
            check(start.run(also=lambda: wait_until(asked, 5) and "web|/tab%09%1F.txt" in start.lines()),
                  f"the program did not start or did not log the requests (stderr: {start.stderr!r})")
        finally:
            server.stdin.close()
            server.wait(timeout=10)

        raw = open(log_path, "rb").read()
        converted = subprocess.run(["iconv", "-f", "GBK", "-t", "UTF-8"], input=raw, capture_output=True)
        check(converted.returncode == 0,
              f"iconv -f GBK does not convert log.txt whole: {converted.stderr.decode(errors='replace')}")
        stray = sorted({byte for byte in raw.replace(b"\r\r\n", b"") if byte < 0x20 or byte == 0x7F})
        check(not stray, f"log.txt holds control bytes or DEL beside the line ends: {stray}")
        text = raw.decode("gbk", errors="replace")
        check(text.endswith("\r\r\n"), "log.txt does not end with a whole line")
        raw_lines = text.split("\r\r\n")[:-1]
        broken = [line for line in raw_lines if not LOG_LINE.match(line)]
        check(not broken, f"lines that are not whole: {broken}")
        lines = start.lines()
        for expected in ("web|/a%00b.txt", "web|/x%0D%0A12d00:00:00:sys|forged.txt", "web|/x%81", "web|/%FE%7F",
                         "web|/%80", "web|/a%7Fb", "web|/100%25识字", "web|/tab%09%1F.txt",
                         f"sys|version={INSTALLED_VERSION}%0D%0A"):
            check(expected in lines, f"no line {expected!r} in {lines}")
        check(not any(line.startswith("sys|forged") for line in lines), f"a forged line: {lines}")
        quoted = [line for line in lines if line.startswith("sys|加载基础配置失败")]
        # The first reply is read as a scrambled one, so only its control bytes stand as they were
        # sent; the second is taken as plain text.
        check(len(quoted) == 2 and "%0D" in quoted[0] and "%0A" in quoted[0] and quoted[1].endswith(",no list%0D%0A01d00:00:00:sys|forge"),
              f"the failure lines do not quote the reply escaped: {quoted}")

    if failures:
        sys.exit(1)
    print("log file end-to-end test passed")


if __name__ == "__main__":
    main()
