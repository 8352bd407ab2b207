#!/usr/bin/env python3
"""Conduit-style requests to the rate service on loopback, each on a
connection of its own as the conduit sends them (HTTP/1.0, Connection:
Close), and a count of the replies that came whole (status 200, the body as
long as its Content-Length).

  conduits.py PORT --at-once N TARGET        N connections, their requests sent together
  conduits.py PORT --for SECONDS TARGET...   one after another, the targets in turn

It prints "WHOLE whole, BROKEN broken, DISTINCT distinct bodies" and exits 1
when a reply was not whole.
"""
import argparse
import socket
import sys
import threading
import time


def connect(port):
    return socket.create_connection(("127.0.0.1", port), timeout=30)


def ask(connection, port, target):
    """The body of a whole reply to target on connection, else None."""
    connection.sendall(("GET %s HTTP/1.0\r\nHost: 127.0.0.1:%d\r\nAccept: */*\r\nGS-ignore: cache\r\n"
                        "Connection: Close\r\n\r\n" % (target, port)).encode())
    data = b""
    while True:
        block = connection.recv(65536)
        if not block:
            break
        data += block
    connection.close()
    head, _, body = data.partition(b"\r\n\r\n")
    length = [l for l in head.split(b"\r\n") if l.lower().startswith(b"content-length:")]
    whole = head.startswith(b"HTTP/1.0 200") and length and int(length[0].split(b":")[1]) == len(body)
    return body if whole else None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("port", type=int)
    parser.add_argument("--at-once", type=int)
    parser.add_argument("--for", dest="seconds", type=float)
    parser.add_argument("targets", nargs="+")
    args = parser.parse_args()
    replies = []
    if args.at_once:
        replies = [None] * args.at_once
        start = threading.Barrier(args.at_once)

        def one(i):
            connection = connect(args.port)
            start.wait()
            replies[i] = ask(connection, args.port, args.targets[0])

        threads = [threading.Thread(target=one, args=(i,)) for i in range(args.at_once)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(60)
    else:
        end = time.time() + (args.seconds or 1)
        while time.time() < end:
            for target in args.targets:
                replies.append(ask(connect(args.port), args.port, target))
    broken = sum(reply is None for reply in replies)
    print("%d whole, %d broken, %d distinct bodies" % (len(replies) - broken, broken, len(set(replies) - {None})))
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
