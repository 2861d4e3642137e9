"""What the end-to-end tests share: waiting for a condition, running a desktop tool, and the
client's own digest of a listed file."""

import hashlib
import os
import subprocess
import time


def wait_until(condition, seconds=20.0, step=0.05):
    """Asks condition() until it gives something true or the time is up; answers its last answer."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        result = condition()
        if result:
            return result
        time.sleep(step)
    return condition()


def run(*command):
    """Runs a tool (xdotool, wmctrl, import …) and answers its completed process."""
    return subprocess.run(command, capture_output=True, text=True, timeout=20)


def sampled_md5(data):
    """The digest the content list gives for a file: the whole file up to 2432 bytes, else its first
    2048 bytes, 128 from the middle and the last 256."""
    if len(data) > 2432:
        middle = len(data) // 2
        data = data[:2048] + data[middle:middle + 128] + data[-256:]
    return hashlib.md5(data).hexdigest()


def start_course_server(fixtures, config, prefix, hosts, log=None, idle=120):
    """Starts the fake course server with its configuration file and points the client's hosts at
    it through <prefix>/connect-to. The server ends when its standard input is closed (or after
    idle seconds without a request). Answers the server's process."""
    command = ["/usr/bin/python3", "-I", os.path.join(fixtures, "course_server.py"), "--config", config,
               "--watch-stdin", "--idle", str(idle)]
    if log:
        command += ["--log", log]
    server = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    port = int(server.stdout.readline())
    with open(os.path.join(prefix, "connect-to"), "w") as out:
        for host in hosts:
            out.write(f"{host}:80:127.0.0.1:{port}\n")
    return server
