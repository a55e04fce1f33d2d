#!/usr/bin/env python3
"""The archive viewer's models on a generated archive of 100,000 messages in
the day files of one band, beside neomutt opening the same messages as one
mbox (started in tmux, timed to its first index screen):

    python3 bench/archiveview_bench.py [--build build] [--tmp DIR] [--count 100000] [--days 365] [--runs 3]
        [--idle 5] [--move 1000]

Prints the medians of the runs: the tree and the band's list, the slowest
sort of a column, the memory a listed message costs beyond the idle
program, the delete of one message from a 50 MB day file (flushed to disk),
the CPU the band's change check takes while nothing changes (50 ms timer,
beside the timer's wake-ups alone), a move of --move messages in a row of
the date-sorted list to the pending queue (a fresh copy of the band each
run), the message window on one message of --big-mb MB (messagewnd_probe,
under xvfb-run when there is no DISPLAY), neomutt's time and the ratio,
and the file system of the archive."""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def file_system(path):
    out = subprocess.run(["df", "-T", path], capture_output=True, text=True).stdout.splitlines()
    return out[-1].split()[1] + " (" + path + ")" if len(out) > 1 else "unknown"


def probe(build, *args):
    res = subprocess.run([os.path.join(build, "bin", "archiveview_probe"), *args], capture_output=True, text=True,
                         check=True)
    return dict(kv.split("=", 1) for kv in res.stdout.split())


def neomutt_seconds(mbox, count, session):
    """neomutt -f mbox in a detached tmux, until its status line shows the
    message count (the first index screen)."""
    home = os.path.dirname(mbox)
    os.makedirs(os.path.join(home, "Mail"), exist_ok=True)  # else it asks to make it
    env = dict(os.environ, TERM="xterm-256color", HOME=home)
    subprocess.run(["tmux", "kill-session", "-t", session], capture_output=True)
    start = time.monotonic()
    subprocess.run(["tmux", "new-session", "-d", "-s", session, "-x", "200", "-y", "50",
                    "neomutt -n -F /dev/null -R -f " + mbox], env=env, check=True)
    want = "Msgs:%d" % count
    try:
        while time.monotonic() - start < 120:
            screen = subprocess.run(["tmux", "capture-pane", "-p", "-t", session], capture_output=True,
                                    text=True).stdout
            if want in screen.replace(" ", ""):
                return time.monotonic() - start
            time.sleep(0.02)
        raise RuntimeError("neomutt showed no index: " + screen[-400:])
    finally:
        subprocess.run(["tmux", "kill-session", "-t", session], capture_output=True)


def big_message(build, folder, mb):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    command = [os.path.join(build, "bin", "messagewnd_probe"), folder, str(mb)]
    if not os.environ.get("DISPLAY"):
        command = ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24"] + command
    res = subprocess.run(command, capture_output=True, text=True, check=True)
    line = [l for l in res.stdout.splitlines() if l.startswith("create_s=")][-1]
    shutil.rmtree(folder, ignore_errors=True)
    return dict(kv.split("=", 1) for kv in line.split())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--tmp", default=tempfile.gettempdir())
    ap.add_argument("--count", type=int, default=100000)
    ap.add_argument("--days", type=int, default=365)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--idle", type=float, default=5.0)
    ap.add_argument("--move", type=int, default=1000)
    ap.add_argument("--big-mb", type=int, default=200)
    args = ap.parse_args()
    for tool in ("tmux", "neomutt", "xvfb-run"):
        if not shutil.which(tool):
            sys.exit(tool + " is missing: scripts/install-deps.sh bench")
    work = tempfile.mkdtemp(prefix="archiveview-", dir=args.tmp)
    try:
        gen = probe(args.build, "generate", work, str(args.count), str(args.days))
        band_mb = sum(os.path.getsize(os.path.join(work, "band", f)) for f in os.listdir(os.path.join(work, "band")))
        lists, deletes, mutt, idles, moves, bigs = [], [], [], [], [], []
        for run in range(args.runs):
            lists.append(probe(args.build, "list", work))
            idles.append(probe(args.build, "idle", work, str(args.idle)))
            movework = os.path.join(work, "movework")
            shutil.rmtree(movework, ignore_errors=True)
            shutil.copytree(os.path.join(work, "band"), os.path.join(movework, "band"))
            moves.append(probe(args.build, "move", movework, str(args.move)))
            shutil.rmtree(movework, ignore_errors=True)
            bigs.append(big_message(args.build, os.path.join(work, "bigmessage"), args.big_mb))
            big = os.path.join(work, "jq260101.txt")
            shutil.copyfile(os.path.join(work, "big.txt"), big)
            deletes.append(probe(args.build, "delete", big))
            os.unlink(big)
            mutt.append(neomutt_seconds(os.path.join(work, "all.mbox"), int(gen["messages"]), "archiveview-%d" % os.getpid()))

        def med(rows, key):
            return statistics.median(float(r[key]) for r in rows)

        tree_list = med(lists, "tree_list_s")
        result = {
            "messages": gen["messages"],
            "day files": args.days,
            "band size (MB)": "%.0f" % (band_mb / 1e6),
            "tree + band list (s)": "%.3f (tree %.3f, list %.3f)" % (tree_list, med(lists, "tree_s"), med(lists, "list_s")),
            "slowest sort of a column (s)": "%.3f" % med(lists, "sort_worst_s"),
            "memory per listed message, RSS (bytes)": "%.0f" % med(lists, "bytes_per_row"),
            "memory per listed message, the model's own (bytes)": "%.0f" % med(lists, "model_bytes_per_row"),
            "delete one message from a 50 MB day file (s)": "%.3f" % med(deletes, "delete_s"),
            "idle: change check every 50 ms, CPU (% of a core)": "%.2f (the timer alone %.2f)" % (
                med(idles, "idle_cpu_pct"), med(idles, "timer_only_cpu_pct")),
            "move %d messages to the pending queue (s)" % args.move: "%.3f (from %s day files)" % (
                med(moves, "move_s"), moves[0]["day_files"]),
            "message window, one %d MB message: window made (s)" % args.big_mb: "%.3f, text in after %.3f s, longest "
                "wait of a 5 ms timer %.3f s" % (med(bigs, "create_s"), med(bigs, "loaded_s"), med(bigs, "longest_gap_s")),
            "message window: peak memory above the program (MB), text shown (MB)": "%.1f, %.1f" % (
                med(bigs, "peak_above_kb") / 1024, med(bigs, "shown_chars") / 1048576),
            "neomutt -f on the same messages as one mbox (s)": "%.3f" % statistics.median(mutt),
            "ratio viewer / neomutt": "%.2f" % (tree_list / statistics.median(mutt)),
            "file system": file_system(work),
            "runs": args.runs,
        }
        for k, v in result.items():
            print("%-52s %s" % (k, v))
        print("raw list runs:", lists)
        print("raw delete runs:", deletes)
        print("raw idle runs:", idles)
        print("raw move runs:", moves)
        print("raw message window runs:", bigs)
        print("raw neomutt runs:", mutt)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
