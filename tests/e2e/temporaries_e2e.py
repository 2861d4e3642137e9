#!/usr/bin/python3
"""Temporary files of ended processes are swept at start; those of running processes and files
that only look like temporaries stay. Three instances of diduzi.exe on one prefix, without a
display, against the fake course server:

1. The first instance is killed (SIGKILL) in the middle of a download: its part file stays beside
   the cache file, which the test then fills with the valid file, so no later check downloads it
   again. Temporaries it might have left elsewhere are laid beside under its process id: one of
   config.txt, of the unzipped update, of the update's package and of a recording. Files that only
   look like temporaries (a name with one number, a leading zero, another ending, no "~"), a folder
   and a symbolic link with a temporary's name, and a temporary of a process that still runs (a
   sleeping child of the test) are laid beside them.
2. The second instance starts: it removes every temporary of the first, and of nothing else. Its
   own download of another file stalls, so it keeps a part file of its own while it runs.
3. A third instance starts on the same prefix while the second still runs, and is closed: the
   second's part file is still there, and so is every other file that is no stale temporary.

Arguments: the program folder (build/bin), the fixtures folder, then the service host, the file
host and the site root the program was built with.
"""

import json
import os
import signal
import subprocess
import sys
import tempfile

from e2e_support import (Checks, cache_path, data_folder_of, headless_env, partial_download, served_content,
                         start_course_server, wait_until)
from startup_e2e import INSTALLED_VERSION

LESSON = "movies/lesson.swf"
LESSON_DATA = b"FWS\x0a" + (12_000).to_bytes(4, "little") + bytes((i * 13) % 256 for i in range(11_992))
WORDS = "beta/res/words.xml"
WORDS_DATA = b"<words>" + b"<w>x</w>" * 200 + b"</words>"


def part_files(cached):
    """The part files beside a cache file, by name."""
    folder, name = os.path.split(cached)
    if not os.path.isdir(folder):
        return []
    return sorted(entry for entry in os.listdir(folder)
                  if entry.startswith("~" + name + ".") and entry.endswith(".part"))


def get_count(server_log, path):
    with open(server_log, encoding="latin-1") as f:
        return sum(1 for line in f if line.startswith("GET\t" + path))


def main():
    bin_dir, fixtures = (os.path.abspath(arg) for arg in sys.argv[1:3])
    service_host, file_host, site_root = sys.argv[3:6]
    check = Checks()
    failures = check.failures

    with tempfile.TemporaryDirectory(prefix="diduzi-temporaries-") as prefix:
        served = served_content(prefix, file_host, {LESSON: LESSON_DATA, WORDS: WORDS_DATA})
        config_path = os.path.join(prefix, "server.json")
        with open(config_path, "w") as out:
            # The first request for each file stalls: the lesson's is the first instance's, the
            # words' the second instance's. Later requests are served whole.
            json.dump({"version": INSTALLED_VERSION, **served,
                       "failures": {"/" + LESSON: [{"stall_after": 1000, "stall_seconds": 60}],
                                    "/" + WORDS: [{"stall_after": 100, "stall_seconds": 60}]}}, out)
        server_log = os.path.join(prefix, "requests.log")
        open(server_log, "w").close()
        server = start_course_server(fixtures, config_path, prefix, (service_host, file_host, site_root),
                                     log=server_log)

        env = headless_env(prefix)
        data_folder = data_folder_of(prefix)
        lesson = cache_path(data_folder, LESSON)
        words = cache_path(data_folder, WORDS)

        def start():
            return subprocess.Popen([os.path.join(bin_dir, "diduzi.exe")], env=env, cwd=bin_dir,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

        first = second = third = sleeper = None
        try:
            # 1. The first instance is killed in mid-download.
            first = start()
            check(wait_until(lambda: partial_download(data_folder, LESSON), 30),
                  "the first instance never had part of the lesson on disk")
            first.kill()
            first.wait()
            ended = first.pid
            left = part_files(lesson)
            check(len(left) == 1 and left[0].startswith(f"~{os.path.basename(lesson)}.{ended}."),
                  f"the killed instance left {left} beside the lesson's cache file")
            with open(lesson, "wb") as out:
                out.write(LESSON_DATA)

            sleeper = subprocess.Popen(["/usr/bin/sleep", "600"])
            live = sleeper.pid
            recording = os.path.join(os.path.dirname(lesson), "0123456789abcdef0123456789abcdef")
            stale = [os.path.join(os.path.dirname(lesson), name) for name in left] + [
                os.path.join(data_folder, f"~config.txt.{ended}.7.tmp"),
                os.path.join(data_folder, f"~new.dat.{ended}.8.tmp"),
                os.path.join(data_folder, f"~new.zip.{ended}.9.part"),
                os.path.join(os.path.dirname(recording), f"~{os.path.basename(recording)}.{ended}.10.tmp"),
            ]
            kept = [
                lesson,
                os.path.join(data_folder, f"~config.txt.{live}.1.tmp"),
                os.path.join(data_folder, f"~config.txt.{ended}.tmp"),
                os.path.join(data_folder, f"config.txt.{ended}.7.tmp"),
                os.path.join(data_folder, f"~config.txt.0{ended}.7.tmp"),
                os.path.join(data_folder, f"~config.txt.{ended}.7.tmp.bak"),
                os.path.join(data_folder, f"~config.txt.{ended}.7.txt"),
                os.path.join(data_folder, "notes.txt"),
            ]
            for path in stale + kept[1:]:
                with open(path, "wb") as out:
                    out.write(b"versionLocal=0\r\r\n")
            folder = os.path.join(data_folder, f"~w4.{ended}.1.tmp")
            os.makedirs(folder)
            with open(os.path.join(folder, "inside"), "wb") as out:
                out.write(b"kept")
            link = os.path.join(data_folder, f"~notes.txt.{ended}.1.tmp")
            os.symlink(os.path.join(data_folder, "notes.txt"), link)

            # 2. The next start sweeps the first instance's temporaries, and its own download of
            # the words stalls with a part file of its own.
            second = start()
            check(wait_until(lambda: not any(os.path.lexists(path) for path in stale), 30),
                  f"the next start left {[path for path in stale if os.path.lexists(path)]}")
            check(wait_until(lambda: partial_download(data_folder, WORDS), 30),
                  "the second instance never had part of the words on disk")
            held = part_files(words)
            check(len(held) == 1 and held[0].startswith(f"~{os.path.basename(words)}.{second.pid}."),
                  f"the second instance holds {held} beside the words' cache file")

            # 3. A third instance on the same prefix, while the second runs, closed once its start
            # is under way (its sweep is waited for when it closes).
            lists_asked = get_count(server_log, "/basic.aspx")
            third = start()
            check(wait_until(lambda: get_count(server_log, "/basic.aspx") > lists_asked, 30),
                  "the third instance never asked for the content list")
            third.send_signal(signal.SIGTERM)
            try:
                code = third.wait(timeout=15)
                check(code == 0, f"the third instance ended with {code}")
            except subprocess.TimeoutExpired:
                check(False, "the third instance did not end within 15 s of SIGTERM")

            check(part_files(words) and held[0] in part_files(words),
                  f"the running instance's part file {held} is gone: {part_files(words)}")
            for path in kept:
                check(os.path.exists(path), f"{path} was removed")
            check(os.path.exists(os.path.join(folder, "inside")), "a folder named like a temporary was emptied")
            check(os.path.islink(link), "a symbolic link named like a temporary was removed")
            check(open(os.path.join(data_folder, "notes.txt"), "rb").read() == b"versionLocal=0\r\r\n",
                  "the file behind the symbolic link was changed")
            check(open(lesson, "rb").read() == LESSON_DATA, "the lesson's cache file was changed")
        finally:
            for process in (first, second, third, sleeper):
                if process and process.poll() is None:
                    process.kill()
                    process.wait()
            server.stdin.close()
            server.wait(timeout=10)

    if failures:
        sys.exit(1)
    print("temporaries end-to-end test passed")


if __name__ == "__main__":
    main()
