#!/usr/bin/python3
"""Nothing that stands where the program looks for a file holds the program up: a FIFO (which an
open waits on until its other end comes), or a symbolic link to a device. Nor does the program open
such a thing to find out what it is: a process waiting at a FIFO's other end goes on waiting. Each
case runs the real diduzi.exe in a prefix of its own against the fake course server:

- a FIFO named like a temporary of an ended process, in a folder of the cache: the start's sweep
  leaves it alone;
- a FIFO at the cache path of a listed file: the content check takes it for a file that cannot be
  read and goes on;
- a FIFO at the cache path of a file the movie asks the local server for, one with a writer waiting
  in its open, and a symbolic link to /dev/zero at such a path: the server answers 503, as for a
  file it cannot open, and the writer still waits;
- a FIFO at the prefix's cookie file, which the transfer library opens itself, alone and with a
  writer waiting: it is taken for no cookie file;
- in a copy of the program folder, a FIFO in place of the display module (with a display), which
  is taken for missing, and no module at all: the copy lies outside the build folder, so it never
  takes the build's module either, says so in one line and runs without windows; and a FIFO with
  a writer waiting in place of the MP3 encoder library: a movie script records a take, whose end
  answers as without the library.

In each case the start-up check ends with step 0006, a GET of a valid file to the local server is
answered 200 within 5 s, and SIGTERM ends the program within 10 s (the recording case ends by its
script instead).

Arguments: the program folder (build/bin), the fixtures folder, then the service host, the file
host and the site root the program was built with.
"""

import http.client
import json
import os
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile

from e2e_support import (FIRST_PORT, Checks, Client, cache_path, data_folder_of, file_microphone, headless_env,
                         log_lines, served_content, start_course_server, visible_windows, wait_until)
from startup_e2e import INSTALLED_VERSION

MOVIE = "kvclient.swf"
MOVIE_DATA = b"FWS\x0a" + struct.pack("<I", 4000) + bytes(i % 251 for i in range(3992))
WORDS = "beta/res/words.xml"
WORDS_DATA = b"<words>" + b"<w>x</w>" * 40 + b"</words>"
# The main window's caption, in part.
TITLE = "Diduzi"
# A file the movie asks the local server for that the content list does not name.
ASKED = "sounds/asked.mp3"

# Where the odd entry stands, and what it is: a FIFO, one with a writer waiting in its open, or a
# link to /dev/zero.
CASES = [
    ("a FIFO named as a stale temporary in a cache folder", "stale temporary", "fifo"),
    ("a FIFO at a listed file's cache path", "listed", "fifo"),
    ("a FIFO at a GET's target", "asked", "fifo"),
    ("a FIFO at a GET's target with a writer waiting", "asked", "waiting fifo"),
    ("a symbolic link to /dev/zero at a GET's target", "asked", "zero"),
    ("a FIFO at the cookie file", "cookies", "fifo"),
    ("a FIFO at the cookie file with a writer waiting", "cookies", "waiting fifo"),
    ("a FIFO in place of the display module", "display_gtk.so", "fifo"),
    ("no display module beside the program", "display_gtk.so", "missing"),
]
# The recording case: the encoder library is loaded only to make an MP3.
ENCODER = "lame_enc.dll"

# A process that opens a FIFO for writing and waits there for a reader. SIGUSR1 ends the wait: it
# exits 3 when its open was still waiting, and otherwise (something opened the FIFO for reading
# and let the open through) any other way.
WRITER = """
import os, signal, sys
class Interrupted(Exception):
    pass
def interrupt(*_):
    raise Interrupted()
signal.signal(signal.SIGUSR1, interrupt)
print("opening", flush=True)
try:
    fd = os.open(sys.argv[1], os.O_WRONLY)
except Interrupted:
    sys.exit(3)
os.close(fd)
sys.exit(4)
"""


class WaitingWriter:
    """A process waiting in its open of the FIFO for a reader."""

    def __init__(self, fifo):
        self.process = subprocess.Popen(["/usr/bin/python3", "-I", "-c", WRITER, fifo], stdout=subprocess.PIPE,
                                        text=True)
        self.process.stdout.readline()
        # Once it said so, the one call it can wait in is the open: /proc names the call.
        self.waits = wait_until(lambda: self._in_call(), 10)

    def _in_call(self):
        try:
            with open(f"/proc/{self.process.pid}/syscall") as call:
                return call.read().split(" ")[0].isdigit()
        except OSError:
            return False

    def still_waiting(self):
        """Ends the wait; answers whether nothing had let the open through."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGUSR1)
        return self.process.wait(timeout=10) == 3

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()


def ended_process_id():
    """The id of a process that has ended and been collected."""
    child = subprocess.Popen(["/bin/true"])
    child.wait()
    return child.pid


def copy_program_folder(bin_dir, prefix):
    """A copy of the program folder in the prefix, for a case that changes what it holds."""
    folder = os.path.join(prefix, "program")
    shutil.copytree(bin_dir, folder, symlinks=True)
    return folder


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
        program_folder = bin_dir
        if where == "stale temporary":
            cached = cache_path(data_folder, WORDS)
            odd = os.path.join(os.path.dirname(cached),
                               f"~{os.path.basename(cached)}.{ended_process_id()}.1.part")
        elif where == "cookies":
            odd = os.path.join(prefix, "cookies.txt")
        elif where == "display_gtk.so":
            program_folder = copy_program_folder(bin_dir, prefix)
            odd = os.path.join(program_folder, where)
            os.remove(odd)
            env["DISPLAY"] = os.environ.get("DISPLAY", "")
        else:
            odd = cache_path(data_folder, WORDS if where == "listed" else ASKED)
        os.makedirs(os.path.dirname(odd), exist_ok=True)
        if kind == "zero":
            os.symlink("/dev/zero", odd)
        elif kind != "missing":
            os.mkfifo(odd)
        writer = WaitingWriter(odd) if kind == "waiting fifo" else None
        if writer:
            check(writer.waits, f"{title}: the writer never waited in its open")

        said_path = os.path.join(prefix, "stderr.txt")
        with open(said_path, "wb") as said:
            client = Client([os.path.join(program_folder, "diduzi.exe")], log_path, env=env, cwd=program_folder,
                            stdout=subprocess.DEVNULL, stderr=said)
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
            if where == "display_gtk.so":
                # The module beside the program is the only one a copy outside the build folder
                # takes: without it there are no windows, and the build's module is never loaded.
                said = open(said_path, "rb").read().decode("utf-8", "replace")
                line = f"display: the GTK display module cannot be loaded: {odd}: no regular file; windows are not shown\n"
                check(line in said, f"{title}: standard error did not say {line!r}, but {said!r}")
                check(not visible_windows(TITLE), f"{title}: a window was shown")
            if writer:
                check(writer.still_waiting(), f"{title}: the writer waiting at the FIFO was let through")
            client.process.send_signal(signal.SIGTERM)
            code = client.wait(10)
            check(code == 0, f"{title}: SIGTERM did not end the program with 0 within 10 s ({code})")
            # The program waits for its sweep before it ends.
            if where == "stale temporary":
                check(os.path.lexists(odd) and stat.S_ISFIFO(os.lstat(odd).st_mode),
                      f"{title}: the sweep did not leave it alone")
        finally:
            client.stop()
            if writer:
                writer.stop()
            server.stdin.close()
            server.wait(timeout=10)
    return check.failures


def run_encoder_case(bin_dir, fixtures, hosts):
    """A FIFO, with a writer waiting, in place of the encoder library in a copy of the program
    folder: a movie script records a take and ends it, which makes the MP3, then closes the
    program. The end is answered as for a missing library, and the writer still waits. Answers the
    failures."""
    title = "a FIFO with a writer waiting in place of the MP3 encoder library"
    check = Checks()
    with tempfile.TemporaryDirectory(prefix="diduzi-odd-files-") as prefix:
        served = served_content(prefix, hosts[1], {MOVIE: MOVIE_DATA})
        config_path = os.path.join(prefix, "server.json")
        with open(config_path, "w") as out:
            json.dump({"version": INSTALLED_VERSION, **served}, out)
        server = start_course_server(fixtures, config_path, prefix, hosts)
        program_folder = copy_program_folder(bin_dir, prefix)
        library = os.path.join(program_folder, ENCODER)
        os.remove(library)
        os.mkfifo(library)
        writer = WaitingWriter(library)
        check(writer.waits, f"{title}: the writer never waited in its open")

        script = os.path.join(prefix, "script.txt")
        transcript = os.path.join(prefix, "transcript.txt")
        with open(script, "w") as out:
            out.write("movie kvclient.swf\n"
                      "request _ac_startrecord\n"
                      "wait 2000\n"
                      "request _ac_endrecord hello\n"
                      "close\n")
        env = headless_env(prefix)
        env["ALSA_CONFIG_PATH"] = file_microphone(prefix)
        env.update(DIDUZI_MOVIE_SCRIPT=script, DIDUZI_MOVIE_TRANSCRIPT=transcript)
        log_path = os.path.join(data_folder_of(prefix), "log.txt")
        said_path = os.path.join(prefix, "stderr.txt")
        with open(said_path, "wb") as said:
            client = Client([os.path.join(program_folder, "diduzi.exe")], log_path, env=env, cwd=program_folder,
                            stdout=subprocess.DEVNULL, stderr=said)
        try:
            code = client.wait(40)
            check(code == 0, f"{title}: the script did not close the program within 40 s ({code}); "
                             f"the end of log.txt: {log_lines(log_path)[-4:]}")
            played = open(transcript, encoding="utf-8").read().splitlines() if os.path.exists(transcript) else []
            steps = [line for line in played if line.startswith("request _ac_")]
            expected = ['request _ac_startrecord -> "0"', 'request _ac_endrecord "hello" -> "-21"']
            check(steps == expected, f"{title}: the movie's requests were answered:\n  " + "\n  ".join(played))
            check(writer.still_waiting(), f"{title}: the writer waiting at the FIFO was let through")
        finally:
            client.stop()
            writer.stop()
            server.stdin.close()
            server.wait(timeout=10)
    return check.failures


def main():
    bin_dir, fixtures = (os.path.abspath(arg) for arg in sys.argv[1:3])
    hosts = tuple(sys.argv[3:6])
    failures = []
    for case in CASES:
        failures += run_case(bin_dir, fixtures, hosts, case)
    failures += run_encoder_case(bin_dir, fixtures, hosts)
    if failures:
        sys.exit(1)
    print("odd files end-to-end test passed")


if __name__ == "__main__":
    main()
