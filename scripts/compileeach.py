#!/usr/bin/env python3
"""Compiles every source of a build target on its own, as a build without unity steps or
precompiled headers does, and stops at the first stage that finds faults (the compiler's parse
and template instantiation: -fsyntax-only, no code written).

usage: compileeach.py <configured build folder> <target> [jobs] [--record <file>]

The folder must be configured without unity steps and precompiled headers (scripts/run.sh's
configuration); the generated files the sources include (moc output) are made first. Every
source that does not compile is printed with the compiler's messages, and the exit status is 1.

Whether a source compiles depends only on the compiler, its arguments and the text the
preprocessor makes of the source with everything it includes. Each source is preprocessed first
(a tenth of its parse) and its key taken: a hash of the compiler's identity, its arguments and
that text, with the source and build folders' paths replaced by placeholders. A source whose key
is in the record of texts that passed (scripts/compileeach-passed.txt) is not parsed again; any
change of the source, a header it includes, the flags or the compiler gives another key. The
keys of this run's passing sources are written to <build folder>/compileeach-passed.txt;
--record <file> writes them there too (to bring the committed record up to date after a change).
"""
import hashlib
import json
import os
import shlex
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

SOURCE_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RECORD = os.path.join(SOURCE_ROOT, "scripts", "compileeach-passed.txt")
LAUNCHERS = {"ccache", "sccache"}


def ninja(build, *args):
    return subprocess.run(["ninja", "-C", build, *args], check=True, text=True,
                          capture_output=True).stdout


def read_record(path):
    keys = set()
    try:
        with open(path) as f:
            for line in f:
                if line.strip() and not line.startswith("#"):
                    keys.add(line.split()[0])
    except FileNotFoundError:
        pass
    return keys


def write_record(path, passed):
    with open(path + ".tmp", "w") as f:
        f.write("# Keys of preprocessed sources that compiled on their own (scripts/compileeach.py).\n")
        for source, key in sorted(passed):
            f.write(f"{key} {source}\n")
    os.replace(path + ".tmp", path)


def main():
    argv = sys.argv[1:]
    record_out = None
    if "--record" in argv:
        at = argv.index("--record")
        if at + 1 >= len(argv):
            sys.exit("usage: compileeach.py <build folder> <target> [jobs] [--record <file>]")
        record_out = os.path.abspath(argv[at + 1])
        del argv[at:at + 2]
    if len(argv) not in (2, 3):
        sys.exit("usage: compileeach.py <build folder> <target> [jobs] [--record <file>]")
    build, target = os.path.abspath(argv[0]), argv[1]
    jobs = int(argv[2]) if len(argv) == 3 else os.cpu_count()
    objects = {line for line in ninja(build, "-t", "inputs", target).splitlines() if line.endswith(".o")}
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    commands = []
    for entry in entries:
        args = shlex.split(entry["command"])
        out = args.index("-o")
        if args[out + 1] not in objects:
            continue
        objects.discard(args[out + 1])
        commands.append((entry["file"], entry["directory"], args[:out] + args[out + 2:]))
    if objects or not commands:
        sys.exit(f"compileeach.py: no compile command for {len(objects)} objects of {target}: "
                 + " ".join(sorted(objects)[:5]))
    if any("/Unity/unity_" in source or "-include" in args for source, _, args in commands):
        sys.exit(f"compileeach.py: {build} is configured with unity steps or precompiled headers")
    # The files the build generates (moc, uic and rcc output) are made by the commands of their own
    # build steps: through ninja, a target's moc step would first build the libraries it links.
    generated = sorted({source for source, _, _ in commands if source.startswith(build + os.sep)})
    steps = {ninja(build, "-t", "commands", "-s", os.path.relpath(g, build)).strip() for g in generated}
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        for step in pool.map(lambda c: subprocess.run(c, shell=True, capture_output=True, text=True), steps):
            if step.returncode != 0:
                sys.exit(f"compileeach.py: a generating step failed: {step.args}\n{step.stdout}{step.stderr}")

    # Paths of this machine's folders, longest first (the build folder may lie in the sources').
    places = sorted({(build, "@BUILD@"), (SOURCE_ROOT, "@SOURCE@")}, key=lambda p: -len(p[0]))

    def placeless(text):
        for path, mark in places:
            text = text.replace(path.encode(), mark.encode())
        return text

    identities = {}

    def identity(args):
        compiler = args[1] if os.path.basename(args[0]) in LAUNCHERS and len(args) > 1 else args[0]
        if compiler not in identities:
            run = subprocess.run([compiler, "-v"], capture_output=True)
            identities[compiler] = run.stdout + run.stderr
        return identities[compiler]

    for source, _, args in commands:
        identity(args)

    def key_of(command):
        source, directory, args = command
        run = subprocess.run(args + ["-E", "-P"], cwd=directory, capture_output=True)
        if run.returncode != 0:
            return None
        digest = hashlib.sha256()
        for part in (identity(args), placeless(shlex.join(args).encode()), placeless(run.stdout)):
            digest.update(len(part).to_bytes(8, "little"))
            digest.update(part)
        return digest.hexdigest()

    def compile_one(command):
        source, directory, args = command
        run = subprocess.run(args + ["-fsyntax-only"], cwd=directory, capture_output=True, text=True)
        return run.returncode, run.stdout + run.stderr

    known = read_record(RECORD)
    start = time.monotonic()
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        keys = list(pool.map(key_of, commands))
    preprocessed = time.monotonic() - start
    passed = []
    todo = []
    for command, key in zip(commands, keys):
        name = os.path.relpath(command[0], SOURCE_ROOT)
        if key is not None and key in known:
            passed.append((name, key))
        else:
            todo.append((command, key, name))

    failed = 0
    start = time.monotonic()
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        for (command, key, name), (code, output) in zip(todo, pool.map(compile_one, [t[0] for t in todo])):
            if code != 0:
                failed += 1
                print(f"== {command[0]} does not compile on its own:\n{output}", flush=True)
            elif key is not None:
                passed.append((name, key))
    parsed = time.monotonic() - start
    write_record(os.path.join(build, "compileeach-passed.txt"), passed)
    if record_out and not failed:
        write_record(record_out, passed)
    print(f"== {len(commands) - failed} of {len(commands)} sources of {target} compile on their own "
          f"({len(commands) - len(todo)} whose preprocessed text compiled before were not parsed again; "
          f"preprocessing {preprocessed:.0f} s, parsing {len(todo)} sources {parsed:.0f} s)")
    if todo and not failed and not record_out:
        print(f"== to record them: cp {os.path.join(build, 'compileeach-passed.txt')} {RECORD}")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
