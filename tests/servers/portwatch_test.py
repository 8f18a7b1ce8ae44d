#!/usr/bin/python3
"""The port watch counts the run's own programs only: one that descends from the program that
started the watch, or that carries the run's marker (started detached), is counted; a program
started elsewhere on the computer, or by another run with its own marker, is listed, not counted.

Each case starts a watcher on a free port, makes one connection and checks the watcher's verdict.
"""
import os
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
WATCH = os.path.join(HERE, "portwatch.py")
MARKER = "ZEVB_PORTWATCH_RUN"

# Connects, says who it is and holds the connection until the watcher closes it.
CLIENT = """
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.sendall(sys.argv[2].encode())
s.settimeout(30)
try:
    while s.recv(100):
        pass
except OSError:
    pass
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def environment(marker):
    env = {k: v for k, v in os.environ.items() if k != MARKER}
    if marker is not None:
        env[MARKER] = marker
    return env


def connect_child(port, name, marker):
    """A client that is this process's child."""
    return subprocess.Popen(["/usr/bin/python3", "-c", CLIENT, str(port), name], env=environment(marker))


def connect_detached(port, name, marker):
    """A client in its own session whose parent has ended: nothing ties it to this process but
    what its environment says."""
    pid = os.fork()
    if pid == 0:
        os.setsid()
        if os.fork() == 0:
            os.execve("/usr/bin/python3", ["/usr/bin/python3", "-c", CLIENT, str(port), name], environment(marker))
        os._exit(0)
    os.waitpid(pid, 0)
    return None


def seen(state, name):
    for log in ("log", "others"):
        try:
            with open(os.path.join(state, log)) as f:
                if name in f.read():
                    return True
        except FileNotFoundError:
            pass
    return False


def run_case(root, name, connect, marker_of_run, expected):
    state = os.path.join(root, name)
    port = free_port()
    started = subprocess.run(["/usr/bin/python3", WATCH, "start", state, str(port)], capture_output=True, text=True)
    if started.returncode != 0 or os.path.exists(os.path.join(state, "skipped")):
        return f"{name}: the watcher did not start: {started.stdout}{started.stderr}"
    marker = {"run": state, "other run": os.path.join(root, "elsewhere"), "none": None}[marker_of_run]
    child = connect(port, name, marker)
    deadline = time.monotonic() + 60
    while not seen(state, name) and time.monotonic() < deadline:
        time.sleep(0.05)
    checked = subprocess.run(["/usr/bin/python3", WATCH, "check", state], capture_output=True, text=True)
    if child:
        child.wait(30)
    if not seen(state, name):
        return f"{name}: the connection was never noted"
    if checked.returncode != expected:
        return f"{name}: check said {checked.returncode}, expected {expected}:\n{checked.stdout}"
    print(f"{name}: {checked.returncode}\n{checked.stdout}")
    return None


def main():
    cases = [
        # name, how it is started, its marker, the check's verdict
        ("child-of-the-run", connect_child, "none", 1),
        ("detached-with-the-runs-marker", connect_detached, "run", 1),
        ("started-elsewhere", connect_detached, "none", 0),
        ("another-runs-program", connect_detached, "other run", 0),
    ]
    faults = []
    with tempfile.TemporaryDirectory() as root:
        for name, connect, marker, expected in cases:
            fault = run_case(root, name, connect, marker, expected)
            if fault:
                faults.append(fault)
    for fault in faults:
        print("FAULT " + fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
