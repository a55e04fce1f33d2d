#!/usr/bin/env python3
"""The virus engine in the proxy (a build of before) against the engine in
its scanner process (a build of after): first collections, memory, and
the cost of a scanner that crashes in the middle of a collection.

    python3 bench/scanner_bench.py --before BUILD --after BUILD
        [--messages 500] [--runs 3] [--hashes 400000] [--bodies 60000]
        [--load 8] [--crash-runs 3]

Both builds run with the shipped settings (default.dat as a first start
takes it) against one private Dovecot holding the corpus mailbox (as
bench/collect_bench.py makes it), once with the shipped signatures (the
two test viruses) and once with a large generated set (--hashes MD5
signatures and --bodies body signatures, random, beside the project's
own; "SignaturePath" points at it). Each run starts a fresh hmpro with a
fresh data root, waits until its start-up work (the engine's load) is
over, times the first collection with poplib, and reads the resident
memory (VmHWM, VmRSS and the proportional PSS of smaps_rollup) of hmpro
and of its scanner process (after) once the collection has ended. The
runs alternate the builds (before, after; then after, before; ...), and
the medians are printed. With --load N the same beside stress-ng --cpu N.

The crash cost (the after build only, large set): collections of the
mailbox alternate between an undisturbed one and one in which the
scanner process is stopped at the start, a scan request is let reach it
(its socket's queue, from ss), and it is sent SIGSEGV: the difference of
the medians is what the crash (a lost scan, a new scanner forked from
the engine process) costs the collection.
"""
import argparse
import os
import random
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from collect_bench import Load, collect, free_port, load_average, messages, start_dovecot, wait_greeting  # noqa: E402


def status_kb(pid, field):
    try:
        for line in open("/proc/%d/status" % pid):
            if line.startswith(field + ":"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def pss_kb(pid):
    try:
        for line in open("/proc/%d/smaps_rollup" % pid):
            if line.startswith("Pss:"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def children(pid):
    kids = []
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            kids += [int(k) for k in open("/proc/%d/task/%s/children" % (pid, task)).read().split()]
        except OSError:
            pass
    return kids


def scanner_of(pid):
    for kid in children(pid):
        try:
            if os.readlink("/proc/%d/exe" % kid).endswith("/hmscan"):
                return kid
        except OSError:
            pass
    return 0


def cpu_ticks(pids):
    total = 0
    for pid in pids:
        try:
            fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except (OSError, IndexError):
            pass
    return total


def write_signatures(folder, project, hashes, bodies, seed=1):
    """hashes MD5 and bodies body signatures that match nothing real,
    beside a copy of the project's own."""
    os.makedirs(folder)
    for name in os.listdir(project):
        shutil.copy(os.path.join(project, name), folder)
    rnd = random.Random(seed)
    with open(os.path.join(folder, "generated.hdb"), "w") as f:
        for i in range(hashes):
            f.write("%032x:%d:Bench.Hash.%d\n" % (rnd.getrandbits(128), rnd.randint(100, 2000000), i))
    with open(os.path.join(folder, "generated.ndb"), "w") as f:
        for i in range(bodies):
            f.write("Bench.Body.%d:0:*:%s\n" % (i, "%040x" % rnd.getrandbits(160)))


class Proxy:
    """hmpro -headless of one build with a fresh data root."""

    def __init__(self, build, tmp, signatures, procs):
        self.build = build
        root = tempfile.mkdtemp(prefix="root-", dir=tmp)
        self.env = dict(os.environ)
        for name in ("data", "run", "common", "global"):
            os.makedirs(os.path.join(root, name))
        self.env.update(XDG_DATA_HOME=os.path.join(root, "data"), XDG_RUNTIME_DIR=os.path.join(root, "run"),
                        HOLLOWMERE_COMMON_ROOT=os.path.join(root, "common"),
                        HOLLOWMERE_GLOBAL_ROOT=os.path.join(root, "global"), HOME=root)
        config = os.path.join(root, "data", "Tarnwick Ltd", "config")
        os.makedirs(config)
        shutil.copy(os.path.join(build, "bin", "default.dat"), os.path.join(config, "hmpro_usr.dat"))
        self.log_folder = os.path.join(root, "data", "Tarnwick Ltd", "Hollowmere Pro", "log")
        self.port = free_port()
        self.set("ListenPort", self.port)
        if signatures:
            self.set("SignaturePath", signatures, "/antivirus")
        self.procs = procs
        self.proc = subprocess.Popen([os.path.join(build, "bin", "hmpro"), "-headless"], env=self.env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(self.proc)
        if not wait_greeting(self.port):
            sys.exit("hmpro did not start")
        # The start-up work (the engine's load, in a thread or in the
        # scanner process) is over once the processes' CPU time stays put.
        last, still = -1, 0
        while still < 5:
            time.sleep(0.1)
            ticks = cpu_ticks([self.proc.pid] + children(self.proc.pid))
            still = still + 1 if ticks == last else 0
            last = ticks

    def set(self, name, value, key="/"):
        subprocess.run([os.path.join(self.build, "bin", "twreg"), "set", "user", "hmpro", key, name, str(value)],
                       env=self.env, check=True, stdout=subprocess.DEVNULL)

    def log(self):
        text = ""
        if os.path.isdir(self.log_folder):
            for name in sorted(os.listdir(self.log_folder)):
                text += open(os.path.join(self.log_folder, name), encoding="latin-1").read()
        return text

    def memory(self):
        """(VmHWM, VmRSS, PSS) of hmpro, its engine process and the scanner
        forked from it together, and the engine and scanner processes' share.
        VmHWM and VmRSS count the pages the scanner shares with the engine
        process (copy on write) twice; PSS counts them once."""
        engine = scanner_of(self.proc.pid)
        helpers = [engine] + children(engine) if engine else []
        fields = (lambda p: status_kb(p, "VmHWM"), lambda p: status_kb(p, "VmRSS"), pss_kb)
        total = tuple(sum(f(p) for p in [self.proc.pid] + helpers) for f in fields)
        part = tuple(sum(f(p) for p in helpers) for f in fields)
        return total, part

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(15)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        self.procs.remove(self.proc)


def request_waiting(pid):
    inodes = set()
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            m = re.match(r"socket:\[(\d+)\]", os.readlink("/proc/%d/fd/%s" % (pid, fd)))
        except OSError:
            continue
        if m:
            inodes.add(m.group(1))
    out = subprocess.run(["ss", "-x", "-a", "-n"], capture_output=True, text=True).stdout
    for line in out.splitlines():
        f = line.split()
        if len(f) >= 6 and f[5] in inodes and f[2] != "0":
            return True
    return False


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--before", required=True)
    ap.add_argument("--after", required=True)
    ap.add_argument("--messages", type=int, default=500)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--hashes", type=int, default=400000)
    ap.add_argument("--bodies", type=int, default=60000)
    ap.add_argument("--load", type=int, default=0)
    ap.add_argument("--crash-runs", type=int, default=3)
    ap.add_argument("--only", choices=["shipped", "large"], default=None)
    args = ap.parse_args()
    tmp = tempfile.mkdtemp(prefix="hm-scanbench-")
    os.chmod(tmp, 0o755)
    procs = []
    try:
        texts, source = messages(args.messages)
        dport = start_dovecot(os.path.join(tmp, "dovecot"), texts, procs)
        user = "alice@127.0.0.1:%d" % dport
        large = os.path.join(tmp, "signatures")
        write_signatures(large, os.path.join(args.after, "bin", "signatures"), args.hashes, args.bodies)
        print("mailbox: %d messages (%s); settings: the shipped ones; data roots on %s" %
              (len(texts), source, subprocess.run(["stat", "-f", "-c", "%T", tmp], capture_output=True,
                                                   text=True).stdout.strip()))
        sets = [("shipped signatures", None), ("large set: %d hash + %d body signatures" %
                                               (args.hashes, args.bodies), large)]
        if args.only:
            sets = [s for s in sets if s[0].startswith(args.only)]
        loads = [0] + ([args.load] if args.load else [])
        for label, signatures in sets:
            for cpus in loads:
                times = {"before": [], "after": []}
                mem = {"before": [], "after": []}
                with Load(cpus):
                    print("%s%s: load average %s before" % (label, ", beside stress-ng --cpu %d" % cpus if cpus
                                                            else ", idle", load_average()), flush=True)
                    for run in range(args.runs):
                        order = ["before", "after"] if run % 2 == 0 else ["after", "before"]
                        for side in order:
                            proxy = Proxy(args.before if side == "before" else args.after, tmp, signatures, procs)
                            n, size, seconds = collect(proxy.port, user)
                            if n < len(texts):
                                sys.exit("%s gave %d of %d messages" % (side, n, len(texts)))
                            times[side].append(seconds)
                            mem[side].append(proxy.memory())
                            proxy.stop()
                for side in ("before", "after"):
                    t = times[side]
                    total = [m[0] for m in mem[side]]
                    part = [m[1] for m in mem[side]]
                    print("  %-6s first collection median %.2f s (%s); memory median VmHWM %d kB, VmRSS %d kB, "
                          "PSS %d kB%s" %
                          (side, statistics.median(t), ", ".join("%.2f" % x for x in t),
                           statistics.median(m[0] for m in total), statistics.median(m[1] for m in total),
                           statistics.median(m[2] for m in total),
                           "" if side == "before" else " (the scanner's share: VmHWM %d, VmRSS %d, PSS %d kB)" %
                           tuple(statistics.median(m[i] for m in part) for i in range(3))))
                print("  after / before: time %.2f, VmHWM %.2f, VmRSS %.2f, PSS %.2f; load average %s after" %
                      (statistics.median(times["after"]) / statistics.median(times["before"]),
                       statistics.median(m[0][0] for m in mem["after"]) / statistics.median(m[0][0] for m in mem["before"]),
                       statistics.median(m[0][1] for m in mem["after"]) / statistics.median(m[0][1] for m in mem["before"]),
                       statistics.median(m[0][2] for m in mem["after"]) / statistics.median(m[0][2] for m in mem["before"]),
                       load_average()), flush=True)
        if args.crash_runs > 0 and (args.only in (None, "large")):
            plain, crashed, loads_ms = [], [], []
            print("crash cost (after, large set): load average %s before" % load_average(), flush=True)
            for run in range(args.crash_runs):
                for crash in ([False, True] if run % 2 == 0 else [True, False]):
                    proxy = Proxy(args.after, tmp, large, procs)
                    scanner = children(scanner_of(proxy.proc.pid))[0]
                    result = {}
                    if crash:
                        os.kill(scanner, signal.SIGSTOP)
                    start = time.perf_counter()
                    worker = threading.Thread(target=lambda: result.update(r=collect(proxy.port, user)))
                    worker.start()
                    if crash:
                        while not request_waiting(scanner):
                            time.sleep(0.02)
                        os.kill(scanner, signal.SIGSEGV)
                        os.kill(scanner, signal.SIGCONT)
                    worker.join()
                    seconds = time.perf_counter() - start
                    (crashed if crash else plain).append(seconds)
                    if crash:
                        log = proxy.log()
                        if "ended with signal 11 (SIGSEGV)" not in log:
                            sys.exit("the scanner's crash is not in the log")
                        loads_ms += [int(x) for x in re.findall(r"loaded \d+ signatures in (\d+) ms", log)]
                    proxy.stop()
            print("  undisturbed: median %.2f s (%s); with the crash: median %.2f s (%s); cost %.2f s; "
                  "the engine's loads in those runs (one each: the new scanner is forked, not loaded): %s ms" %
                  (statistics.median(plain), ", ".join("%.2f" % x for x in plain), statistics.median(crashed),
                   ", ".join("%.2f" % x for x in crashed), statistics.median(crashed) - statistics.median(plain),
                   ", ".join(str(x) for x in loads_ms)), flush=True)
    finally:
        for p in reversed(procs):
            p.send_signal(signal.SIGTERM)
            try:
                p.wait(15)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
