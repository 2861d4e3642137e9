#!/usr/bin/env bash
# Runs a test that starts diduzi.exe, whose local server listens on the fixed ports 5611 and 8816,
# in a network namespace of its own (a user namespace makes that possible without root): nothing
# outside can hold those ports there, the test holds none of the user's, and such tests can run
# side by side. The namespace has only its own loopback, which is all the tests use.
#
# Where the kernel allows no namespace, the test runs on the machine's ports, and such tests take
# turns (a lock file per user). When another program holds one of the ports, the test would meet
# the client's box about the taken port, which nobody answers on a virtual display, so it is
# skipped at once (exit 77) with a line naming the port.
set -euo pipefail
ports=(5611 8816)

bring_loopback_up() {
  # A new network namespace has its loopback down. Python's ioctl does what `ip link set lo up`
  # does, without needing iproute2.
  /usr/bin/python3 -c '
import fcntl, socket, struct
SIOCGIFFLAGS, SIOCSIFFLAGS, IFF_UP = 0x8913, 0x8914, 0x1
with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
    flags = struct.unpack("16sh", fcntl.ioctl(s, SIOCGIFFLAGS, struct.pack("16sh", b"lo", 0)))[1]
    fcntl.ioctl(s, SIOCSIFFLAGS, struct.pack("16sh", b"lo", flags | IFF_UP))
'
}

port_taken() {
  # Taken when a listening socket holds it: the client binds every local address, as this does.
  ! /usr/bin/python3 -c '
import socket, sys
with socket.socket() as s:
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("", int(sys.argv[1])))
' "$1" 2>/dev/null
}

case "${DIDUZI_OWN_PORTS:-}" in
  namespace)
    bring_loopback_up
    exec "$@"
    ;;
  shared)
    exec "$@"
    ;;
esac

if unshare --user --map-root-user --net true 2>/dev/null; then
  DIDUZI_OWN_PORTS=namespace exec unshare --user --map-root-user --net "$0" "$@"
fi

# The lock is held through the descriptor, which the test and the programs it starts inherit.
lock=${XDG_RUNTIME_DIR:-${TMPDIR:-/tmp}}/diduzi-fixed-ports-$(id -u).lock
exec 9>>"$lock"
flock 9
for port in "${ports[@]}"; do
  if port_taken "$port"; then
    echo "run-with-own-ports: SKIPPED: port $port is taken by another program (the client started" \
         "with scripts/run?), and no network namespace can be made here (unshare --user --net" \
         "failed); stop that program to run this test" >&2
    exit 77
  fi
done
echo "run-with-own-ports: no network namespace can be made here; the test uses the machine's" \
     "ports 5611 and 8816" >&2
DIDUZI_OWN_PORTS=shared exec "$@"
