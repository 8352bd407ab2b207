#!/usr/bin/env python3
"""Clients of the rate service for its tests and its benchmark, on loopback.

  http-clients.py slow PORT --source ADDR [--addresses N] --connections N --seconds S [--every S] [--body]
      slow clients: N connections from ADDR (or from --addresses addresses
      from ADDR on, in turn), each sending its head a byte at a time, one
      byte every --every seconds (default 5); with --body, a whole head of
      a POST with a body of 60,000 bytes, then the body a byte at a time. A
      connection the service closes is opened again. Prints how many were
      opened and closed by the service.
  http-clients.py probe PORT --path PATH --requests N [--every S] [--timeout S] [--auth USER:PASS [--fresh]]
      a conduit: N requests one after another (HTTP/1.0, Connection: Close,
      each on a new connection), --every seconds apart. Prints the number
      answered 200 and the latency percentiles (ms). --fresh spells the
      credentials' header differently each time ("Basic", "bASIC", more
      blanks), so that no answer comes from credentials verified before.
  http-clients.py flood PORT --path PATH --connections N --seconds S --auth USER:PASS [--source ADDR]
      N clients asking again and again with those credentials. Prints the
      number of answers by status.
  http-clients.py abandon PORT --path PATH --clients N --after S --seconds S --auth USER:PASS
                            [--source ADDR [--addresses N]] [--pid PID]
      N clients, each asking with those credentials and giving up (closing
      its connection) when no answer has come --after seconds later, again
      and again for --seconds; client i comes from the i-th of --addresses
      addresses from ADDR on, in turn. Prints the answers by status and the
      requests given up; with --pid, the most descriptors that process held
      meanwhile.
  http-clients.py stop-under-load PORT --path PATH --clients N --pid PID [--after S]
      N clients asking again and again (half HTTP/1.0, half keeping HTTP/1.1
      connections) while PID gets SIGTERM after --after seconds. Each
      request ends whole (200), refused (connection refused, or a whole
      answer of another status), unread (a kept connection's next request,
      closed or reset with no byte of an answer: the service may close an
      idle connection as the request comes), reset (a new connection's
      request, after the connection was made, with no byte of an answer)
      or cut (part of an answer). Prints the counts; exits 1 when any was
      cut or reset.
  http-clients.py restart-under-load PORT --path PATH --clients N --pid PID --events FILE [--restarts N]
                                   [--auth USER:PASS]
      N conduits asking again and again (HTTP/1.0, each request on a new
      connection, with those credentials) while the service behind a socket that PID holds is
      restarted --restarts times (default 1): SIGUSR1 to PID (the
      supervisor of socket-activation.py), then a wait until FILE says the
      next instance is ready and has answered. Each request ends whole
      (200), refused (connection refused), reset (the connection made, no
      byte of an answer), cut (part of an answer) or other (a whole answer
      of another status). Prints the counts; exits 1 unless every request
      was answered whole.
"""
import argparse, base64, os, selectors, signal, socket, sys, threading, time


def conduit_request(port, path, auth=None, spelling=1):
    lines = ["GET %s HTTP/1.0" % path, "Host: 127.0.0.1:%d" % port, "Accept: */*", "Connection: Close"]
    if auth:
        scheme = "".join(c.upper() if spelling >> i & 1 else c for i, c in enumerate("basic"))
        blanks = " " * (1 + spelling // 32)
        lines.append("Proxy-Authorization: " + scheme + blanks + base64.b64encode(auth.encode()).decode())
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def read_reply(sock, keep=False):
    """(status, whole, bytes seen): reads one reply, by its Content-Length;
    a reset or a time-out ends it as it stands."""
    seen = [0]
    try:
        return read_reply_counting(sock, keep, seen)
    except OSError:
        return None, False, seen[0]


def read_reply_counting(sock, keep, seen):
    data = b""
    while b"\r\n\r\n" not in data:
        block = sock.recv(65536)
        if not block:
            return None, False, len(data)
        data += block
        seen[0] = len(data)
    head, _, body = data.partition(b"\r\n\r\n")
    status = int(head.split(b" ", 2)[1])
    length = None
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while length is not None and len(body) < length:
        block = sock.recv(65536)
        if not block:
            return status, False, len(head) + len(body)
        body += block
        seen[0] = len(head) + len(body)
    if length is None and not keep:
        while True:
            block = sock.recv(65536)
            if not block:
                break
            body += block
    return status, length is not None and len(body) == length, len(head) + len(body)


def percentiles(values):
    if not values:
        return "no answers"
    values = sorted(values)
    pick = lambda q: values[min(len(values) - 1, int(q * len(values)))]
    return "p50 %.1f ms, p99 %.1f ms, max %.1f ms" % (pick(0.5), pick(0.99), values[-1])


def slow(args):
    selector = selectors.DefaultSelector()
    opened = closed = 0
    sockets = {}
    if args.body:
        prefix = b"POST /cgi-bin/currency.pl?&S=x HTTP/1.0\r\nContent-Length: 60000\r\n\r\n"
        drip = b"x" * 60000
    else:
        prefix, drip = b"", b"GET /cgi-bin/currency.pl?&S=x HTTP/1.1\r\nHost: 127.0.0.1\r\nX-a: " + b"b" * 4096
    addresses = sources(args)

    def open_one():
        nonlocal opened
        s = socket.socket()
        s.setblocking(False)
        s.bind((addresses[opened % len(addresses)], 0))
        try:
            s.connect(("127.0.0.1", args.port))
        except BlockingIOError:
            pass
        except OSError:
            s.close()
            return
        sockets[s] = [0, time.monotonic(), not prefix]
        selector.register(s, selectors.EVENT_READ)
        opened += 1

    end = time.monotonic() + args.seconds
    said = False
    while time.monotonic() < end:
        while len(sockets) < args.connections:
            open_one()
            if len(sockets) % 100 == 0:
                break  # lets the events of the others in
        if not said and opened >= args.connections:
            # For the test that waits until they are all there.
            print("slow clients: all %d opened" % args.connections, flush=True)
            said = True
        for key, _ in selector.select(timeout=0.05):
            s = key.fileobj
            try:
                gone = not s.recv(4096)
            except (BlockingIOError, InterruptedError):
                gone = False
            except OSError:
                gone = True
            if gone:
                selector.unregister(s)
                s.close()
                del sockets[s]
                closed += 1
        now = time.monotonic()
        for s, state in list(sockets.items()):
            if not state[2]:
                try:
                    state[2] = s.send(prefix) == len(prefix)  # a fresh socket takes it whole
                    state[1] = now
                except OSError:
                    pass
            elif now - state[1] >= args.every and state[0] < len(drip):
                try:
                    s.send(drip[state[0]:state[0] + 1])
                    state[0] += 1
                except (BlockingIOError, InterruptedError):
                    pass
                except OSError:
                    pass
                state[1] = now
    print("slow clients: %d connections opened, %d closed by the service" % (opened, closed))


def probe(args):
    answered, latencies, failures = 0, [], []
    for i in range(args.requests):
        start = time.monotonic()
        try:
            with socket.create_connection(("127.0.0.1", args.port), timeout=args.timeout) as s:
                s.sendall(conduit_request(args.port, args.path, args.auth, i + 1 if args.fresh else 1))
                status, whole, _ = read_reply(s)
            if status == 200 and whole:
                answered += 1
                latencies.append((time.monotonic() - start) * 1000)
            else:
                failures.append("status %s" % status)
        except OSError as error:
            failures.append(str(error))
        time.sleep(max(0.0, args.every - (time.monotonic() - start)))
    print("probe: %d of %d answered; %s%s" % (answered, args.requests, percentiles(latencies),
                                             "; failures: " + ", ".join(failures[:5]) if failures else ""))


def flood(args):
    counts, lock = {}, threading.Lock()
    end = time.monotonic() + args.seconds
    request = conduit_request(args.port, args.path, args.auth)

    def ask():
        while time.monotonic() < end:
            try:
                with socket.create_connection(("127.0.0.1", args.port), timeout=30,
                                              source_address=(args.source, 0)) as s:
                    s.sendall(request)
                    status, _, _ = read_reply(s)
            except OSError as error:
                status = type(error).__name__
            with lock:
                counts[status] = counts.get(status, 0) + 1

    threads = [threading.Thread(target=ask) for _ in range(args.connections)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    # None: still held back when the flood ended.
    print("flood: " + ", ".join("%s: %d" % ("held back at the end" if k is None else k, v)
                                for k, v in sorted(counts.items(), key=str)))


def sources(args):
    first = args.source.rsplit(".", 1)
    return ["%s.%d" % (first[0], int(first[1]) + i) for i in range(args.addresses)]


def abandon(args):
    counts, lock, stop = {}, threading.Lock(), threading.Event()
    end = time.monotonic() + args.seconds
    request = conduit_request(args.port, args.path, args.auth)
    addresses = sources(args)

    def ask(number):
        while time.monotonic() < end:
            try:
                with socket.create_connection(("127.0.0.1", args.port), timeout=args.after,
                                              source_address=(addresses[number % len(addresses)], 0)) as s:
                    s.sendall(request)
                    status, _, _ = read_reply(s)
                    status = status or "given up"
            except OSError as error:
                status = type(error).__name__
            with lock:
                counts[status] = counts.get(status, 0) + 1

    most = [0]

    def sample():
        while not stop.is_set():
            try:
                most[0] = max(most[0], len(os.listdir("/proc/%d/fd" % args.pid)))
            except OSError:
                pass
            stop.wait(0.05)

    threads = [threading.Thread(target=ask, args=(i,)) for i in range(args.clients)]
    sampler = threading.Thread(target=sample)
    if args.pid:
        sampler.start()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    stop.set()
    if args.pid:
        sampler.join()
    print("abandon: " + ", ".join("%s: %d" % item for item in sorted(counts.items(), key=str)) +
          ("; at most %d descriptors" % most[0] if args.pid else ""))


def stop_under_load(args):
    counts = {"whole": 0, "refused": 0, "unread": 0, "reset": 0, "cut": 0}
    lock, stop = threading.Lock(), threading.Event()
    cuts = []

    def count(what, detail=""):
        with lock:
            counts[what] += 1
            if what in ("cut", "reset"):
                cuts.append("%s: %s" % (what, detail))

    def outcome(status, whole, seen, unread="unread"):
        return ("whole" if status == 200 else "refused") if whole else unread if seen == 0 else "cut"

    def connect():
        """A connection, or None when it was refused (and counted)."""
        try:
            return socket.create_connection(("127.0.0.1", args.port), timeout=30)
        except OSError:
            count("refused")
            stop.wait(0.01)
            return None

    def conduit():
        while not stop.is_set():
            s = connect()
            if not s:
                continue
            try:
                s.sendall(conduit_request(args.port, args.path))
            except OSError:
                count("reset")
                s.close()
                continue
            status, whole, seen = read_reply(s)
            count(outcome(status, whole, seen, "reset"), "status %s, %d bytes" % (status, seen))
            s.close()

    def keeper():
        request = ("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % args.path).encode()
        while not stop.is_set():
            s = connect()
            if not s:
                continue
            while not stop.is_set():
                try:
                    s.sendall(request)
                except OSError:
                    count("unread")
                    break
                status, whole, seen = read_reply(s, keep=True)
                if seen == 0:
                    count("unread")  # an idle kept connection closed by the stop
                    break
                count(outcome(status, whole, seen), "kept: status %s, %d bytes" % (status, seen))
                if not whole or status != 200:
                    break
            s.close()

    threads = [threading.Thread(target=conduit if i % 2 == 0 else keeper) for i in range(args.clients)]
    for t in threads:
        t.start()
    # The load runs for a while before the stop, and at least until one
    # request has been answered whole (bounded: a service that answers none
    # fails the test below).
    started = time.monotonic()
    while time.monotonic() - started < 60 and (time.monotonic() - started < args.after or not counts["whole"]):
        time.sleep(0.05)
    before = dict(counts)
    os.kill(args.pid, signal.SIGTERM)
    # Until the service has gone: then every client is refused.
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        try:
            os.kill(args.pid, 0)
        except ProcessLookupError:
            break
        time.sleep(0.05)
    time.sleep(0.5)
    stop.set()
    for t in threads:
        t.join(60)
    print("stop under load: %d whole before the SIGTERM; in all %s" % (before["whole"], counts))
    if cuts:
        print("cut: " + "; ".join(cuts[:5]))
    sys.exit(1 if counts["cut"] or counts["reset"] or not before["whole"] else 0)


def restart_under_load(args):
    counts = {"whole": 0, "refused": 0, "reset": 0, "cut": 0, "other": 0}
    lock, stop = threading.Lock(), threading.Event()
    odd = []

    def count(what, detail=""):
        with lock:
            counts[what] += 1
            if what != "whole":
                odd.append("%s: %s" % (what, detail))

    def conduit():
        while not stop.is_set():
            try:
                s = socket.create_connection(("127.0.0.1", args.port), timeout=30)
            except OSError as error:
                count("refused", str(error))
                continue
            try:
                s.sendall(conduit_request(args.port, args.path, args.auth))
            except OSError as error:
                count("reset", str(error))
                s.close()
                continue
            status, whole, seen = read_reply(s)
            s.close()
            if whole:
                count("whole" if status == 200 else "other", "status %s" % status)
            else:
                count("reset" if seen == 0 else "cut", "status %s, %d bytes" % (status, seen))

    def whole():
        with lock:
            return counts["whole"]

    def wait_for(condition):
        deadline = time.monotonic() + 60
        while not condition() and time.monotonic() < deadline:
            time.sleep(0.01)
        return condition()

    def events():
        with open(args.events) as f:
            return f.read().splitlines()

    threads = [threading.Thread(target=conduit) for _ in range(args.clients)]
    for t in threads:
        t.start()
    problems = []
    # Under way before each restart, and again once the next instance
    # answers: at least as many answers as clients since (bounded: a
    # service that answers none fails below).
    if not wait_for(lambda: whole() >= 4 * args.clients):
        problems.append("no answers before the first restart")
    instance = sum(1 for line in events() if line.endswith(" started"))
    for _ in range(args.restarts):
        before = whole()
        os.kill(args.pid, signal.SIGUSR1)
        instance += 1
        if not wait_for(lambda: "instance %d READY=1" % instance in events()):
            problems.append("instance %d never said it was ready" % instance)
            break
        if not wait_for(lambda: whole() >= before + 4 * args.clients):
            problems.append("no answers after restart %d" % (instance - 1))
            break
    stop.set()
    for t in threads:
        t.join(60)
    print("restart under load: %d restarts, %s" % (args.restarts, counts))
    if odd:
        print("not whole: " + "; ".join(odd[:5]))
    if problems:
        print("; ".join(problems))
    sys.exit(1 if problems or any(counts[k] for k in counts if k != "whole") else 0)


parser = argparse.ArgumentParser()
commands = parser.add_subparsers(dest="command", required=True)
for name in ("slow", "probe", "flood", "abandon", "stop-under-load", "restart-under-load"):
    command = commands.add_parser(name)
    command.add_argument("port", type=int)
    command.add_argument("--path", default="/")
    command.add_argument("--source", default="127.0.0.1")
    command.add_argument("--connections", type=int, default=1)
    command.add_argument("--addresses", type=int, default=1)
    command.add_argument("--body", action="store_true")
    command.add_argument("--clients", type=int, default=1)
    command.add_argument("--requests", type=int, default=1)
    command.add_argument("--seconds", type=float, default=1)
    command.add_argument("--every", type=float, default=0.1)
    command.add_argument("--timeout", type=float, default=10)
    command.add_argument("--after", type=float, default=2)
    command.add_argument("--auth")
    command.add_argument("--fresh", action="store_true")
    command.add_argument("--pid", type=int)
    command.add_argument("--events")
    command.add_argument("--restarts", type=int, default=1)
args = parser.parse_args()
if args.command == "slow" and "--every" not in sys.argv:
    args.every = 5
{"slow": slow, "probe": probe, "flood": flood, "abandon": abandon, "stop-under-load": stop_under_load,
 "restart-under-load": restart_under_load}[args.command](args)
