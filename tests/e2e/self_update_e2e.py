#!/usr/bin/python3
"""The self-update end to end, with real processes.

A copy of the program folder goes into a temporary folder; the program is started from another
working folder against the fake course server, which announces a newer version and serves the
update packages. The new program of a package is a small script that leaves a marker. Arguments:
the program folder (build/bin), the fixtures folder, and the service host, file host and site root
the client was built with.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

from e2e_support import Client, data_folder_of, wait_until

FAILURE_BOX = "非常抱歉：软件更新失败，可能有些功能不能正常运行，请联系Diduzi客服处理."
UPDATER_BOX = "下载最新版本重新安装"



def marker_program(marker):
    # Records its working folder, so the test sees where the updater started it.
    return ("#!/bin/sh\npwd > '%s'\n" % marker).encode()


class Scenario:
    def __init__(self, name, bin_dir, fixtures, hosts):
        self.name = name
        self.root = tempfile.mkdtemp(prefix="diduzi-update-")
        self.bin = os.path.join(self.root, "program folder")
        shutil.copytree(bin_dir, self.bin)
        self.original = open(os.path.join(self.bin, "diduzi.exe"), "rb").read()
        self.prefix = os.path.join(self.root, "prefix")
        self.data = data_folder_of(self.prefix)
        os.makedirs(self.data)
        self.elsewhere = os.path.join(self.root, "elsewhere")
        os.makedirs(self.elsewhere)
        self.marker = os.path.join(self.root, "new-program-ran")
        self.config_path = os.path.join(self.root, "server.json")
        self.config = {"version": "1.5-9.99", "packages": {}}
        self.write_config()
        self.server = subprocess.Popen(
            [sys.executable, os.path.join(fixtures, "course_server.py"), "--config", self.config_path,
             "--log", os.path.join(self.root, "requests.log"), "--watch-stdin"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        port = int(self.server.stdout.readline())
        with open(os.path.join(self.prefix, "connect-to"), "w") as f:
            for host in hosts:
                f.write("%s:80:127.0.0.1:%d\n" % (host, port))

    def write_config(self):
        with open(self.config_path, "w") as f:
            json.dump(self.config, f)

    def serve(self, path, data):
        name = os.path.join(self.root, path.strip("/"))
        with open(name, "wb") as f:
            f.write(data)
        self.config["packages"][path] = name
        self.write_config()

    def serve_zip(self, entries):
        name = os.path.join(self.root, "package.zip")
        with zipfile.ZipFile(name, "w", zipfile.ZIP_DEFLATED) as z:
            for entry, data in entries.items():
                z.writestr(entry, data)
        self.serve("/virava.ver", open(name, "rb").read())

    def start_program(self):
        """Starts the program display-less from the other working folder; what it writes to
        standard error (where message boxes go without a display) is kept in a file."""
        env = dict(os.environ, DIDUZI_PREFIX=self.prefix, HOME=os.path.join(self.root, "home"),
                   TZ="Asia/Shanghai")
        env.pop("DISPLAY", None)
        self.stderr_path = os.path.join(self.root, "stderr.txt")
        # It ends with 1 when it hands over to the updater.
        with open(self.stderr_path, "wb") as errors:
            return Client([os.path.join(self.bin, "diduzi.exe")], os.path.join(self.data, "log.txt"),
                          exit_codes=(0, 1), cwd=self.elsewhere, env=env, stdout=subprocess.DEVNULL, stderr=errors)

    def run_program(self):
        """Runs the program until it hands over (it ends itself) and answers its exit code."""
        client = self.start_program()
        try:
            return client.wait(60)
        finally:
            client.stop()

    def stderr(self):
        return open(self.stderr_path, "rb").read().decode("utf-8", "replace")

    def log_lines(self):
        try:
            log = open(os.path.join(self.data, "log.txt"), "rb").read().decode("gbk", "replace")
        except OSError:
            return []
        return [line[12:] for line in log.split("\r\r\n") if line]

    def running_programs(self, name="diduzi.exe"):
        """Processes whose executable is this scenario's diduzi.exe, or another program of its
        program folder (the program runs until it is stopped when it has no display)."""
        target = os.path.join(self.bin, name)
        pids = []
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    if os.readlink("/proc/%s/exe" % entry) == target:
                        pids.append(int(entry))
                except OSError:
                    pass
        return pids

    def stop_programs(self):
        """Kills the scenario's programs and waits until they are gone: a kill only starts a
        process's end, and until it has ended it holds the local server's port, which the next
        start would then find taken."""
        for pid in self.running_programs():
            try:
                os.kill(pid, 9)
            except OSError:
                pass
        # An ended process's executable can no longer be read, even while it waits to be reaped.
        if not wait_until(lambda: not self.running_programs(), 30):
            raise SystemExit("FAILED: %s: the killed programs did not end: %r" % (self.name, self.running_programs()))

    def program_bytes(self):
        return open(os.path.join(self.bin, "diduzi.exe"), "rb").read()

    def config_text(self):
        try:
            return open(os.path.join(self.data, "config.txt"), "rb").read().decode("gbk", "replace")
        except OSError:
            return ""

    def close(self):
        self.stop_programs()
        self.server.stdin.close()
        self.server.wait(timeout=10)
        shutil.rmtree(self.root, ignore_errors=True)


def check(failures, scenario, condition, text):
    if not condition:
        failures.append("%s: %s" % (scenario.name, text))


def replaced_and_started(s, failures, new_program):
    code = s.run_program()
    check(failures, s, code == 1, "the first process exits with 1, not %r (%s)" % (code, s.stderr()))
    check(failures, s, wait_until(lambda: os.path.exists(s.marker)), "the new program ran")
    # The updater clears up after it has started the new program: what it leaves is looked at once
    # it has ended.
    check(failures, s, wait_until(lambda: not s.running_programs("update.exe")), "the updater ended")
    if os.path.exists(s.marker):
        ran_in = open(s.marker).read().strip()
        check(failures, s, ran_in == s.bin, "the new program runs in the program folder, not %r" % ran_in)
    check(failures, s, s.program_bytes() == new_program, "diduzi.exe is the new program")
    check(failures, s, not os.path.exists(os.path.join(s.data, "new.dat")), "new.dat is gone")
    check(failures, s, not os.path.exists(os.path.join(s.bin, "diduzi.exe.old")), "the old copy is gone")
    check(failures, s, "ljud=" in s.config_text(), "ljud is in config.txt")


def main():
    bin_dir, fixtures = sys.argv[1:3]
    hosts = sys.argv[3:6]
    failures = []
    scenarios = []

    def scenario(name):
        s = Scenario(name, bin_dir, fixtures, hosts)
        scenarios.append(s)
        return s

    try:
        s = scenario("first package")
        new_program = marker_program(s.marker)
        s.serve_zip({"new.dat": new_program, "readme.txt": b"2.99"})
        replaced_and_started(s, failures, new_program)

        # The program folder's name has a space: a program that someone else put at the path
        # before it ("<root>/program") is never started, neither in the updater's place nor in the
        # new program's, and the update goes through.
        s = scenario("a program planted before the space")
        planted = os.path.join(s.root, "program")
        planted_marker = os.path.join(s.root, "planted-program-ran")
        with open(planted, "w") as out:
            out.write("#!/bin/sh\necho \"$@\" >> '%s'\n" % planted_marker)
        os.chmod(planted, 0o755)
        new_program = marker_program(s.marker)
        s.serve_zip({"new.dat": new_program})
        replaced_and_started(s, failures, new_program)
        check(failures, s, not os.path.exists(planted_marker),
              "the planted program ran, with the arguments %r" % (os.path.exists(planted_marker)
                                                                 and open(planted_marker).read()))

        s = scenario("second package")
        new_program = marker_program(s.marker)
        s.serve("/redode.ro.vad", new_program)
        replaced_and_started(s, failures, new_program)

        s = scenario("both packages fail")
        client = s.start_program()
        # The start goes on after the box: the worker reaches the content list.
        went_on = wait_until(lambda: "step|1004" in s.log_lines())
        check(failures, s, went_on and client.process.poll() is None, "the start goes on: %r" % s.log_lines())
        client.stop()
        check(failures, s, s.stderr().count(FAILURE_BOX) == 1, "one message box: %r" % s.stderr())
        check(failures, s, "step|1003" in s.log_lines(), "the update was attempted")
        check(failures, s, s.program_bytes() == s.original, "diduzi.exe is unchanged")
        check(failures, s, "ljud=" in s.config_text(), "ljud is in config.txt")

        s = scenario("new program does not start")
        s.serve_zip({"new.dat": b"\x7fELF but no program"})
        code = s.run_program()
        check(failures, s, code == 1, "the first process exits with 1, not %r" % code)
        # The updater brings the old program back and starts it; within two hours it does not try
        # again, so its start goes on to the content list.
        restarted = wait_until(lambda: "step|1004" in s.log_lines() and "step|1003" not in s.log_lines())
        check(failures, s, restarted, "the old program started again: %r" % s.log_lines())
        check(failures, s, s.program_bytes() == s.original, "the old program is in place")
        s.stop_programs()

        s = scenario("move fails")
        new_program = marker_program(s.marker)
        s.serve_zip({"new.dat": new_program})
        os.makedirs(os.path.join(s.bin, "diduzi.exe.old", "occupied"))
        code = s.run_program()
        check(failures, s, code == 1, "the first process exits with 1, not %r" % code)
        # Without a display the updater's box goes to standard error, and then the updater ends.
        told = wait_until(lambda: UPDATER_BOX in s.stderr() and not s.running_programs("update.exe"))
        check(failures, s, told, "the updater told the user and ended: %r" % s.stderr())
        check(failures, s, s.program_bytes() == s.original, "the old program is in place")
        check(failures, s, not os.path.exists(s.marker), "the new program did not run")
        check(failures, s, os.path.exists(os.path.join(s.data, "new.dat")), "new.dat stays")
    finally:
        for s in scenarios:
            s.close()

    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
