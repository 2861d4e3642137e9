"""What the end-to-end tests share: waiting for a condition, running a desktop tool, and the
client's own digest of a listed file."""

import hashlib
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
