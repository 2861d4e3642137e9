#!/usr/bin/python3
"""Starts diduzi.exe on the virtual display against the fake course server and checks the window.

Run by CTest inside tests/support/run-under-xvfb.sh (Xvfb and openbox). Arguments: the program
folder (build/bin), the fixtures folder and the artefacts folder for the screenshot.
"""

import os
import shutil
import sys
import tempfile
import time

from e2e_support import (FIRST_PORT, Checks, Client, data_folder_of, log_lines, run, start_course_server,
                         visible_windows, wait_until)

TITLE = "Diduzi识字"
# How long the window is given to react to a key before the test looks whether it is still there.
KEY_SETTLE = 0.5


def find_window(client):
    def look():
        if client.process.poll() is not None:
            raise SystemExit(f"diduzi.exe ended early with code {client.process.returncode}")
        found = visible_windows(TITLE)
        return found[0] if found else None

    return wait_until(look)


def listed(window):
    """Whether the window manager lists the window (wmctrl -l); a failing wmctrl is an error, not
    an answer."""
    result = run("wmctrl", "-l")
    if result.returncode != 0:
        raise SystemExit(f"wmctrl -l failed with {result.returncode}: {result.stderr}")
    return any(int(line.split()[0], 16) == int(window) for line in result.stdout.splitlines() if line.strip())


def geometry(window):
    values = {}
    for line in run("xdotool", "getwindowgeometry", "--shell", window).stdout.splitlines():
        key, _, value = line.partition("=")
        values[key] = value
    return int(values.get("WIDTH", 0)), int(values.get("HEIGHT", 0))


def press(window, key):
    """Presses a key in the window; answers what went wrong, or None."""
    for command in (("xdotool", "windowactivate", "--sync", window), ("xdotool", "key", "--clearmodifiers", key)):
        result = run(*command)
        if result.returncode != 0:
            return f"{' '.join(command)} failed with {result.returncode}: {result.stderr.strip()}"
    return None


def main():
    bin_dir, fixtures, artefacts = sys.argv[1:4]
    hosts = sys.argv[4:7]
    os.makedirs(artefacts, exist_ok=True)
    check = Checks()
    failures = check.failures

    with tempfile.TemporaryDirectory(prefix="diduzi-e2e-") as prefix:
        env = dict(os.environ, DIDUZI_PREFIX=prefix, HOME=os.path.join(prefix, "home"), TZ="Asia/Shanghai")
        os.makedirs(env["HOME"])

        config = os.path.join(prefix, "server.json")
        with open(config, "w") as out:
            out.write('{"version": "1.5-2.30"}')
        server = start_course_server(fixtures, config, prefix, hosts)

        log_path = os.path.join(data_folder_of(prefix), "log.txt")
        client = Client([os.path.join(bin_dir, "diduzi.exe")], log_path, env=env, cwd=bin_dir)
        try:
            window = find_window(client)
            check(window is not None, "the window did not appear")
            if window:
                width, height = geometry(window)
                check((width, height) == (960, 540), f"client area is {width}x{height}, not 960x540")
                name = run("xdotool", "getwindowname", window).stdout.strip()
                check(name == TITLE, f"title is {name!r}")

                for key in ("Return", "Escape"):
                    problem = press(window, key)
                    check(problem is None, f"{key}: {problem}")
                    time.sleep(KEY_SETTLE)
                    check(client.process.poll() is None, f"{key} ended the program")
                    check(listed(window), f"{key} closed the window")

                run("import", "-window", "root", os.path.join(artefacts, "diduzi-main-window.png"))

                closed = run("wmctrl", "-i", "-c", window)
                check(closed.returncode == 0, f"wmctrl -c failed with {closed.returncode}: {closed.stderr}")
                code = client.wait(15)
                check(code is not None, "closing the window did not end the program")
                check(code == 0, f"the program ended with code {code}")
        finally:
            client.stop()
            server.stdin.close()
            server.wait(timeout=10)

        if os.path.exists(log_path):
            shutil.copy(log_path, os.path.join(artefacts, "diduzi-log.txt"))
        lines = log_lines(log_path)
        # The test has the fixed ports to itself (a network namespace of its own), so the local
        # server is on the first one: its port line is that port plus 30000.
        expected = ["start|0", "step|0000", "step|0001", "step|0002", "step|0003", f"sys|port={FIRST_PORT + 30000}",
                    "sys|localconfig 更新成功", "sys|version=1.5-2.30", "step|0004"]
        check(lines[:len(expected)] == expected, f"log.txt holds {lines}")
        check(os.path.exists(os.path.join(data_folder_of(prefix), "config.txt")),
              "config.txt was not written")

    if failures:
        sys.exit(1)
    print("main window end-to-end test passed")


if __name__ == "__main__":
    main()
