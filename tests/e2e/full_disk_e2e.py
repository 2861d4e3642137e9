#!/usr/bin/python3
"""The real diduzi.exe, display-less, with its prefix on a small file system of its own (an 8 MB
tmpfs) that runs full, against the fake course server:

- the log: while local peers ask the local server for 60 paths, the file system is filled; then
  room comes back and more paths are asked for. Every line of log.txt must be whole, no line may
  stand twice, and the paths asked for once there was room again must be logged;
- a recording: a movie script records a take of a name and uploads it; then the file system is
  filled, and the next recording of that name cannot be saved. Its end answers -21, and the upload
  that follows sends nothing ("无录音"): the older take must never be sent for it.

A tmpfs needs a mount namespace: the test enters one of its own (unshare --mount), which the user
namespace it runs in (tests/support/run-with-own-ports.sh) or root allows. Only where neither is
possible is it skipped (exit 77).

Arguments: the program folder (build/bin), the fixtures folder, then the service host, the file
host and the site root the program was built with.
"""

import errno
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

from e2e_support import Checks, Client, data_folder_of, file_microphone, headless_env, log_lines, \
    served_content, start_course_server, start_upload_server, uploads_in, wait_until
from log_file_e2e import ask_local_server
from startup_e2e import FILES, INSTALLED_VERSION

SKIPPED = 77
LOG_LINE = re.compile(rb"^\d\dd\d\d:\d\d:\d\d:[^|\r\n]*\|[^\r\n]*$")
STAMP = re.compile(rb"\d\dd\d\d:\d\d:\d\d:")
SMALL_SIZE = "8m"


def skip(reason):
    print(f"full_disk_e2e: SKIPPED: {reason}", file=sys.stderr)
    sys.exit(SKIPPED)


def enter_mount_namespace():
    """Runs the rest of the test in a mount namespace of its own, so that the file systems it
    mounts are seen by it and the programs it starts, and go with them."""
    if os.environ.get("DIDUZI_OWN_MOUNTS") == "1":
        return
    tried = subprocess.run(["unshare", "--mount", "true"], capture_output=True, text=True)
    if tried.returncode != 0:
        skip(f"no mount namespace can be made here (unshare --mount: {tried.stderr.strip()}); "
             "run as root or where user namespaces are allowed")
    env = dict(os.environ, DIDUZI_OWN_MOUNTS="1")
    os.execvpe("unshare", ["unshare", "--mount", sys.executable, os.path.abspath(__file__), *sys.argv[1:]], env)


class SmallFileSystem:
    """A tmpfs of SMALL_SIZE mounted on a fresh folder, and a filler file that takes all its room."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="diduzi-full-disk-")
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={SMALL_SIZE},mode=0700", "tmpfs",
                                  self.folder], capture_output=True, text=True)
        if mounted.returncode != 0:
            os.rmdir(self.folder)
            skip(f"a tmpfs cannot be mounted here: {mounted.stderr.strip()}")
        self.filler = os.path.join(self.folder, "filler")

    def fill(self):
        """Writes the filler until the file system refuses another byte."""
        fd = os.open(self.filler, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
        try:
            for block in (1 << 16, 1 << 10, 1):
                while True:
                    try:
                        if os.write(fd, b"\0" * block) == 0:
                            break
                    except OSError as error:
                        if error.errno != errno.ENOSPC:
                            raise
                        break
        finally:
            os.close(fd)
        return os.statvfs(self.folder).f_bavail == 0

    def free(self):
        os.remove(self.filler)

    def remove(self):
        subprocess.run(["umount", "-l", self.folder], capture_output=True)
        os.rmdir(self.folder)


def keep(path, name):
    """Copies a file the test read into its artefacts folder, for a look after a failure."""
    artefacts = os.environ.get("DIDUZI_ARTEFACTS")
    if artefacts and os.path.exists(path):
        os.makedirs(artefacts, exist_ok=True)
        shutil.copy(path, os.path.join(artefacts, name))


def stop(client):
    """Ends the program as a desktop session would; answers its exit code (None when it hung)."""
    if client.process.poll() is None:
        client.process.send_signal(signal.SIGTERM)
    code = client.wait(15)
    client.stop()
    return code


def full_log(bin_dir, fixtures, hosts, work, check):
    disk = SmallFileSystem()
    try:
        prefix = disk.folder
        config = os.path.join(work, "log-server.json")
        with open(config, "w") as out:
            json.dump({"version": INSTALLED_VERSION, **served_content(work, hosts[1], FILES)}, out)
        server = start_course_server(fixtures, config, prefix, hosts)
        log_path = os.path.join(data_folder_of(prefix), "log.txt")
        with open(os.path.join(work, "log-stderr.txt"), "wb") as stderr:
            client = Client([os.path.join(bin_dir, "diduzi.exe")], log_path, env=headless_env(prefix),
                            cwd=bin_dir, stdout=subprocess.DEVNULL, stderr=stderr)
        before = [f"/before{i}".encode() for i in range(3)]
        # Lines of many lengths.
        during = [f"/full{i:02d}_".encode() + b"x" * (150 + (37 * i) % 400) for i in range(60)]
        after = [f"/after{i}".encode() for i in range(3)]
        try:
            check(wait_until(lambda: "step|0006" in log_lines(log_path), 30), "the program did not start")
            for target in before:
                ask_local_server(target)
            check(wait_until(lambda: "web|/before2" in log_lines(log_path), 10), "the first requests were not logged")
            check(disk.fill(), "the file system did not run full")
            # The file system gives room by pages: the room left is the rest of the log's last page.
            # The first request's line is made longer than that, so its write is cut short and must
            # be taken back; its shorter not-found line may still fit whole.
            filled_at = os.path.getsize(log_path)
            room = -filled_at % os.sysconf("SC_PAGE_SIZE")
            during[0] = b"/full00_" + b"x" * (room + 64)
            ask_local_server(during[0])
            added = open(log_path, "rb").read()[filled_at:]
            check(b"/full00_" not in added and (not added or added.endswith(b"\r\r\n")),
                  f"a line without room was not taken back: log.txt grew by {added[:100]!r}...")
            for target in during[1:]:
                ask_local_server(target)
            disk.free()
            for target in after:
                ask_local_server(target)
            check(wait_until(lambda: "web|/after2" in log_lines(log_path), 10),
                  "the requests made once there was room again were not all logged")
            code = stop(client)
            check(code == 0, f"the program ended with {code} on SIGTERM")
        finally:
            client.stop()
            server.stdin.close()
            server.wait(timeout=10)

        raw = open(log_path, "rb").read()
        check(raw.endswith(b"\r\r\n"), f"log.txt does not end with a whole line: {raw[-80:]!r}")
        lines = raw.split(b"\r\r\n")[:-1] if raw.endswith(b"\r\r\n") else raw.split(b"\r\r\n")
        texts = [line[12:] for line in lines]
        # A line cut short and the next one glued to it read as one line with two time stamps.
        broken = [line for line in lines if not LOG_LINE.match(line) or STAMP.search(line[12:])
                  or line[12:].startswith(b"web|/full") and line[16:] not in during]
        check(not broken, f"lines that are not whole: {[line[:60] + b'...' + line[-60:] for line in broken]}")
        for target in before + after:
            count = texts.count(b"web|" + target)
            check(count == 1, f"the request for {target!r} was logged {count} times")
        logged = [target for target in during if b"web|" + target in texts]
        twice = [target for target in during if texts.count(b"web|" + target) > 1]
        check(not twice, f"requests logged twice: {twice}")
        check(len(logged) < len(during), "every request was logged: the log never ran out of room")
        keep(log_path, "log.txt")
    finally:
        disk.remove()


def full_recording(bin_dir, fixtures, hosts, work, check):
    service_host = hosts[0]
    disk = SmallFileSystem()
    try:
        prefix = disk.folder
        server_files = os.path.join(work, "recording-server")
        os.makedirs(server_files)
        server, requests = start_upload_server(bin_dir, fixtures, server_files, prefix, hosts, INSTALLED_VERSION)

        # The movie records a take and uploads it, waits until the test has filled the file
        # system (a file appears on the course server), records the same name again and uploads.
        script = os.path.join(work, "recording-script.txt")
        transcript = os.path.join(work, "recording-transcript.txt")
        with open(script, "w") as out:
            out.write("movie kvclient.swf\n"
                      "request _ac_startrecord\n"
                      "wait 5000\n"
                      "request _ac_endrecord hello\n"
                      "request _ac_uploadrecord hello 77\n"
                      f"fetch http://{service_host}/disk-full.txt 60000\n"
                      "request _ac_startrecord\n"
                      "wait 2000\n"
                      "request _ac_endrecord hello\n"
                      "request _ac_uploadrecord hello 77\n"
                      "close\n")
        env = headless_env(prefix)
        env["ALSA_CONFIG_PATH"] = file_microphone(work)
        env.update(DIDUZI_MOVIE_SCRIPT=script, DIDUZI_MOVIE_TRANSCRIPT=transcript)

        def played():
            return open(transcript, encoding="utf-8").read().splitlines() if os.path.exists(transcript) else []

        first_upload = 'request _ac_uploadrecord "hello" "77" -> '
        log_path = os.path.join(data_folder_of(prefix), "log.txt")
        client = Client([os.path.join(bin_dir, "diduzi.exe")], log_path, env=env, cwd=bin_dir,
                        stdout=subprocess.DEVNULL)
        try:
            check(wait_until(lambda: any(line.startswith(first_upload) for line in played()), 40),
                  "the first take was not uploaded")
            check(disk.fill(), "the file system did not run full")
            with open(os.path.join(server_files, "content", "disk-full.txt"), "w") as out:
                out.write("full\n")
            code = client.wait(40)
            check(code == 0, f"the script did not close the program (exit {code})")
        finally:
            client.stop()
            server.stdin.close()
            server.wait(timeout=10)

        keep(transcript, "recording-transcript.txt")
        lines = played()
        steps = [line for line in lines if line.startswith("request _ac_")]
        expected = ['request _ac_startrecord -> "0"',
                    'request _ac_endrecord "hello" -> "0"',
                    'request _ac_uploadrecord "hello" "77" -> "0"',
                    'request _ac_startrecord -> "0"',
                    'request _ac_endrecord "hello" -> "-21"',
                    'request _ac_uploadrecord "hello" "77" -> "无录音"']
        check(steps == expected, "the movie's requests were answered:\n  " + "\n  ".join(lines))
        uploads = uploads_in(requests)
        check(len(uploads) == 1, f"the course server was sent {len(uploads)} uploads, not the first take's alone: "
                                 f"{[upload[:4] for upload in uploads]}")
    finally:
        disk.remove()


def main():
    enter_mount_namespace()
    bin_dir, fixtures = (os.path.abspath(arg) for arg in sys.argv[1:3])
    hosts = sys.argv[3:6]
    check = Checks()
    with tempfile.TemporaryDirectory(prefix="diduzi-full-disk-work-") as work:
        full_log(bin_dir, fixtures, hosts, work, check)
        full_recording(bin_dir, fixtures, hosts, work, check)
    if check.failures:
        sys.exit(1)
    print("full disk end-to-end test passed")


if __name__ == "__main__":
    main()
