#!/usr/bin/python3
"""A private MariaDB server on 127.0.0.1 for one test binary. Installs a data folder under DIR,
starts mariadbd on a free port with its socket there, adds the user, prints the port, and stops
the server on SIGTERM (or when its own standard input closes).

  mariadbserver.py --dir DIR [--user U --password P]
"""
import argparse
import ctypes
import os
import signal
import socket
import shutil
import subprocess
import sys
import tempfile
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def die_with_parent():
    # The server ends with this script, also when the test kills it.
    ctypes.CDLL("libc.so.6").prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", required=True)
    ap.add_argument("--user", default="zevtest")
    ap.add_argument("--password", default="zevtest-pw")
    a = ap.parse_args()
    data = os.path.join(a.dir, "data")
    sock = os.path.join(a.dir, "mysqld.sock")
    tmp = os.path.join(a.dir, "tmp")
    os.makedirs(tmp, exist_ok=True)  # servers installed side by side collide in a shared /tmp
    log = open(os.path.join(a.dir, "server.log"), "wb")
    subprocess.run(["mariadb-install-db", "--no-defaults", "--user=root",
                    "--auth-root-authentication-method=normal", "--skip-test-db",
                    "--datadir=" + data, "--tmpdir=" + tmp], stdout=log, stderr=log, check=True)
    # The data is thrown away with the test, so nothing waits for the disk: no sync of table
    # definitions, the log flushed once a second, and the DDL recovery log (synced on every
    # statement, whatever the settings) kept in memory where the system has a memory file system.
    # The server holds that log open from its start on, so its name is removed once the server
    # answers: nothing is left behind however this script ends.
    quick = ["--skip-sync-frm", "--innodb-flush-log-at-trx-commit=0"]
    ddl_dir = None
    if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK):
        ddl_dir = tempfile.mkdtemp(prefix="zevmdb-ddl-", dir="/dev/shm")
        quick.append("--log-ddl-recovery=" + os.path.join(ddl_dir, "ddl_recovery.log"))
    server = None

    def stop(*_):
        if server is not None and server.poll() is None:
            server.terminate()
            try:
                server.wait(30)
            except subprocess.TimeoutExpired:
                server.kill()
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)
    error_log = os.path.join(a.dir, "mysqld.err")
    try:
        # The free port is chosen before the server binds it: on a busy machine another program
        # can take it in between, and the server then tries a new one.
        for attempt in range(5):
            port = free_port()
            if os.path.exists(error_log):
                os.remove(error_log)
            server = subprocess.Popen(["/usr/sbin/mariadbd", "--no-defaults", "--user=root",
                                       "--datadir=" + data, "--tmpdir=" + tmp, "--socket=" + sock,
                                       "--port=%d" % port, "--bind-address=127.0.0.1",
                                       "--character-set-server=utf8mb4", "--collation-server=utf8mb4_general_ci",
                                       "--skip-name-resolve", "--pid-file=" + os.path.join(a.dir, "mysqld.pid"),
                                       "--log-error=" + error_log, "--innodb-buffer-pool-size=32M",
                                       "--innodb-log-file-size=16M", "--performance-schema=OFF"] + quick,
                                      stdout=log, stderr=log, preexec_fn=die_with_parent)
            deadline = time.time() + 60
            while True:
                if server.poll() is not None:
                    errors = open(error_log).read() if os.path.exists(error_log) else ""
                    if "Address already in use" in errors and attempt < 4:
                        break
                    sys.stderr.write(errors)
                    sys.exit(1)
                r = subprocess.run(["mariadb", "--no-defaults", "--protocol=socket", "--socket=" + sock,
                                    "-uroot", "-e",
                                    "CREATE USER IF NOT EXISTS '%s'@'%%' IDENTIFIED BY '%s';"
                                    "GRANT ALL ON *.* TO '%s'@'%%';" % (a.user, a.password, a.user)],
                                   stdout=log, stderr=log)
                if r.returncode == 0:
                    break
                if time.time() > deadline:
                    stop()
                time.sleep(0.2)
            if server.poll() is None:
                break
    finally:
        if ddl_dir:
            shutil.rmtree(ddl_dir, ignore_errors=True)
    print(port, flush=True)
    try:
        sys.stdin.read()
    except Exception:
        pass
    stop()


if __name__ == "__main__":
    main()
