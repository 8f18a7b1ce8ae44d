#!/usr/bin/env python3
"""Compiles every source of a build target on its own, as a build without unity steps or
precompiled headers does, and stops at the first stage that finds faults (the compiler's parse
and template instantiation: -fsyntax-only, no code written).

usage: compileeach.py <configured build folder> <target> [jobs]

The folder must be configured without unity steps and precompiled headers (scripts/run.sh's
configuration); the generated files the sources include (moc output) are made first. Every
source that does not compile is printed with the compiler's messages, and the exit status is 1.
"""
import json
import os
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor


def ninja(build, *args):
    return subprocess.run(["ninja", "-C", build, *args], check=True, text=True,
                          capture_output=True).stdout


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit("usage: compileeach.py <build folder> <target> [jobs]")
    build, target = os.path.abspath(sys.argv[1]), sys.argv[2]
    jobs = int(sys.argv[3]) if len(sys.argv) == 4 else os.cpu_count()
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
        commands.append((entry["file"], entry["directory"], args[:out] + args[out + 2:] + ["-fsyntax-only"]))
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

    def compile_one(command):
        source, directory, args = command
        run = subprocess.run(args, cwd=directory, capture_output=True, text=True)
        return source, run.returncode, run.stdout + run.stderr

    failed = 0
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        for source, code, output in pool.map(compile_one, commands):
            if code != 0:
                failed += 1
                print(f"== {source} does not compile on its own:\n{output}", flush=True)
    print(f"== {len(commands) - failed} of {len(commands)} sources of {target} compile on their own")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
