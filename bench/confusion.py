#!/usr/bin/env python3
"""Confusion table of the shipped rules: every message of the public corpus
(scripts/fetch-corpus.sh) checked by the filter with the shipped rules and
the default band borders (2.0, 4.0, 6.0, 8.0), counted by band.

usage: bench/confusion.py [BUILD_FOLDER]   (default: build)
"""
import collections
import os
import subprocess
import sys

build = sys.argv[1] if len(sys.argv) > 1 else "build"
program = os.path.join(build, "bin", "bench_filter")
if not os.access(program, os.X_OK):
    sys.exit("confusion.py: %s not built" % program)
run = subprocess.run([program, "--bands"], stdout=subprocess.PIPE, text=True)
if run.returncode != 0:
    sys.exit(run.returncode)

counts = collections.defaultdict(lambda: [0] * 5)
for line in run.stdout.splitlines():
    group, band, _score = line.split("\t")
    kind = "spam" if group.startswith("spam") else "ham"
    for row in (kind, "  " + group):
        counts[row][int(band) - 1] += 1

bands = ["band %d" % n for n in range(1, 6)]
borders = ["0.1-2.0", "2.1-4.0", "4.1-6.0", "6.1-8.0", "8.1-10.0"]
print("%-14s" % "" + "".join("%10s" % b for b in bands) + "%8s" % "total")
print("%-14s" % "" + "".join("%10s" % b for b in borders))
for row in ("spam", "  spam-1", "  spam-2", "ham", "  easy-ham-1", "  easy-ham-2", "  hard-ham-1"):
    if row not in counts:
        continue
    c = counts[row]
    total = sum(c)
    print("%-14s" % row + "".join("%10d" % v for v in c) + "%8d" % total)
    if not row.startswith(" "):
        print("%-14s" % "" + "".join("%9.1f%%" % (100.0 * v / total) for v in c))
