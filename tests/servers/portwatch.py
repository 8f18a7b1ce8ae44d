#!/usr/bin/python3
"""Watches the service's default ports while the suite runs: no test may talk to them.

portwatch.py start <state folder> <port>...  listens on 127.0.0.1:<port> in the background and
                                              notes every connection with the program that made it
portwatch.py check <state folder>             stops the watcher; fails when a program of the run
                                              connected

A program belongs to the run when the program that ran `start` (the test driver) is among its
ancestors, or when its environment holds RUN_MARKER=<state folder> (the tests are given it, so
that a program they start detached still counts). Other programs on the computer may use the
ports as they like: their connections are listed, not counted.

A port that another program holds already (a real service on this machine) cannot be watched:
start says so and check reports the run as skipped (exit 77). The watcher of a run killed before
its check is ended by the next start in the same folder, and ends by itself after LIFETIME.
"""
import os
import signal
import socket
import sys
import time

SKIPPED = 77
LIFETIME = 3 * 3600  # seconds: far beyond any whole run
RUN_MARKER = "ZEVB_PORTWATCH_RUN"


def start_time(pid):
    """The kernel's start time of a process (tells a reused pid apart), or None."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return None
    # The command name in parentheses may hold spaces and parentheses itself.
    return stat[stat.rindex(")") + 2:].split()[19]


def parent(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
        return int(stat[stat.rindex(")") + 2:].split()[1])
    except (OSError, ValueError, IndexError):
        return 0


def of_run(pid, root, state):
    """True when the process is the run's: the root process among its ancestors, or the run's
    marker in its environment."""
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            if f"{RUN_MARKER}={state}".encode() in f.read().split(b"\0"):
                return True
    except OSError:
        pass
    root_pid, root_start = root
    seen = set()
    while pid > 1 and pid not in seen:
        seen.add(pid)
        if pid == root_pid and start_time(pid) == root_start:
            return True
        pid = parent(pid)
    return False


def socket_owner(port):
    """The processes whose socket has the local loopback port `port`, and a description of the
    first: its pid, folder and command line."""
    inodes = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                next(f)
                for line in f:
                    fields = line.split()
                    if int(fields[1].rsplit(":", 1)[1], 16) == port:
                        inodes.add(fields[9])
        except OSError:
            pass
    holders, described = [], None
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            for fd in os.listdir(f"/proc/{pid}/fd"):
                link = os.readlink(f"/proc/{pid}/fd/{fd}")
                if link.startswith("socket:[") and link[8:-1] in inodes:
                    holders.append(int(pid))
                    if described is None:
                        with open(f"/proc/{pid}/cmdline", "rb") as f:
                            command = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
                        described = f"pid {pid} in {os.readlink(f'/proc/{pid}/cwd')}: {command}"
                    break
        except OSError:
            continue
    if described is None:
        described = "a program gone already; running then: " + "; ".join(running_tests())
    return holders, described


def running_tests():
    """The test programs running now, each with the test it runs."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                args = f.read().decode(errors="replace").split("\0")
        except OSError:
            continue
        if args and ("--gtest_filter=" in " ".join(args) or os.path.basename(args[0]).startswith("zevb")):
            found.append(" ".join(a for a in args if a))
    return found


def serve(listeners, state, root):
    import selectors
    sel = selectors.DefaultSelector()
    for sock in listeners:
        sel.register(sock, selectors.EVENT_READ)
    end = time.monotonic() + LIFETIME
    while time.monotonic() < end:
        for key, _ in sel.select(timeout=max(0.0, end - time.monotonic())):
            conn, peer = key.fileobj.accept()
            holders, owner = socket_owner(peer[1])
            # A program gone before it could be looked at cannot be told apart: listed only.
            ours = any(of_run(pid, root, state) for pid in holders)
            # What it says first tells which test it was (a command names a profile).
            conn.settimeout(1)
            try:
                said = conn.recv(300)
            except OSError:
                said = b""
            with open(os.path.join(state, "log" if ours else "others"), "a") as log:
                log.write(f"{time.strftime('%H:%M:%S')} port {key.fileobj.getsockname()[1]}: "
                          f"connection from {owner}, saying {said!r}\n")
            conn.close()


def stop_watcher(state):
    """Ends the watcher whose pid the state folder names, if it is still one."""
    try:
        with open(os.path.join(state, "pid")) as f:
            pid = int(f.read())
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            if b"portwatch.py" not in f.read():
                return
        os.kill(pid, signal.SIGTERM)
        for _ in range(100):  # gone, so that the next run can listen
            os.kill(pid, 0)
            time.sleep(0.05)
    except (OSError, ValueError):
        pass


def start(state, ports):
    os.makedirs(state, exist_ok=True)
    stop_watcher(state)  # of a run killed before its check
    for name in ("log", "others", "pid", "skipped"):
        try:
            os.remove(os.path.join(state, name))
        except FileNotFoundError:
            pass
    listeners = []
    for port in ports:
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        # Connections of an earlier run left in TIME_WAIT do not hold the port; a listener does.
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            sock.bind(("127.0.0.1", port))
        except OSError as e:
            with open(os.path.join(state, "skipped"), "w") as f:
                f.write(f"port {port} is held by another program ({e.strerror}): not watched\n")
            print(f"port {port} is held by another program: the suite's connections are not watched")
            return 0
        sock.listen(64)
        listeners.append(sock)
    open(os.path.join(state, "log"), "w").close()
    # The test driver that runs this: the run's programs descend from it.
    root = (os.getppid(), start_time(os.getppid()))
    state = os.path.abspath(state)
    pid = os.fork()
    if pid:
        with open(os.path.join(state, "pid"), "w") as f:
            f.write(str(pid))
        print(f"watching 127.0.0.1 ports {', '.join(map(str, ports))} (pid {pid})")
        return 0
    os.setsid()
    devnull = os.open(os.devnull, os.O_RDWR)
    for fd in (0, 1, 2):
        os.dup2(devnull, fd)
    serve(listeners, state, root)


def check(state):
    skipped = os.path.join(state, "skipped")
    if os.path.exists(skipped):
        with open(skipped) as f:
            print(f.read(), end="")
        return SKIPPED
    if not os.path.exists(os.path.join(state, "pid")):
        print("the watcher never started")
        return 1
    stop_watcher(state)
    with open(os.path.join(state, "log")) as f:
        seen = f.read()
    try:
        with open(os.path.join(state, "others")) as f:
            print("Not counted, programs that are not the run's:\n" + f.read(), end="")
    except FileNotFoundError:
        pass
    if seen:
        print("Tests connected to the service's default ports:\n" + seen, end="")
        return 1
    print("no test connected to the service's default ports")
    return 0


if __name__ == "__main__":
    if len(sys.argv) >= 4 and sys.argv[1] == "start":
        sys.exit(start(sys.argv[2], [int(p) for p in sys.argv[3:]]))
    if len(sys.argv) == 3 and sys.argv[1] == "check":
        sys.exit(check(sys.argv[2]))
    print(__doc__)
    sys.exit(2)
