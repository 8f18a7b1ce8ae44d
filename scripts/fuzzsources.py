#!/usr/bin/env python3
"""Lists the library sources the fuzzers link, from a built normal build folder.

usage: fuzzsources.py <normal build folder> <output .cmake file>

Each fuzz_<name>_replay of the normal build links the same harness and libraries as the libFuzzer
program fuzz_<name>. The objects a static library gives a program are those that define a symbol
still undefined, found again here from the objects' symbol tables (nm) the way the linker finds
them. The output sets ZEVB_FUZZ_TRIMMED (the libraries) and ZEVB_FUZZ_KEEP_<library> (the sources
to keep of each), read by the fuzz build (-DZEVB_FUZZ_SOURCES=<file>) to compile only those.
"""
import json
import os
import re
import subprocess
import sys

DEFINED = set("TDBRGSVWiuAC") - {"C"}  # common symbols are tentative: not a reason to pull a member


def ninja(build, *args):
    return subprocess.run(["ninja", "-C", build, "-t", *args], check=True,
                          capture_output=True, text=True).stdout


def symbols(build, objects):
    """{object: (defined, undefined)} for the given object files (paths relative to build)."""
    table = {o: (set(), set()) for o in objects}
    objects = list(objects)
    for i in range(0, len(objects), 200):
        out = subprocess.run(["nm", "-P", "-A", *objects[i:i + 200]], cwd=build, check=True,
                             capture_output=True, text=True).stdout
        for line in out.splitlines():
            # "<object>: <symbol> <type> [value size]"
            head, _, rest = line.partition(": ")
            fields = rest.split()
            if head not in table or len(fields) < 2:
                continue
            name, kind = fields[0], fields[1]
            if kind == "U":
                table[head][1].add(name)
            elif kind in DEFINED:
                table[head][0].add(name)
    return table


def sources_in(compiled):
    """The sources a compiled file stands for: itself, or those a unity file includes."""
    if "/Unity/unity_" not in compiled:
        return [compiled]
    with open(compiled) as f:
        return re.findall(r'^#include "([^"]+)"$', f.read(), re.M)


def main():
    build, output = os.path.abspath(sys.argv[1]), sys.argv[2]
    source_of = {}
    for entry in json.loads(ninja(build, "compdb")):
        out = entry.get("output")
        if out:
            source_of[os.path.normpath(os.path.join(entry["directory"], out))] = \
                os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    harness_dir = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "fuzz")
    names = sorted(f[:-4] for f in os.listdir(harness_dir) if f.endswith(".cpp") and f != "replaymain.cpp")
    members = {}  # archive -> [objects]
    keep = {}  # archive -> set of objects
    for name in names:
        target = "fuzz_%s_replay" % name
        commands = ninja(build, "commands", target).strip().splitlines()
        if not commands:
            continue
        link = commands[-1].split()
        start = [w for w in link if w.endswith(".o")]
        archives = [w for w in link if w.endswith(".a") and not w.endswith("libzevb_fuzzreplay.a")]
        for archive in archives:
            if archive not in members:
                inputs = ninja(build, "query", archive)
                objs = re.findall(r"^\s+(\S+\.o)$", inputs.split("outputs:")[0], re.M)
                members[archive] = objs
                keep.setdefault(archive, set())
        table = symbols(build, (set(start) | {o for a in archives for o in members[a]}) - set(table_cache))
        table_cache.update(table)
        chosen = set(start)
        defined, undefined = set(), set()
        for o in start:
            defined |= table_cache[o][0]
            undefined |= table_cache[o][1]
        changed = True
        while changed:
            changed = False
            missing = undefined - defined
            for archive in archives:
                for o in members[archive]:
                    if o in chosen or not (table_cache[o][0] & missing):
                        continue
                    chosen.add(o)
                    keep[archive].add(o)
                    defined |= table_cache[o][0]
                    undefined |= table_cache[o][1]
                    missing = undefined - defined
                    changed = True
    with open(output, "w") as f:
        f.write("# Written by scripts/fuzzsources.py: the library sources the fuzzers link.\n")
        targets = []
        for archive, objs in sorted(keep.items()):
            target = re.sub(r"^lib|\.a$", "", os.path.basename(archive))
            srcs = sorted({src for o in objs if os.path.normpath(os.path.join(build, o)) in source_of
                           for src in sources_in(source_of[os.path.normpath(os.path.join(build, o))])})
            targets.append(target)
            f.write('set(ZEVB_FUZZ_KEEP_%s "%s")\n' % (target, ";".join(srcs)))
            print("%-24s %3d of %3d objects" % (target, len(objs), len(members[archive])))
        f.write('set(ZEVB_FUZZ_TRIMMED "%s")\n' % ";".join(targets))


table_cache = {}
if __name__ == "__main__":
    main()
