#!/usr/bin/python3
"""Starts diduzi.exe on the virtual display against the fake course server and checks the window.

Run by CTest inside tests/support/run-under-xvfb.sh (Xvfb and openbox). Arguments: the program
folder (build/bin), the fixtures folder and the artefacts folder for the screenshot.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

from e2e_support import run, start_course_server, wait_until

TITLE = "Diduzi识字"




def find_window(process):
    def look():
        if process.poll() is not None:
            raise SystemExit(f"diduzi.exe ended early with code {process.returncode}")
        found = run("xdotool", "search", "--onlyvisible", "--name", TITLE).stdout.split()
        return found[0] if found else None

    return wait_until(look)


def geometry(window):
    values = {}
    for line in run("xdotool", "getwindowgeometry", "--shell", window).stdout.splitlines():
        key, _, value = line.partition("=")
        values[key] = value
    return int(values.get("WIDTH", 0)), int(values.get("HEIGHT", 0))


def press(window, key):
    run("xdotool", "windowactivate", "--sync", window)
    run("xdotool", "key", "--clearmodifiers", key)


def main():
    bin_dir, fixtures, artefacts = sys.argv[1:4]
    hosts = sys.argv[4:7]
    os.makedirs(artefacts, exist_ok=True)
    failures = []

    def check(condition, message):
        if not condition:
            failures.append(message)
            print("FAILED: " + message, flush=True)

    with tempfile.TemporaryDirectory(prefix="diduzi-e2e-") as prefix:
        env = dict(os.environ, DIDUZI_PREFIX=prefix, HOME=os.path.join(prefix, "home"), TZ="Asia/Shanghai")
        os.makedirs(env["HOME"])

        config = os.path.join(prefix, "server.json")
        with open(config, "w") as out:
            out.write('{"version": "1.5-2.30"}')
        server = start_course_server(fixtures, config, prefix, hosts)

        client = subprocess.Popen([os.path.join(bin_dir, "diduzi.exe")], env=env, cwd=bin_dir)
        try:
            window = find_window(client)
            check(window is not None, "the window did not appear")
            if window:
                width, height = geometry(window)
                check((width, height) == (960, 540), f"client area is {width}x{height}, not 960x540")
                name = run("xdotool", "getwindowname", window).stdout.strip()
                check(name == TITLE, f"title is {name!r}")

                for key in ("Return", "Escape"):
                    press(window, key)
                    time.sleep(0.3)
                    check(client.poll() is None, f"{key} ended the program")

                run("import", "-window", "root", os.path.join(artefacts, "diduzi-main-window.png"))

                run("wmctrl", "-i", "-c", window)
                ended = wait_until(lambda: client.poll() is not None, 15)
                check(ended, "closing the window did not end the program")
                check(client.returncode == 0, f"the program ended with code {client.returncode}")
        finally:
            if client.poll() is None:
                client.kill()
                client.wait()
            server.stdin.close()
            server.wait(timeout=10)

        log_path = os.path.join(prefix, "drive_c", "ProgramData", "diduzi", "log.txt")
        log = open(log_path, "rb").read().decode("gbk") if os.path.exists(log_path) else ""
        if log:
            shutil.copy(log_path, os.path.join(artefacts, "diduzi-log.txt"))
        lines = [line[12:] for line in log.split("\r\r\n") if line]
        expected = ["start|0", "step|0000", "step|0001", "step|0002", "step|0003", "sys|port=35611",
                    "sys|localconfig 更新成功", "sys|version=1.5-2.30", "step|0004"]
        # The local server takes 8816 (or a port of the system's choice) when 5611 is taken.
        if len(lines) > 5 and lines[5].startswith("sys|port="):
            expected[5] = lines[5]
        check(lines[:len(expected)] == expected, f"log.txt holds {lines}")
        check(os.path.exists(os.path.join(prefix, "drive_c", "ProgramData", "diduzi", "config.txt")),
              "config.txt was not written")

    if failures:
        sys.exit(1)
    print("main window end-to-end test passed")


if __name__ == "__main__":
    main()
