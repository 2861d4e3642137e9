#!/usr/bin/python3
"""SIGTERM while a message box is open ends diduzi.exe as it does without one. On a display (run under
tests/support/run-under-xvfb.sh), a start whose course server cannot be reached shows the box
"网络连接失败…" over the window; the first SIGTERM closes the box and then the window, the program
ends with exit code 0 (the close box's way, not the second signal's), and the log keeps its lines.
Without a display the box's text goes to standard error and is answered at once; SIGTERM after it
ends the program the same way.

Arguments: the program folder (build/bin), the artefacts folder and the service, file and site hosts
the build was configured with.
"""

import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

from e2e_support import Checks, data_folder_of, run, visible_windows, wait_until

BOX_TITLE = "^Diduzi$"  # a framework box's caption is the application title; the window's is longer
NETWORK_FAILURE = "网络连接失败".encode("gbk")
LIST_FAILED = "加载基础配置失败2".encode("gbk")


def closed_loopback_port():
    """A loopback port nothing listens on: connecting to it is refused at once."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def main():
    bin_dir, artefacts = sys.argv[1:3]
    hosts = sys.argv[3:6]
    if not os.environ.get("DISPLAY"):
        print("no display: run under tests/support/run-under-xvfb.sh")
        return 77
    os.makedirs(artefacts, exist_ok=True)
    check = Checks()
    failures = check.failures

    with tempfile.TemporaryDirectory(prefix="diduzi-signal-box-") as prefix:
        # Without a display first.
        env = dict(os.environ, DIDUZI_PREFIX=os.path.join(prefix, "headless"), HOME=os.path.join(prefix, "home"))
        env.pop("DISPLAY", None)
        os.makedirs(env["DIDUZI_PREFIX"])
        os.makedirs(env["HOME"])
        with open(os.path.join(env["DIDUZI_PREFIX"], "connect-to"), "w") as out:
            for host in hosts:
                out.write(f"{host}:80:127.0.0.1:{closed_loopback_port()}\n")
        said_path = os.path.join(prefix, "headless-stderr.txt")
        with open(said_path, "wb") as said:
            client = subprocess.Popen([os.path.join(bin_dir, "diduzi.exe")], env=env, stdout=said, stderr=said)
        try:
            check(wait_until(lambda: NETWORK_FAILURE.decode("gbk").encode() in open(said_path, "rb").read()),
                  "without a display the box's text never reached standard error")
            client.send_signal(signal.SIGTERM)
            try:
                code = client.wait(timeout=10)
                check(code == 0, "without a display: exit code %d after SIGTERM, not 0" % code)
            except subprocess.TimeoutExpired:
                check(False, "without a display the program still ran 10 s after SIGTERM")
        finally:
            if client.poll() is None:
                client.kill()
                client.wait()

        # Then on the display.
        env = dict(os.environ, DIDUZI_PREFIX=prefix, HOME=os.path.join(prefix, "home"), NO_AT_BRIDGE="1")
        port = closed_loopback_port()
        with open(os.path.join(prefix, "connect-to"), "w") as out:
            for host in hosts:
                out.write(f"{host}:80:127.0.0.1:{port}\n")
        stderr_path = os.path.join(prefix, "stderr.txt")
        with open(stderr_path, "wb") as stderr:
            client = subprocess.Popen([os.path.join(bin_dir, "diduzi.exe")], env=env, stdout=stderr, stderr=stderr)
        try:
            box = wait_until(lambda: visible_windows(BOX_TITLE),
                             seconds=30)
            check(bool(box), "no message box showed")
            if box:
                name = run("xdotool", "getwindowname", box[0]).stdout.strip()
                check(name == "Diduzi", "the box is titled %r" % name)
                run("import", "-window", "root", os.path.join(artefacts, "signal-behind-box.png"))
            client.send_signal(signal.SIGTERM)
            started = time.monotonic()
            try:
                code = client.wait(timeout=10)
                check(code == 0, "exit code %d after SIGTERM, not 0" % code)
            except subprocess.TimeoutExpired:
                check(False, "the program still ran 10 s after SIGTERM with the box open")
                client.kill()
                client.wait()
            print("ended %.1f s after SIGTERM" % (time.monotonic() - started))
        finally:
            if client.poll() is None:
                client.kill()
                client.wait()
        log_path = os.path.join(data_folder_of(prefix), "log.txt")
        log = open(log_path, "rb").read() if os.path.exists(log_path) else b""
        with open(os.path.join(artefacts, "signal-behind-box-log.txt"), "wb") as out:
            out.write(log)
        check(b":start|" in log, "the log has no start line")
        check(LIST_FAILED in log, "the log lacks the content list's failure line")
        said = open(stderr_path, "rb").read()
        # The box was shown, not printed: its text reached standard error only if it was refused.
        check(NETWORK_FAILURE not in said, "the box went to standard error: %r" % said)

    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
