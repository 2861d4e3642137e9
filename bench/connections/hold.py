#!/usr/bin/env python3
"""Holds connections open to a web server: idle ones that never send a byte, and trickling ones
that send a request line and then one byte of a never-ending header per second each, spread over
the second. Prints "held <count>" once all are open, then a line each second with how many are
still open, until it is ended.

    hold.py <port> <idle> <trickling>
"""

import socket
import sys
import time

port, idle, trickling = (int(arg) for arg in sys.argv[1:4])


def open_connection():
    for _ in range(50):
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=30)
        except OSError:
            time.sleep(0.1)
    raise SystemExit(f"hold.py: cannot connect to {port}")


idle_sockets = [open_connection() for _ in range(idle)]
slow = []
for _ in range(trickling):
    s = open_connection()
    s.sendall(b"GET /f/slow.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ")
    s.setblocking(False)
    slow.append(s)
print(f"held {idle + trickling}", flush=True)

TICK = 0.01
per_tick = max(1, (len(slow) + 99) // 100) if slow else 0
position = 0
next_tick = time.monotonic()
next_report = next_tick + 1
while True:
    for _ in range(min(per_tick, len(slow))):
        s = slow[position % len(slow)]
        position += 1
        try:
            s.send(b"a")
        except BlockingIOError:
            pass
        except OSError:
            slow.remove(s)
            if not slow:
                break
    next_tick += TICK
    now = time.monotonic()
    if now >= next_report:
        print(f"open {len(idle_sockets) + len(slow)}", flush=True)
        next_report += 1
    if next_tick > now:
        time.sleep(next_tick - now)
