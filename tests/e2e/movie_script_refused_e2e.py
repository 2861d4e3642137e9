#!/usr/bin/python3
"""A movie script that cannot be used stops diduzi.exe before it starts, display-less: one line on
standard error naming the file, the line and the problem, exit code 2, and nothing written (the
previous run's log and transcript stay as they were, no server is asked).

Arguments: the program folder (build/bin).
"""

import os
import subprocess
import sys
import tempfile

from e2e_support import Checks, data_folder_of

OLD_LOG = "the previous run's log\r\n"
OLD_TRANSCRIPT = "movie \"the previous run\"\nend\n"


def files_under(folder):
    found = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, folder)] = f.read()
    return found


def main():
    bin_dir = sys.argv[1]
    check = Checks()
    failures = check.failures

    with tempfile.TemporaryDirectory(prefix="diduzi-script-refused-") as work:
        scripts = os.path.join(work, "scripts")
        os.makedirs(scripts)
        broken = os.path.join(scripts, "broken.txt")
        with open(broken, "w") as out:
            out.write("# the loading movie\n"
                      "movie clientloading.swf  # a comment after a step is fine\n"
                      "wait 100 # and so is this\n"
                      "\n"
                      "await setMsg 5000 \"open quote\n"
                      "close\n")
        unknown = os.path.join(scripts, "unknown.txt")
        with open(unknown, "w") as out:
            out.write("request _ac_getvar local\njump 3\n")
        cases = [
            (broken, "movie script %s, line 5: a quote is not closed" % broken),
            (unknown, "movie script %s, line 2: unknown step \"jump\"" % unknown),
            (os.path.join(scripts, "missing.txt"),
             "movie script %s cannot be read: No such file or directory" % os.path.join(scripts, "missing.txt")),
            (scripts, "movie script %s cannot be read: Is a directory" % scripts),
        ]
        for number, (script, said) in enumerate(cases):
            prefix = os.path.join(work, "prefix%d" % number)
            data = data_folder_of(prefix)
            os.makedirs(data)
            with open(os.path.join(data, "log.txt"), "w", newline="") as out:
                out.write(OLD_LOG)
            transcript = os.path.join(prefix, "transcript.txt")
            with open(transcript, "w") as out:
                out.write(OLD_TRANSCRIPT)
            before = files_under(prefix)
            env = dict(os.environ, DIDUZI_PREFIX=prefix, HOME=os.path.join(work, "home"),
                       DIDUZI_MOVIE_SCRIPT=script, DIDUZI_MOVIE_TRANSCRIPT=transcript)
            env.pop("DISPLAY", None)
            try:
                done = subprocess.run([os.path.join(bin_dir, "diduzi.exe")], env=env, capture_output=True,
                                      timeout=20)
            except subprocess.TimeoutExpired:
                check(False, "%s: the program ran on with a script it cannot use" % script)
                continue
            stderr = done.stderr.decode("utf-8", "replace")
            check(done.returncode == 2, "%s: exit code %d, not 2" % (script, done.returncode))
            check(stderr == "diduzi.exe: " + said + "\n", "%s: standard error was %r" % (script, stderr))
            check(done.stdout == b"", "%s: standard output was %r" % (script, done.stdout))
            check(files_under(prefix) == before, "%s: files in the prefix changed" % script)

    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
