#!/usr/bin/env python3
"""The log viewer's models on a generated day log of about 1 GB, beside
grep -c and lnav on the same file: opening to the last page, the whole
line index (built on a worker meanwhile), the index's bytes a line, peak
memory, and filtering the whole file by a text; Find of a text that is
nowhere (the whole file read) beside grep and lnav and beside the row by
row search Find used before; Copy of the first 300 MB of rows (seconds,
the memory it added against the text's size) beside head -c.

    python3 bench/logview_bench.py [--build build] [--tmp DIR] [--size-mb 1024] [--runs 3] [--copy-mb 300]

Prints the medians of the runs, the ratios, the file system of the log and
the settings the viewer's models ran with (all types shown, the text as a
filter, case-insensitive)."""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


# The proxy's own line forms: session traces both ways, the filter's
# verdicts, the scanner, warnings and errors.
FORMS = [
    ("session", "I", "Connection from 127.0.0.1:{port}"),
    ("session", "*", "<c USER user{n}@pop.example{m}.com"),
    ("session", "*", ">s USER user{n}"),
    ("session", "*", "<s +OK {n} messages ({size} octets)"),
    ("session", "*", ">c +OK {n} {size}"),
    ("session", "*", "<s +OK Message follows"),
    ("session", "I", "Message {n} of {m} ({size} bytes) checked in {ms} ms"),
    ("Filter", "I", "Rule 'Bulk mail' rated message {n} {r}.{d}, band {b}"),
    ("Filter", "I", "Subject \"Re: meeting on the {n}th\" kept"),
    ("VirusScanner", "I", "Scanned {m} parts of message {n}: clean"),
    ("session", "W", "Server pop.example{m}.com answered slowly ({ms} ms)"),
    ("session", "E", "Error reading from pop.example{m}.com: connection reset"),
    ("hmpro", "~", "rule log: header X-Spam-Flag seen in {n}"),
]


def make_log(path, size_mb):
    rnd = random.Random(7)
    block = []
    for i in range(20000):
        src, letter, text = FORMS[rnd.randrange(len(FORMS))]
        h, mi, s = (i // 3600) % 24, (i // 60) % 60, i % 60
        body = text.format(port=rnd.randrange(1024, 65535), n=rnd.randrange(1, 5000), m=rnd.randrange(1, 99),
                           size=rnd.randrange(500, 90000), ms=rnd.randrange(1, 900), r=rnd.randrange(0, 10),
                           d=rnd.randrange(0, 10), b=rnd.randrange(1, 6))
        block.append("%-8s %s %02d:%02d:%02d %08x %s\r\n" % (src, letter, h, mi, s, 0x1a00 + i % 40, body))
    data = "".join(block).encode()
    target = size_mb * 1024 * 1024
    with open(path, "wb") as out:
        written = 0
        while written < target:
            out.write(data)
            written += len(data)


def file_system(path):
    out = subprocess.run(["df", "-T", path], capture_output=True, text=True).stdout.splitlines()
    return out[-1].split()[1] + " (" + path + ")" if len(out) > 1 else "unknown"


def timed(cmd, env=None, timeout=None):
    start = time.monotonic()
    res = subprocess.run(cmd, capture_output=True, text=True, env=env, timeout=timeout)
    return time.monotonic() - start, res


def probe(build, *args):
    res = subprocess.run([os.path.join(build, "bin", "logview_probe"), *args], capture_output=True, text=True,
                         check=True)
    return dict(kv.split("=", 1) for kv in res.stdout.split())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--tmp", default=tempfile.gettempdir())
    ap.add_argument("--size-mb", type=int, default=1024)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--text", default="error")
    ap.add_argument("--lnav-timeout", type=int, default=900)
    ap.add_argument("--absent", default="zqxjvk", help="the text Find looks for in vain")
    ap.add_argument("--lnav-find-timeout", type=int, default=120)
    ap.add_argument("--copy-mb", type=int, default=300)
    ap.add_argument("--old-find", action="store_true", help="also the row by row search (about 40 s a run)")
    args = ap.parse_args()
    folder = tempfile.mkdtemp(prefix="logview-bench-", dir=args.tmp)
    try:
        path = os.path.join(folder, "hm261215.log")
        print("generating %d MB ..." % args.size_mb, flush=True)
        make_log(path, args.size_mb)
        size = os.path.getsize(path)
        subprocess.run(["cat", path], stdout=subprocess.DEVNULL)  # warm the page cache for every side alike
        lnav = shutil.which("lnav")
        home = os.path.join(folder, "home")
        os.makedirs(home)
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))
        rows = {k: [] for k in ("open", "index", "filter", "grep", "lnav", "find", "findrows", "grepmiss",
                                "lnavmiss", "copy", "head")}
        info = {}
        for run in range(args.runs):
            o = probe(args.build, "open", path)
            rows["open"].append(float(o["open_s"]))
            rows["index"].append(float(o["index_s"]))
            info["open"] = o
            f = probe(args.build, "filter", path, args.text)
            rows["filter"].append(float(f["filter_s"]))
            info["filter"] = f
            t, res = timed(["grep", "-c", "-i", args.text, path])
            rows["grep"].append(t)
            info["grep"] = res.stdout.strip()
            if lnav:
                try:
                    t, res = timed([lnav, "-n", "-c", ":filter-in (?i)" + args.text, path], env=env,
                                   timeout=args.lnav_timeout)
                    rows["lnav"].append(t)
                    info["lnav"] = str(res.stdout.count("\n"))
                except subprocess.TimeoutExpired:
                    rows["lnav"].append(float("inf"))
                    info["lnav"] = "timed out"
            f = probe(args.build, "find", path, args.absent)
            rows["find"].append(float(f["find_s"]))
            info["find"] = f
            if args.old_find:
                f = probe(args.build, "findrows", path, args.absent)
                rows["findrows"].append(float(f["findrows_s"]))
            t, res = timed(["grep", "-c", "-i", args.absent, path])
            rows["grepmiss"].append(t)
            if lnav:
                try:
                    t, res = timed([lnav, "-n", "-q", "-c", "/" + args.absent, path], env=env,
                                   timeout=args.lnav_find_timeout)
                    rows["lnavmiss"].append(t)
                except subprocess.TimeoutExpired:
                    rows["lnavmiss"].append(float("inf"))
            c = probe(args.build, "copy", path, str(args.copy_mb))
            rows["copy"].append(float(c["copy_s"]))
            info["copy"] = c
            t, res = timed(["sh", "-c", "head -c %dM \"$0\" > /dev/null" % args.copy_mb, path])
            rows["head"].append(t)
            print("run %d: find miss %.3f s, copy %.3f s (%.2fx its size)" % (
                run + 1, rows["find"][-1], rows["copy"][-1], float(c["ratio"])), flush=True)
            print("run %d: open %.3f s, filter %.3f s, grep %.3f s%s" % (
                run + 1, rows["open"][-1], rows["filter"][-1], rows["grep"][-1],
                ", lnav %.3f s" % rows["lnav"][-1] if rows["lnav"] else ""), flush=True)
        med = {k: statistics.median(v) for k, v in rows.items() if v}
        mb = size / 1e6
        print()
        print("log: %.0f MB, %s lines, on %s; page cache warm" % (mb, info["open"]["lines"], file_system(folder)))
        print("models: all types shown, filter text %r (case-insensitive); medians of %d runs" % (args.text,
                                                                                                   args.runs))
        print("open to the last page  %.3f s   whole index %.3f s   %s bytes a line   peak %.0f MB" % (
            med["open"], med["index"], info["open"]["bytes_per_line"], int(info["open"]["peak_kb"]) / 1024))
        print("filter whole file      %.3f s   %.0f MB/s   %s lines pass   peak %.0f MB" % (
            med["filter"], mb / med["filter"], info["filter"]["passed"], int(info["filter"]["peak_kb"]) / 1024))
        print("grep -c -i             %.3f s   %.0f MB/s   %s lines   (filter / grep = %.2f)" % (
            med["grep"], mb / med["grep"], info["grep"], med["filter"] / med["grep"]))
        if "lnav" in med:
            print("lnav -n :filter-in     %.3f s   %.0f MB/s   %s lines   (filter / lnav = %.3f)" % (
                med["lnav"], mb / med["lnav"], info["lnav"], med["filter"] / med["lnav"]))
        else:
            print("lnav: not installed (scripts/install-deps.sh bench)")
        print("find miss (%r)      %.3f s   %.0f MB/s   peak %.0f MB" % (
            args.absent, med["find"], mb / med["find"], int(info["find"]["peak_kb"]) / 1024))
        if "findrows" in med:
            print("  row by row (before)  %.3f s   (find / rows = %.3f)" % (med["findrows"], med["find"] / med["findrows"]))
        print("  grep -c -i           %.3f s   (find / grep = %.2f)" % (med["grepmiss"], med["find"] / med["grepmiss"]))
        if "lnavmiss" in med:
            print("  lnav -n -q /text     %s   (find / lnav = %.3f)" % (
                "%.3f s" % med["lnavmiss"] if med["lnavmiss"] != float("inf") else
                "over %d s (timed out)" % args.lnav_find_timeout, med["find"] / med["lnavmiss"]))
        cb = int(info["copy"]["text_bytes"])
        print("copy %d MB of rows     %.3f s   text %.0f MB   memory added %.0f MB (%.2fx the text)" % (
            args.copy_mb, med["copy"], cb / 1e6, int(info["copy"]["added_kb"]) / 1024, float(info["copy"]["ratio"])))
        print("  head -c %dM          %.3f s   (copy / head = %.1f)" % (args.copy_mb, med["head"], med["copy"] / med["head"]))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
