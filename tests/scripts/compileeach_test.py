#!/usr/bin/env python3
"""scripts/compileeach.py on a small project of its own: a source that lacks an include is named
whatever the record of passed texts says, sources whose text passed before are not parsed again,
and a record that names a source with a key its text does not give makes nothing skipped."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                      "scripts", "compileeach.py")


class CompileEach(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="compileeach-test-")
        self.src = os.path.join(self.root, "src")
        self.scripts = os.path.join(self.src, "scripts")
        os.makedirs(self.scripts)
        # The script reads its record beside itself: a copy in the project's own scripts folder.
        shutil.copy(SCRIPT, self.scripts)
        self.write("CMakeLists.txt", "cmake_minimum_required(VERSION 3.25)\nproject(p CXX)\n"
                   "add_library(lib STATIC one.cpp two.cpp)\n")
        self.write("list.h", "#pragma once\n#include <vector>\n")
        self.write("one.cpp", "#include <string>\nstd::string One() { return \"one\"; }\n")
        # Uses std::vector through list.h only.
        self.write("two.cpp", "#include \"list.h\"\nint Two() { std::vector<int> v{1, 2}; return int(v.size()); }\n")
        self.build = os.path.join(self.src, "build")
        subprocess.run(["cmake", "-S", self.src, "-B", self.build, "-G", "Ninja",
                        "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON"], check=True, capture_output=True)

    def tearDown(self):
        shutil.rmtree(self.root)

    def write(self, name, text):
        with open(os.path.join(self.src, name), "w") as f:
            f.write(text)

    def run_check(self, *extra):
        run = subprocess.run([sys.executable, os.path.join(self.scripts, "compileeach.py"), self.build, "lib", "2",
                              *extra], capture_output=True, text=True)
        return run.returncode, run.stdout + run.stderr

    def record(self):
        return os.path.join(self.scripts, "compileeach-passed.txt")

    def test_unchanged_sources_are_not_parsed_again(self):
        code, out = self.run_check("--record", self.record())
        self.assertEqual(code, 0, out)
        self.assertIn("2 of 2 sources of lib compile on their own (0 whose", out)
        with open(self.record()) as f:
            self.assertEqual(len([l for l in f if not l.startswith("#")]), 2)
        code, out = self.run_check()
        self.assertEqual(code, 0, out)
        self.assertIn("(2 whose preprocessed text compiled before were not parsed again", out)
        # The same sources in a clone at another place, built in another folder: the same texts.
        other = os.path.join(self.root, "elsewhere", "clone")
        shutil.copytree(self.src, other, ignore=shutil.ignore_patterns("build"))
        subprocess.run(["cmake", "-S", other, "-B", os.path.join(other, "build"), "-G", "Ninja",
                        "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON"], check=True, capture_output=True)
        run = subprocess.run([sys.executable, os.path.join(other, "scripts", "compileeach.py"),
                              os.path.join(other, "build"), "lib", "2"], capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn("(2 whose", run.stdout)
        # A changed flag is another text's check: parsed again.
        subprocess.run(["cmake", "-S", self.src, "-B", self.build, "-DCMAKE_CXX_FLAGS=-DCHANGED"], check=True, capture_output=True)
        code, out = self.run_check()
        self.assertEqual(code, 0, out)
        self.assertIn("(0 whose", out)

    def test_a_missing_include_is_named_whatever_the_record_says(self):
        code, out = self.run_check("--record", self.record())
        self.assertEqual(code, 0, out)
        # The header no longer brings <vector>: two.cpp's own text is unchanged, what it includes
        # is not.
        self.write("list.h", "#pragma once\n#include <cstddef>\n")
        code, out = self.run_check()
        self.assertEqual(code, 1, out)
        self.assertIn("two.cpp does not compile on its own", out)
        self.assertNotIn("one.cpp does not compile", out)
        self.assertIn("(1 whose", out)

    def test_a_record_naming_the_source_with_another_key_skips_nothing(self):
        # One who knows the rule writes the failing source's name into the record: the key is the
        # text's, so the name does not count.
        self.write("list.h", "#pragma once\n#include <cstddef>\n")
        with open(self.record(), "w") as f:
            f.write("0" * 64 + " two.cpp\n" + "f" * 64 + " one.cpp\n")
        code, out = self.run_check("--record", self.record())
        self.assertEqual(code, 1, out)
        self.assertIn("two.cpp does not compile on its own", out)
        self.assertIn("(0 whose", out)
        # A failed run leaves the record as it was.
        with open(self.record()) as f:
            self.assertIn("0" * 64 + " two.cpp", f.read())


if __name__ == "__main__":
    unittest.main()
