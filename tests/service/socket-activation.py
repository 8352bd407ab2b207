#!/usr/bin/env python3
"""Socket activation of the rate service for its tests, as systemd does it
with a socket unit and a Type=notify service, where no systemd runs:

  socket-activation.py run ADDRESS PORT_FILE EVENTS -- COMMAND...
      listens on ADDRESS (HOST:PORT, port 0 for a free one) and writes the
      port to PORT_FILE; then Debian's systemd-socket-activate takes the
      socket and, at the first connection, becomes the supervisor below
      (the process keeps its id throughout).

  The supervisor plays the service manager: it holds the listening
  socket, starts COMMAND with it passed (LISTEN_FDS=1, LISTEN_PID) and a
  notification socket (NOTIFY_SOCKET), and writes to EVENTS one line for
  each start ("instance N started"), notification ("instance N READY=1")
  and end ("instance N exited STATUS"). SIGUSR1 restarts COMMAND as
  systemctl restart does: SIGTERM, wait for the end, start again, while
  connections wait on the socket. SIGTERM stops it and ends the
  supervisor. An instance that ends by itself ends the supervisor too.
"""
import os, signal, socket, subprocess, sys, threading


def run(args):
    address, port_file, events = args[0], args[1], args[2]
    command = args[args.index("--") + 1:]
    host, _, port = address.rpartition(":")
    listener = socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((host.strip("[]"), int(port)))
    listener.listen(4096)
    with open(port_file + ".new", "w") as out:
        out.write("%d\n" % listener.getsockname()[1])
    os.rename(port_file + ".new", port_file)
    os.dup2(listener.fileno(), 3)
    os.set_inheritable(3, True)
    env = dict(os.environ, LISTEN_FDS="1", LISTEN_PID=str(os.getpid()))
    os.execvpe("systemd-socket-activate", ["systemd-socket-activate", sys.executable, os.path.abspath(__file__),
                                           "supervise", events, "--"] + command, env)


def supervise(args):
    events = open(args[0], "a", buffering=1)
    command = args[args.index("--") + 1:]
    for name in ("LISTEN_FDS", "LISTEN_PID", "LISTEN_FDNAMES"):
        os.environ.pop(name, None)
    notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    name = "tarvo-notify-%d" % os.getpid()
    notify.bind("\0" + name)
    lock, instance = threading.Lock(), [0]

    def note(text):
        with lock:
            events.write("instance %d %s\n" % (instance[0], text))

    def listen():
        while True:
            for line in notify.recv(4096).decode(errors="replace").splitlines():
                note(line)

    threading.Thread(target=listen, daemon=True).start()
    # Signals come in as bytes on a socket, read below; the instances start
    # with no signal blocked, as a service manager's do.
    woken, wake = socket.socketpair()
    wake.setblocking(False)
    signal.set_wakeup_fd(wake.fileno())
    for number in (signal.SIGUSR1, signal.SIGTERM, signal.SIGINT, signal.SIGCHLD):
        signal.signal(number, lambda *_: None)

    def start():
        with lock:
            instance[0] += 1
        # The id the service is started with is the one LISTEN_PID names.
        child = subprocess.Popen(["sh", "-c", 'LISTEN_PID=$$; export LISTEN_PID; exec "$@"', "sh"] + command,
                                 pass_fds=(3,), env=dict(os.environ, LISTEN_FDS="1", NOTIFY_SOCKET="@" + name))
        note("started")
        return child

    def end(child):
        child.send_signal(signal.SIGTERM)
        note("exited %d" % child.wait())

    child = start()
    while True:
        for received in woken.recv(64):
            if received == signal.SIGCHLD:
                if child.poll() is None:
                    continue
                note("exited %d" % child.returncode)
                sys.exit(1)
            if received == signal.SIGUSR1:
                end(child)
                child = start()
            elif received in (signal.SIGTERM, signal.SIGINT):
                end(child)
                sys.exit(0)


{"run": run, "supervise": supervise}[sys.argv[1]](sys.argv[2:])
