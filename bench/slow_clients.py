#!/usr/bin/env python3
"""Clients that take a server's memory and threads by being slow, for bench/slow_clients.sh. Each mode
opens its connections to 127.0.0.1:PORT (in batches, so that the listen queue never overflows), prints
one line "ready ..." once they are all doing what the mode says, and then holds them until a line on
standard input (or its end) says "close"; it then closes them all, prints "closed ..." and exits.

  heads PORT N BYTES        each sends a request line and BYTES bytes of one header field, and never
                            the end of the head
  readers PORT N PATH       each sends GET PATH and never reads a byte of the reply
  tricklers PORT N SECONDS  each sends the head of a GET one byte every SECONDS seconds, for ever

"ready" and "closed" lines carry how many connections the server had ended (refused, timed out or
dropped) by then: "ready <open> <ended>".

usage: slow_clients.py MODE PORT N ARG
"""
import select
import socket
import sys
import threading
import time

BATCH = 200


def connect(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    return s


def ended(s):
    """Whether the server has closed or reset the connection (reads what it sent, without waiting)."""
    try:
        p = select.poll()
        p.register(s, select.POLLIN)
        if not p.poll(0):
            return False
        s.setblocking(False)
        try:
            while True:
                data = s.recv(65536)
                if not data:
                    return True
        except BlockingIOError:
            return False
        finally:
            s.setblocking(True)
    except OSError:
        return True


def count_ended(conns):
    return sum(1 for s in conns if ended(s))


def send_or_note(s, data):
    try:
        s.sendall(data)
        return True
    except OSError:
        return False


def heads(port, n, size):
    line = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: "
    pad = b"p" * size
    conns = []
    refused = 0
    for start in range(0, n, BATCH):
        group = [connect(port) for _ in range(min(BATCH, n - start))]
        # the pad in pieces, interleaved across the batch, so that no one send waits on a full buffer
        # of a connection the server no longer reads
        for s in group:
            s.settimeout(5)
            if not send_or_note(s, line):
                refused += 1
        piece = 64 * 1024
        for offset in range(0, size, piece):
            for s in group:
                if not send_or_note(s, pad[offset:offset + piece]):
                    pass
        conns.extend(group)
    time.sleep(1)
    return conns


def readers(port, n, path):
    request = f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode()
    conns = []
    for start in range(0, n, BATCH):
        group = []
        for _ in range(min(BATCH, n - start)):
            s = connect(port)
            s.sendall(request)
            group.append(s)
        conns.extend(group)
    return conns


def tricklers(port, n, seconds):
    head = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + b"s" * 100000
    conns = []
    for start in range(0, n, BATCH):
        group = [connect(port) for _ in range(min(BATCH, n - start))]
        for s in group:
            send_or_note(s, head[:1])
        conns.extend(group)
    stop = threading.Event()

    def trickle():
        sent = 1
        while not stop.wait(seconds):
            for s in conns:
                if s.fileno() >= 0:
                    try:
                        s.send(head[sent:sent + 1], socket.MSG_DONTWAIT)
                    except OSError:
                        pass
            sent += 1

    t = threading.Thread(target=trickle, daemon=True)
    t.start()
    return conns, stop


def main():
    mode, port, n, arg = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    stop = None
    if mode == "heads":
        conns = heads(port, n, int(arg))
    elif mode == "readers":
        conns = readers(port, n, arg)
        time.sleep(1)
    elif mode == "tricklers":
        conns, stop = tricklers(port, n, float(arg))
    else:
        sys.exit(f"unknown mode {mode}")
    gone = count_ended(conns)
    print(f"ready {len(conns) - gone} {gone}", flush=True)
    for line in sys.stdin:
        if line.strip() == "close":
            break
        if line.strip() == "count":
            gone = count_ended(conns)
            print(f"count {len(conns) - gone} {gone}", flush=True)
    if stop:
        stop.set()
    gone = count_ended(conns)
    for s in conns:
        s.close()
    print(f"closed {len(conns) - gone} {gone}", flush=True)


if __name__ == "__main__":
    main()
