#!/usr/bin/env python3
"""Game servers' ping answers on loopback, for the browser tests.

    ping_responder.py GO_FILE DELAY_MS...

Opens one UDP socket on 127.0.0.1 per delay and prints their ports on one line. Each "HELLO"
is answered with "HI" after that socket's delay, but only once GO_FILE exists: until then the
servers look silent, so a test can sort the table before the answers come in. Serves until
terminated; at most 1000 answers in all (a bounded flood).
"""
import os
import select
import socket
import sys
import time

go_file = sys.argv[1]
delays = [int(d) / 1000.0 for d in sys.argv[2:]]
sockets = []
for delay in delays:
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    sockets.append((s, delay))
print(" ".join(str(s.getsockname()[1]) for s, _ in sockets), flush=True)

pending = []  # (time to answer, socket, address)
answers = 0
while answers < 1000:
    now = time.monotonic()
    timeout = min([t for t, _, _ in pending], default=now + 0.05) - now
    ready, _, _ = select.select([s for s, _ in sockets], [], [], max(0.0, min(timeout, 0.05)))
    for s, delay in sockets:
        if s in ready:
            data, address = s.recvfrom(512)
            if data == b"HELLO" and os.path.exists(go_file):
                pending.append((time.monotonic() + delay, s, address))
    now = time.monotonic()
    for item in [p for p in pending if p[0] <= now]:
        item[1].sendto(b"HI", item[2])
        pending.remove(item)
        answers += 1
