#!/usr/bin/env python3
"""Opens N keep-alive connections to 127.0.0.1:PORT, makes one request on each (GET PATH, "/" unless
given), so that every connection has been through a whole exchange and waits for its next request
as an idle browser connection does, prints "ready" and holds them. Then one line on standard input
says what to do (end of input is "close"):

  close           closes every connection and exits;
  probe SECONDS   closes every connection at once from one thread while another makes fresh
                  requests (a new connection each, GET PATH) back to back, from just before the
                  first close until SECONDS after the last; prints "probe <count> <first ms> <p50 ms>
                  <max ms> <closing ms>" and exits. A probe that takes longer than 30 s counts as 30 s.

usage: http_idle_clients.py PORT N [PATH]
"""
import socket
import sys
import threading
import time


def request_for(path):
    return f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode()


def read_reply(s):
    """Reads one reply framed by Content-Length; fails when the server closes before its end."""
    got = b""
    while b"\r\n\r\n" not in got:
        chunk = s.recv(65536)
        if not chunk:
            sys.exit("the server closed a connection")
        got += chunk
    head, _, body = got.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    while len(body) < length:
        chunk = s.recv(65536)
        if not chunk:
            sys.exit("the server closed a connection")
        body += chunk


def hold(port, count, request):
    conns = []
    # in batches, so that the server's listen queue never overflows
    batch = 200
    for start in range(0, count, batch):
        group = []
        for _ in range(min(batch, count - start)):
            s = socket.create_connection(("127.0.0.1", port), timeout=30)
            s.sendall(request)
            group.append(s)
        for s in group:
            read_reply(s)
        conns.extend(group)
    return conns


def probe(port, conns, request, seconds):
    latencies = []
    closed = threading.Event()
    closing = {}

    def close_all():
        t0 = time.perf_counter()
        for s in conns:
            s.close()
        closing["ms"] = (time.perf_counter() - t0) * 1000
        closed.set()

    closer = threading.Thread(target=close_all)
    deadline = None
    closer.start()
    while True:
        t0 = time.perf_counter()
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=30)
            s.sendall(request)
            read_reply(s)
            s.close()
            latencies.append((time.perf_counter() - t0) * 1000)
        except OSError:
            latencies.append(30000.0)
        if closed.is_set() and deadline is None:
            deadline = time.perf_counter() + seconds
        if deadline is not None and time.perf_counter() >= deadline:
            break
    closer.join()
    ordered = sorted(latencies)
    print(f"probe {len(latencies)} {latencies[0]:.2f} {ordered[len(ordered) // 2]:.2f} {ordered[-1]:.2f} "
          f"{closing['ms']:.1f}", flush=True)


def main():
    port, count = int(sys.argv[1]), int(sys.argv[2])
    request = request_for(sys.argv[3] if len(sys.argv) > 3 else "/")
    conns = hold(port, count, request)
    print("ready", flush=True)
    words = sys.stdin.readline().split()
    if words and words[0] == "probe":
        probe(port, conns, request, float(words[1]))
        return
    for s in conns:
        s.close()


if __name__ == "__main__":
    main()
