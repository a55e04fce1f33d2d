#!/usr/bin/env python3
"""The log viewer's Copy as a user meets it: the real twlogvwr on Xvfb
shows a generated day log of --size-mb (today's, so it opens at its end);
xdotool selects every row (Ctrl+Home, Shift+Ctrl+End) and presses Ctrl+C.
Measured: the seconds from Ctrl+C until the viewer is idle again (no CPU
used for half a second, its "Copy" progress box gone), and how much its
peak memory (VmHWM) grew, against the log's size. --build may name an
older build to compare. No program pastes, so the
clipboard's text is the viewer's own copy.

    python3 bench/logview_window_copy.py [--build build] [--tmp DIR] [--size-mb 300] [--runs 3]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from logview_bench import make_log, file_system  # noqa: E402


def vm_hwm_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return -1


def cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def xdotool(env, *args):
    return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True).stdout.strip()


def one_run(build, folder, log_bytes):
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    display = ":" + xvfb.stdout.readline().decode().strip()
    env = dict(os.environ, DISPLAY=display, XDG_CONFIG_HOME=os.path.join(folder, "config"),
               XDG_DATA_HOME=os.path.join(folder, "data"), TMPDIR=os.path.join(folder, "tmp"), GDK_BACKEND="x11",
               NO_AT_BRIDGE="1")
    os.makedirs(os.path.join(folder, "tmp"), exist_ok=True)
    viewer = subprocess.Popen([os.path.join(build, "bin", "twlogvwr"), "-hmpr"], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wid = ""
        for _ in range(600):
            wid = xdotool(env, "search", "--onlyvisible", "--name", "Log File Viewer")
            if wid:
                break
            time.sleep(0.1)
        wid = wid.splitlines()[0]
        time.sleep(2)
        xdotool(env, "windowfocus", "--sync", wid)
        geo = dict(kv.split("=") for kv in xdotool(env, "getwindowgeometry", "--shell", wid).split())
        xdotool(env, "mousemove", str(int(geo["X"]) + 100), str(int(geo["Y"]) + int(geo["HEIGHT"]) - 30), "click", "1")
        xdotool(env, "key", "ctrl+Home")
        xdotool(env, "key", "shift+ctrl+End")
        time.sleep(1)
        before = vm_hwm_kb(viewer.pid)
        start = time.monotonic()
        xdotool(env, "key", "ctrl+c")
        # Done when the viewer has used no CPU for half a second (and its
        # "Copy" box, if any, is gone): the time is that of its last work.
        last, busy_until = cpu_ticks(viewer.pid), time.monotonic()
        while time.monotonic() - busy_until < 0.5 or xdotool(env, "search", "--name", "^Copy$"):
            time.sleep(0.1)
            now = cpu_ticks(viewer.pid)
            if now != last:
                last, busy_until = now, time.monotonic()
        seconds = busy_until - start
        after = vm_hwm_kb(viewer.pid)
        return seconds, (after - before) * 1024 / log_bytes, before, after
    finally:
        viewer.terminate()
        viewer.wait(30)
        xvfb.terminate()
        xvfb.wait(10)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--tmp", default=tempfile.gettempdir())
    ap.add_argument("--size-mb", type=int, default=300)
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    folder = tempfile.mkdtemp(prefix="logview-copy-", dir=args.tmp)
    try:
        logs = os.path.join(folder, "data", "Tarnwick Ltd", "Hollowmere Pro", "log")
        os.makedirs(logs)
        path = os.path.join(logs, time.strftime("hm%y%m%d.log"))
        make_log(path, args.size_mb)
        size = os.path.getsize(path)
        subprocess.run(["cat", path], stdout=subprocess.DEVNULL)
        times, ratios = [], []
        for run in range(args.runs):
            s, r, before, after = one_run(args.build, folder, size)
            times.append(s)
            ratios.append(r)
            print("run %d: copy %.2f s, peak memory +%.0f MB (%.2fx the log; %.0f -> %.0f MB)" % (
                run + 1, s, (after - before) / 1024, r, before / 1024, after / 1024), flush=True)
        print("log %.0f MB on %s; medians of %d: copy %.2f s, peak memory growth %.2fx the log" % (
            size / 1e6, file_system(folder), args.runs, statistics.median(times), statistics.median(ratios)))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
