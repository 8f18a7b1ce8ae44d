#!/usr/bin/env python3
# Prints, for each test CTest's last run failed, the lines around its failures, so the end of the
# run's output says why (the whole output is higher up, among every other test's).
import re
import sys

log_path = sys.argv[1]
budget = int(sys.argv[2]) if len(sys.argv) > 2 else 24
text = open(log_path, encoding="utf-8", errors="replace").read()
sections = re.split(r"\n(?=\d+/\d+ Testing: )", text)
lines_out = []
for section in sections:
    head = re.match(r"\d+/\d+ Testing: (\S+)", section)
    if not head or not re.search(r"^Test (Failed|Fail)|\*\*\*(Timeout|Exception)", section, re.M):
        continue
    name = head.group(1)
    body = section.splitlines()
    picked = []
    for i, line in enumerate(body):
        if re.search(r"Failure|FAILED  \]|not framed|screen fault:|Which is:|error:|Timeout|Segmentation|Aborted", line):
            for extra in body[i:i + 3]:
                if extra not in picked:
                    picked.append(extra)
    lines_out.append("== why " + name + " failed:")
    lines_out.extend("   " + l[:300] for l in picked[:budget])
if lines_out:
    print("\n".join(lines_out[:budget + 2]))
