#!/usr/bin/python3
"""Checks tests/support/run-with-own-ports.sh, the wrapper of every test that starts diduzi.exe.

Runs inside that wrapper itself (in a network namespace of its own), so that it may hold the
client's fixed ports 5611 and 8816 as a running client would. A stand-in `unshare` that fails
plays a kernel without user namespaces.

Argument: the wrapper's path.
"""

import os
import socket
import subprocess
import sys
import tempfile

from e2e_support import Checks

FIRST_PORT, SECOND_PORT = 5611, 8816

# What the wrapped command reports: how it runs, and whether it may listen on both fixed ports and
# reach itself there over loopback.
PROBE = r'''
import os, socket
listeners = []
for port in (5611, 8816):
    s = socket.socket()
    s.bind(("", port))
    s.listen()
    listeners.append(s)
socket.create_connection(("127.0.0.1", 5611), timeout=5).close()
print(os.environ.get("DIDUZI_OWN_PORTS", ""), flush=True)
raise SystemExit(3)
'''


def hold(port):
    listener = socket.socket()
    listener.bind(("127.0.0.1", port))
    listener.listen()
    return listener


def main():
    wrapper = os.path.abspath(sys.argv[1])
    if os.environ.get("DIDUZI_OWN_PORTS") != "namespace":
        print("run-with-own-ports test: SKIPPED: it needs a network namespace of its own to hold the "
              "fixed ports in", file=sys.stderr)
        return 77
    check = Checks()
    failures = check.failures

    with tempfile.TemporaryDirectory(prefix="diduzi-own-ports-") as folder:
        fake = os.path.join(folder, "fake-bin")
        os.makedirs(fake)
        with open(os.path.join(fake, "unshare"), "w") as out:
            out.write("#!/bin/sh\necho 'unshare: unshare failed: Operation not permitted' >&2\nexit 1\n")
        os.chmod(os.path.join(fake, "unshare"), 0o755)
        # The wrapper's own environment: started afresh, not inside this test's namespace, and
        # with a lock folder of its own.
        base = {key: value for key, value in os.environ.items() if key != "DIDUZI_OWN_PORTS"}
        base["XDG_RUNTIME_DIR"] = folder
        without_namespaces = dict(base, PATH=fake + os.pathsep + base["PATH"])

        def wrapped(env):
            return subprocess.run([wrapper, "/usr/bin/python3", "-c", PROBE], env=env, capture_output=True,
                                  text=True, timeout=60)

        # Without namespaces, a port another program holds skips the test at once and names the port.
        for port in (FIRST_PORT, SECOND_PORT):
            holder = hold(port)
            try:
                result = wrapped(without_namespaces)
            finally:
                holder.close()
            check(result.returncode == 77, f"{port} held, no namespace: exit {result.returncode}, not 77")
            check(f"port {port} is taken" in result.stderr, f"{port} held, no namespace: said {result.stderr!r}")
            check(result.stdout == "", f"{port} held, no namespace: the command ran: {result.stdout!r}")

        # Without namespaces and with free ports, the command runs on the machine's ports and its
        # exit code comes through.
        result = wrapped(without_namespaces)
        check((result.returncode, result.stdout) == (3, "shared\n"),
              f"free ports, no namespace: exit {result.returncode}, output {result.stdout!r} {result.stderr!r}")

        # With namespaces, ports held outside do not matter: the command has both of its own, and
        # its loopback is up.
        holders = [hold(FIRST_PORT), hold(SECOND_PORT)]
        try:
            result = wrapped(base)
        finally:
            for holder in holders:
                holder.close()
        check((result.returncode, result.stdout) == (3, "namespace\n"),
              f"ports held, namespace: exit {result.returncode}, output {result.stdout!r} {result.stderr!r}")

    if failures:
        return 1
    print("run-with-own-ports test passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
