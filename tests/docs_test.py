#!/usr/bin/env python3
"""Every code block of the integration guide is an excerpt of a file that the
suite builds and runs: the block is preceded by a line

    <!-- excerpt of PATH -->

and its lines (indentation aside) stand in PATH, consecutively.

  docs_test.py SOURCE_DIR
"""
import os
import re
import sys

root = sys.argv[1]
guide = os.path.join(root, "docs", "integration.md")
text = open(guide, encoding="utf-8").read().splitlines()
failures = []
blocks = 0
i = 0
while i < len(text):
    if not text[i].startswith("```"):
        i += 1
        continue
    start = i
    j = i + 1
    while j < len(text) and not text[j].startswith("```"):
        j += 1
    body = [l.strip() for l in text[start + 1:j] if l.strip()]
    blocks += 1
    prev = next((text[k] for k in range(start - 1, -1, -1) if text[k].strip()), "")
    m = re.match(r"<!-- excerpt of (\S+) -->", prev.strip())
    if not m:
        failures.append(f"line {start + 1}: code block not marked as an excerpt")
    else:
        path = os.path.join(root, m.group(1))
        if not os.path.isfile(path):
            failures.append(f"line {start + 1}: {m.group(1)} does not exist")
        else:
            src = [l.strip() for l in open(path, encoding="utf-8").read().splitlines()
                   if l.strip()]
            n = len(body)
            if not any(src[k:k + n] == body for k in range(len(src) - n + 1)):
                failures.append(f"line {start + 1}: block is not a part of {m.group(1)}")
    i = j + 1
for f in failures:
    print(f"{guide}: {f}")
print(f"{blocks} code blocks, {len(failures)} failed")
sys.exit(1 if failures or blocks == 0 else 0)
