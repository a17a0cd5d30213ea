#!/usr/bin/env python3
"""Opens N keep-alive connections to 127.0.0.1:PORT, makes one request on each (so that every
connection has been through a whole exchange and waits for its next request, as an idle browser
connection does), prints "ready" and holds them until its standard input closes or says anything.

usage: http_idle_clients.py PORT N
"""
import socket
import sys


def main():
    port, count = int(sys.argv[1]), int(sys.argv[2])
    request = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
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
            got = b""
            while b"\r\n\r\nok" not in got:
                chunk = s.recv(4096)
                if not chunk:
                    sys.exit("the server closed a connection")
                got += chunk
        conns.extend(group)
    print("ready", flush=True)
    sys.stdin.readline()
    for s in conns:
        s.close()


if __name__ == "__main__":
    main()
