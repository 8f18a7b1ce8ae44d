#!/usr/bin/env python3
"""scripts/aptinstall.sh's apt_install while another program holds the package manager's lock:
the real apt-get, on a package database and lock files of the test's own (APT_CONFIG), so nothing
is installed. A lock held for a while is waited for, saying so; one held past the bound gives up
with the package manager's own message; a failure that is not about a lock is not waited on."""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(ROOT, "scripts", "aptinstall.sh")
# Listed in the test's own package database as installed; no package of the system has this name,
# so apt_install finds it missing and asks apt-get for it.
PACKAGE = "zevb-aptinstall-test-present"

# Holds the file the way apt-get and dpkg hold their locks (a POSIX record lock: apt-get does not
# see a flock(1) lock), says so, and lets go after the given seconds.
HOLDER = """
import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT, 0o640)
fcntl.lockf(fd, fcntl.LOCK_EX)
print("held", flush=True)
time.sleep(float(sys.argv[2]))
"""


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("apt-get"), "apt_install runs apt-get as root here, else with sudo")
class AptInstall(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="aptinstall-test-")
        for folder in ("etc/apt.conf.d", "etc/sources.list.d", "etc/preferences.d", "etc/trusted.gpg.d",
                       "state/lists/partial", "cache/archives/partial", "dpkg", "log"):
            os.makedirs(os.path.join(self.root, folder))
        self.write("etc/sources.list", "")
        self.write("dpkg/status", "Package: %s\nStatus: install ok installed\nPriority: optional\nSection: misc\n"
                   "Maintainer: none <none@example.invalid>\nArchitecture: all\nVersion: 1.0\n"
                   "Description: a package the test's own database lists\n" % PACKAGE)
        r = self.root
        self.write("apt.conf", "".join('%s "%s";\n' % pair for pair in [
            ("Dir::Etc", r + "/etc"), ("Dir::Etc::sourcelist", r + "/etc/sources.list"),
            ("Dir::Etc::sourceparts", r + "/etc/sources.list.d"), ("Dir::Etc::parts", r + "/etc/apt.conf.d"),
            ("Dir::Etc::preferencesparts", r + "/etc/preferences.d"), ("Dir::Etc::trustedparts", r + "/etc/trusted.gpg.d"),
            ("Dir::State", r + "/state"), ("Dir::State::status", r + "/dpkg/status"), ("Dir::Cache", r + "/cache"),
            ("Dir::Log", r + "/log")]))
        self.holders = []

    def tearDown(self):
        for holder in self.holders:
            holder.kill()
            holder.wait()
            holder.stdout.close()
        shutil.rmtree(self.root)

    def write(self, name, text):
        with open(os.path.join(self.root, name), "w") as f:
            f.write(text)

    def hold(self, name, seconds):
        holder = subprocess.Popen([sys.executable, "-c", HOLDER, os.path.join(self.root, name), str(seconds)],
                                  stdout=subprocess.PIPE, text=True)
        self.holders.append(holder)
        self.assertEqual(holder.stdout.readline().strip(), "held")
        return holder

    def apt_install(self, package, wait=60):
        env = dict(os.environ, APT_CONFIG=os.path.join(self.root, "apt.conf"), ZEVB_APT_LOCK_WAIT=str(wait),
                   ZEVB_APT_LOCK_POLL="0.2", LC_ALL="C")
        started = time.monotonic()
        run = subprocess.run(["bash", "-c", 'set -euo pipefail; source "$0"; apt_install "$1"', SCRIPT, package],
                             env=env, capture_output=True, text=True, timeout=300)
        return run.returncode, run.stdout + run.stderr, time.monotonic() - started

    def test_a_held_lock_is_waited_for(self):
        # The package lists' lock (apt-get update) and dpkg's front-end lock (apt-get install).
        for lock in ("state/lists/lock", "dpkg/lock-frontend"):
            with self.subTest(lock=lock):
                holder = self.hold(lock, 2)
                code, out, took = self.apt_install(PACKAGE)
                self.assertEqual(code, 0, out)
                self.assertIn("Waiting for another program to finish with the package manager (up to 60 s): "
                              "Could not get lock " + os.path.join(self.root, lock), out)
                self.assertIn("held by process %d" % holder.pid, out)
                self.assertEqual(out.count("Waiting for another program"), 1, out)
                self.assertIn(PACKAGE + " is already the newest version", out)
                self.assertEqual(holder.wait(), 0)
                self.assertGreaterEqual(took, 1.5, out)

    def test_a_lock_held_past_the_bound_gives_up(self):
        self.hold("dpkg/lock", 600)
        code, out, took = self.apt_install(PACKAGE, wait=2)
        self.assertEqual(code, 100, out)
        self.assertIn("E: Could not get lock " + os.path.join(self.root, "dpkg/lock"), out)
        self.assertIn("Gave up waiting for the package manager's lock after 2 s", out)
        self.assertLess(took, 120, out)

    def test_another_failure_is_not_waited_on(self):
        code, out, took = self.apt_install("zevb-aptinstall-test-no-such-package")
        self.assertEqual(code, 100, out)
        self.assertIn("Unable to locate package zevb-aptinstall-test-no-such-package", out)
        self.assertNotIn("Waiting for", out)
        self.assertNotIn("Gave up", out)


if __name__ == "__main__":
    unittest.main()
