#!/usr/bin/python3
"""A prefix that is not the user's own stops diduzi.exe and update.exe before they start: one line
on standard error naming the folder and what is wrong with it, exit code 2, nothing sent to the
hosts that <prefix>/connect-to names, and nothing written in the prefix.

The prefixes: one another user owns (only root can make it), one the group or everyone may write
in, one whose drive_c, C:\\ProgramData or data folder others may write in, one in a folder others
may write in (without the sticky bit), and one reached through another user's link in a sticky
folder (root only). Without HOME the prefix is .diduzi in the home folder of the user's passwd
entry, and without an entry the programs stop with a line saying to set HOME or DIDUZI_PREFIX:
those cases run under a passwd file of the test's own, bound over /etc/passwd in a mount namespace
of their own (through a user namespace, so no root is needed).

Arguments: the program folder (build/bin), and the service host, file host and site root the
client was built with.
"""

import hashlib
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading

from e2e_support import Checks, data_folder_of

ANOTHER_USER = 65534
PROGRAMS = ("diduzi.exe", "update.exe")


class Listener:
    """Where connect-to sends the course's hosts: counts the connections it is offered."""

    def __init__(self):
        self.socket = socket.socket()
        self.socket.bind(("127.0.0.1", 0))
        self.socket.listen(16)
        self.port = self.socket.getsockname()[1]
        self.connections = 0
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                peer, _ = self.socket.accept()
            except OSError:
                return
            self.connections += 1
            peer.close()


def snapshot(folder):
    """Every entry under folder with its type, mode, owner, size, time and content digest."""
    found = {}
    for root, folders, names in os.walk(folder):
        for name in folders + names:
            path = os.path.join(root, name)
            info = os.lstat(path)
            digest = None
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    digest = hashlib.md5(f.read()).hexdigest()
            found[os.path.relpath(path, folder)] = (info.st_mode, info.st_uid, info.st_size,
                                                    info.st_mtime_ns, digest)
    return found


def write_connect_to(folder, hosts, port):
    with open(os.path.join(folder, "connect-to"), "w") as out:
        for host in hosts:
            out.write(f"{host}:80:127.0.0.1:{port}\n")


def full_chain(prefix):
    """A prefix with its drive, C:\\ProgramData and data folder, each the owner's alone, and a
    config.txt and cache folder in the data folder."""
    data = data_folder_of(prefix)
    os.makedirs(os.path.join(data, "w3"), mode=0o700)
    for folder in (prefix, os.path.dirname(os.path.dirname(data)), os.path.dirname(data), data):
        os.chmod(folder, 0o700)
    with open(os.path.join(data, "config.txt"), "w") as out:
        out.write("ver=1.5-2.30\r\n")
    return data


def run_program(command, env, check, title):
    """Runs a program that should stop at once; answers its exit code and standard error."""
    try:
        done = subprocess.run(command, env=env, capture_output=True, timeout=15)
    except subprocess.TimeoutExpired as expired:
        check(False, f"{title}: {os.path.basename(command[-1])} ran on for 15 s")
        return None, (expired.stderr or b"").decode("utf-8", "replace")
    return done.returncode, done.stderr.decode("utf-8", "replace")


def refused_cases(work, hosts, port):
    """(title, prefix, folder named, reason named) for each prefix that is not the user's own;
    a case that cannot be made here is answered with its prefix None and why."""
    cases = []

    def folder(name, mode):
        path = os.path.join(work, name)
        os.makedirs(path)
        os.chmod(path, mode)
        return path

    def fresh(name, mode):
        prefix = folder(name, mode)
        write_connect_to(prefix, hosts, port)
        return prefix

    def given_to_another_user(case, paths):
        """Adds the case once its paths (links themselves, not what they lead to) are another
        user's, which only root can make them."""
        title = case[0]
        if os.geteuid() != 0:
            cases.append((title, None, "only root can give a file to another user", None))
            return
        try:
            for path in paths:
                os.lchown(path, ANOTHER_USER, ANOTHER_USER)
        except OSError as error:
            cases.append((title, None, f"cannot chown here ({error})", None))
            return
        cases.append(case)

    prefix = fresh("another-users", 0o755)
    given_to_another_user(("owned by another user", prefix, prefix, f"owned by user {ANOTHER_USER}"),
                          [os.path.join(prefix, "connect-to"), prefix])

    for title, mode in (("group-writable", 0o770), ("world-writable", 0o777), ("world-writable and sticky", 0o1777)):
        prefix = fresh(title.replace(" ", "-"), mode)
        cases.append((title, prefix, prefix, "may write in it"))

    for title, depth, mode in (("drive_c world-writable", 2, 0o777), ("C:\\ProgramData group-writable", 1, 0o770),
                               ("the data folder world-writable", 0, 0o777)):
        prefix = fresh(title.split()[0].replace("\\", "-").replace(":", ""), 0o700)
        named = full_chain(prefix)
        for _ in range(depth):
            named = os.path.dirname(named)
        os.chmod(named, mode)
        cases.append((title, prefix, named, "may write in it"))

    shared = folder("shared", 0o777)
    prefix = fresh(os.path.join("shared", "prefix"), 0o700)
    cases.append(("in a folder others may write in", prefix, shared, "put another prefix in place"))

    link = os.path.join(folder("sticky", 0o1777), "prefix")
    os.symlink(fresh("own-target", 0o700), link)
    given_to_another_user(("another user's link in a sticky folder", link, link, "symbolic link of user"), [link])
    return cases


def check_refused(bin_dir, work, hosts, listener, check):
    for title, prefix, folder, reason in refused_cases(work, hosts, listener.port):
        if prefix is None:
            print(f"note: {title}: not tried: {folder}")
            continue
        for program in PROGRAMS:
            before = snapshot(prefix)
            env = {key: value for key, value in os.environ.items() if key != "DISPLAY"}
            env.update(DIDUZI_PREFIX=prefix, HOME=os.path.join(work, "home"))
            code, said = run_program([os.path.join(bin_dir, program)], env, check, title)
            lines = said.splitlines()
            check(code == 2, f"{title}: {program} exited with {code}, not 2; standard error: {said!r}")
            check(len(lines) == 1 and lines[0].startswith(f"{program}: cannot use the prefix {prefix} ")
                  and f": {folder}: " in lines[0] and reason in lines[0],
                  f"{title}: {program} said {said!r}, not one line naming {folder} and {reason!r}")
            check(snapshot(prefix) == before, f"{title}: {program} changed the prefix")
            check(listener.connections == 0, f"{title}: {program} connected to the host connect-to names")
            listener.connections = 0


def in_own_passwd(work, passwd_lines, command):
    """The command under a passwd file of the test's own (and the files database alone), in mount
    and user namespaces of its own where the user is root. None when no namespace can be made."""
    passwd = os.path.join(work, "passwd")
    with open(passwd, "w") as out:
        out.write("".join(line + "\n" for line in passwd_lines))
    nsswitch = os.path.join(work, "nsswitch.conf")
    with open(nsswitch, "w") as out:
        out.write("passwd: files\ngroup: files\n")
    probe = subprocess.run(["unshare", "--user", "--map-root-user", "--mount", "true"], capture_output=True)
    if probe.returncode != 0:
        return None
    return ["unshare", "--user", "--map-root-user", "--mount", "sh", "-c",
            'mount --bind "$1" /etc/passwd && mount --bind "$2" /etc/nsswitch.conf && shift 2 && exec "$@"',
            "sh", passwd, nsswitch] + command


def check_without_home(bin_dir, work, check):
    env = {key: value for key, value in os.environ.items() if key not in ("DISPLAY", "HOME", "DIDUZI_PREFIX")}

    # No passwd entry: nothing to fall back to, and never a shared folder such as /tmp.
    shared_default = "/tmp/.diduzi"
    was_there = os.path.lexists(shared_default)
    for program in PROGRAMS:
        command = in_own_passwd(work, ["nobody:x:65534:65534::/nonexistent:/bin/sh"],
                                [os.path.join(bin_dir, program)])
        if command is None:
            print("note: without a passwd entry: not tried: no user and mount namespace can be made here")
            return
        code, said = run_program(command, env, check, "without HOME or a passwd entry")
        check(code == 2, f"without HOME or a passwd entry: {program} exited with {code}, not 2: {said!r}")
        check(said == f"{program}: cannot use the prefix: HOME is not set and user 0 has no home folder in the "
                      "passwd database; set HOME or DIDUZI_PREFIX\n",
              f"without HOME or a passwd entry: {program} said {said!r}")
        if not was_there and os.path.lexists(shared_default):
            check(False, f"without HOME or a passwd entry: {program} made {shared_default}")
            shutil.rmtree(shared_default, ignore_errors=True)

    # An entry: its home folder holds the prefix, made for the user alone. The updater, which has
    # no new program to put in place, says so and ends, with the prefix made.
    home = os.path.join(work, "passwd-home")
    os.makedirs(home, mode=0o700)
    command = in_own_passwd(work, [f"root:x:0:0:root:{home}:/bin/sh"], [os.path.join(bin_dir, "update.exe")])
    code, said = run_program(command, env, check, "without HOME")
    check(code == 0, f"without HOME: update.exe exited with {code}, not 0: {said!r}")
    prefix = os.path.join(home, ".diduzi")
    for folder in (prefix, os.path.join(prefix, "drive_c"), os.path.join(prefix, "drive_c", "ProgramData")):
        mode = os.stat(folder).st_mode & 0o7777 if os.path.isdir(folder) else None
        check(mode == 0o700, f"without HOME: {folder} has mode {mode and oct(mode)}, not 0o700")

    # An entry whose home holds a prefix that others may write in: refused, by its name.
    home = os.path.join(work, "passwd-home-shared")
    os.makedirs(os.path.join(home, ".diduzi"))
    os.chmod(os.path.join(home, ".diduzi"), 0o777)
    command = in_own_passwd(work, [f"root:x:0:0:root:{home}:/bin/sh"], [os.path.join(bin_dir, "diduzi.exe")])
    code, said = run_program(command, env, check, "without HOME, a shared prefix")
    check(code == 2 and said.startswith(f"diduzi.exe: cannot use the prefix {home}/.diduzi "),
          f"without HOME, a shared prefix: diduzi.exe exited with {code}: {said!r}")


def main():
    bin_dir = os.path.abspath(sys.argv[1])
    hosts = sys.argv[2:5]
    check = Checks()
    listener = Listener()
    with tempfile.TemporaryDirectory(prefix="diduzi-prefix-refused-") as work:
        os.makedirs(os.path.join(work, "home"))
        try:
            check_refused(bin_dir, work, hosts, listener, check)
            check_without_home(bin_dir, work, check)
        finally:
            # The cases gave folders to another user and took write bits away; the owner of the
            # work folder takes them back to remove them.
            for root, folders, _ in os.walk(work):
                for name in folders:
                    try:
                        os.chmod(os.path.join(root, name), 0o700)
                    except OSError:
                        pass
    if check.failures:
        print(f"{len(check.failures)} check(s) failed")
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
