#!/usr/bin/env python3
"""Collection benchmark: a mailbox in a private Dovecot, collected with
Python's poplib directly and through "hmpro -headless".

    python3 bench/collect_bench.py [--build build] [--messages 1000] [--runs 3]
                                   [--relay-ms 20] [--relay-messages 500]
                                   [--load N] [--logging N]
                                   [--virus-engine 0|1|2] [--no-scan]
                                   [--no-band-actions]

The proxy runs with the shipped settings (default.dat as a first start
takes it): the shipped rules, the virus scan, and the band actions
(subject, archive and collection report on bands 3 to 5), so its side
does what a user's does, day files and reports included. Every setting
the options change from the shipped one is printed with the figures.

Each run collects the whole mailbox directly, then through the proxy as a
first collection (its state and spool files moved aside before, and a
fresh hmpro started for it) and as a second one; the runs alternate the
sides, and the medians are printed with their ratios. With --load N the
same runs again with `stress-ng --cpu N` busy beside both sides, as on a
loaded machine. With --relay-ms the same is done once more through a relay
of our own (tests/fixtures/delay_relay.py) that delays each direction by
that many milliseconds: the direct client and the proxy both reach a
Dovecot of their own through it (the client reaches the proxy on
loopback), as a server far away; its mailbox holds the first
--relay-messages of the messages, since the direct client waits a round
trip for each. It prints which file system the proxy's data root is on,
the load average before each case, and the proxy's peak memory (VmHWM of
/proc/<pid>/status) idle and after the collections of the first run's
process.

The mailbox mixes the corpus's ham and spam folders in turn
(scripts/fetch-corpus.sh; a mailbox larger than the corpus repeats it),
else generated messages. Everything runs on 127.0.0.1 in a temporary
folder (--tmp puts it elsewhere, e.g. on another file system); nothing of
the user's own settings is touched.
"""
import argparse
import glob
import os
import poplib
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
poplib._MAXLINE = 1 << 20
sys.path.insert(0, os.path.join(TOP, "tests", "fixtures"))
from pop3peers import corpus_folder, free_port, start_delay_relay, wait_greeting  # noqa: E402


def corpus_texts():
    """The corpus messages with CR LF line ends, ham and spam folders in turn."""
    folders = sorted(glob.glob(os.path.join(corpus_folder(), "*", "")))
    lists = []
    for folder in folders:
        texts = []
        for path in sorted(glob.glob(os.path.join(folder, "*.txt"))):
            raw = open(path, "rb").read()
            if raw.startswith(b"From "):
                raw = raw.split(b"\n", 1)[1]
            if b"\0" in raw or b"\r" in raw or b"\n\n" not in raw:
                continue
            texts.append(raw.replace(b"\n", b"\r\n"))
        if texts:
            lists.append((os.path.basename(os.path.dirname(folder)), texts))
    mixed = []
    for i in range(max((len(t) for _, t in lists), default=0)):
        for _, texts in lists:
            if i < len(texts):
                mixed.append(texts[i])
    return mixed, [name for name, _ in lists]


def messages(count):
    """count message texts and where they came from."""
    corpus, folders = corpus_texts()
    if corpus:
        texts = [corpus[i % len(corpus)] for i in range(count)]
        repeated = " (repeated)" if count > len(corpus) else ""
        return texts, "corpus, mixed from %s%s" % (", ".join(folders), repeated)
    texts = []
    for i in range(count):
        body = b"".join(b"line %d of message %d, some text to fill it\r\n" % (n, i) for n in range(60))
        texts.append(b"From: sender%d@example.test\r\nSubject: message %d\r\n\r\n" % (i, i) + body)
    return texts, "generated (no corpus: run scripts/fetch-corpus.sh)"


def collect(port, user, password="secret1"):
    """Every message retrieved with poplib; (count, bytes, seconds)."""
    start = time.perf_counter()
    p = poplib.POP3("127.0.0.1", port, timeout=600)
    p.user(user)
    p.pass_(password)
    n = p.stat()[0]
    total = 0
    for i in range(1, n + 1):
        total += sum(len(line) + 2 for line in p.retr(i)[1])
    p.quit()
    return n, total, time.perf_counter() - start


def vm_hwm_kb(pid):
    for line in open("/proc/%d/status" % pid):
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
    return 0


def file_system(path):
    # The data root is made by the proxy's first start: the nearest folder
    # that exists is on the same file system.
    while not os.path.exists(path) and os.path.dirname(path) != path:
        path = os.path.dirname(path)
    out = subprocess.run(["stat", "-f", "-c", "%T", path], capture_output=True, text=True)
    fs = out.stdout.strip() or "unknown"
    df = subprocess.run(["df", "--output=source,target", path], capture_output=True, text=True).stdout.split("\n")
    where = " ".join(df[1].split()) if len(df) > 1 else ""
    return "%s (%s)" % (fs, where) if where else fs


def shipped_values(default_dat):
    """The values default.dat ships, by their upper-case key ("/LOGGING")."""
    values = {}
    for line in open(default_dat, encoding="latin-1"):
        key, eq, value = line.partition("=")
        if eq and key.strip().startswith('"'):
            values[key.strip().strip('"').upper()] = value.strip()
    return values


# Settings the program takes as on when default.dat does not name them.
BUILT_IN_DEFAULTS = {"/ANTIVIRUS/SCAN": "1"}


def load_average():
    return " ".join(open("/proc/loadavg").read().split()[:3])


def start_dovecot(folder, texts, procs):
    """A private Dovecot on a free port whose user alice holds texts."""
    os.makedirs(os.path.join(folder, "mail/alice/new"))
    for i, text in enumerate(texts):
        open(os.path.join(folder, "mail/alice/new", "%d.M%dP1.bench" % (1000000000 + i, i)), "wb").write(text)
    if os.getuid() == 0:
        for root, dirs, files in os.walk(os.path.join(folder, "mail")):
            for name in dirs + files:
                os.chown(os.path.join(root, name), 65534, 65534)
    port = free_port()
    procs.append(subprocess.Popen(["/bin/sh", os.path.join(TOP, "tests/fixtures/start-dovecot.sh"), folder, str(port)],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    if not wait_greeting(port):
        sys.exit("dovecot did not start")
    # Dovecot builds its index on the first look; every run finds it made.
    collect(port, "alice")
    return port


class Load:
    """stress-ng --cpu N beside the collections while the block runs."""

    def __init__(self, cpus):
        self.cpus = cpus
        self.proc = None

    def __enter__(self):
        if self.cpus > 0:
            if not shutil.which("stress-ng"):
                sys.exit("no stress-ng: scripts/install-deps.sh bench")
            self.proc = subprocess.Popen(["stress-ng", "--cpu", str(self.cpus), "--quiet"],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(2)  # its workers are up and the load average begins to show them
            if self.proc.poll() is not None:
                sys.exit("stress-ng ended at once")
        return self

    def __exit__(self, *exc):
        if self.proc:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def forget_collections(data_root, spent):
    """The proxy's state and spool files: the next collection is a first one.

    They are moved into the folder spent (removed with the rest at the end),
    not deleted: on a file system without a journal (ext2, or ext4 made
    without one) an inode freed in the last minutes is passed over by the
    next file creations of its group, each pass a look into the inode
    table, so thousands of spool files deleted just before would slow every
    spool file the next collection makes. A user's first collection does
    not follow such a mass deletion."""
    os.makedirs(spent, exist_ok=True)
    aside = os.path.join(spent, str(len(os.listdir(spent))))
    os.makedirs(aside)
    for path in glob.glob(os.path.join(data_root, "state", "*")):
        if os.path.isfile(path):
            os.rename(path, os.path.join(aside, os.path.basename(path)))


def median_line(label, seconds, n, base=None):
    med = statistics.median(seconds)
    runs = ", ".join("%.2f" % s for s in seconds)
    ratio = "  ratio %.2fx" % (med / base) if base else ""
    return "%-34s %8.1f messages/s  (median %.2f s of %s)%s" % (label, n / med, med, runs, ratio)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(TOP, "build"))
    ap.add_argument("--messages", type=int, default=1000)
    ap.add_argument("--runs", type=int, default=3, help="runs of each side, alternated (at least 3 for medians)")
    ap.add_argument("--relay-ms", type=int, default=20, help="delay each way of the relay case; 0: no relay case")
    ap.add_argument("--relay-messages", type=int, default=500,
                    help="mailbox of the relay case (at most --messages): the direct client waits a round trip a message")
    ap.add_argument("--load", type=int, default=0, metavar="N",
                    help="a loaded case as well: the same runs beside stress-ng --cpu N")
    ap.add_argument("--logging", type=int, default=None, help='"Logging" of the proxy (default: the shipped one)')
    ap.add_argument("--tmp", default=None, help="folder for the mailbox and the proxy's data root")
    ap.add_argument("--virus-engine", type=int, default=None,
                    help="the virus scanner's engine mode (default: the shipped one, 0 in-process; 2 read to the end)")
    ap.add_argument("--no-scan", action="store_true", help="virus scanning off (\"Scan\" false)")
    ap.add_argument("--no-band-actions", action="store_true",
                    help="no band rewrites a subject, archives or reports a message (both sides get the same bytes)")
    args = ap.parse_args()
    hmpro = os.path.join(args.build, "bin", "hmpro")
    twreg = os.path.join(args.build, "bin", "twreg")
    default_dat = os.path.join(args.build, "bin", "default.dat")
    if not os.path.exists(hmpro):
        sys.exit("no %s: build first (cmake --build %s)" % (hmpro, args.build))
    # Without the shipped rules beside it the proxy checks with none and
    # fetches headers only: figures of another program.
    if not os.path.exists(os.path.join(args.build, "bin", "rules", "system.jqr")):
        sys.exit("no shipped rules in %s/bin/rules: cmake --build %s --target rules_folder" % (args.build, args.build))
    if args.load > 0 and not shutil.which("stress-ng"):
        sys.exit("no stress-ng: scripts/install-deps.sh bench")

    tmp = tempfile.mkdtemp(prefix="hm-bench-", dir=args.tmp)
    os.chmod(tmp, 0o755)  # Dovecot reads the maildir as an unprivileged user
    procs = []
    try:
        texts, source = messages(args.messages)
        dport = start_dovecot(os.path.join(tmp, "dovecot"), texts, procs)

        env = dict(os.environ)
        for name in ("data", "run", "common", "global"):
            os.makedirs(os.path.join(tmp, name))
        env.update(XDG_DATA_HOME=os.path.join(tmp, "data"), XDG_RUNTIME_DIR=os.path.join(tmp, "run"),
                   HOLLOWMERE_COMMON_ROOT=os.path.join(tmp, "common"),
                   HOLLOWMERE_GLOBAL_ROOT=os.path.join(tmp, "global"), HOME=tmp)
        # The shipped settings, as the program's first start takes them.
        config = os.path.join(tmp, "data", "Tarnwick Ltd", "config")
        os.makedirs(config)
        shutil.copy(default_dat, os.path.join(config, "hmpro_usr.dat"))
        data_root = os.path.join(tmp, "data", "Tarnwick Ltd", "Hollowmere Pro")
        shipped = shipped_values(default_dat)
        changed = []  # (setting, value, shipped value) of every setting set apart from the listening port

        def setting(name, value, key="/"):
            subprocess.run([twreg, "set", "user", "hmpro", key, name, str(value)], env=env, check=True,
                           stdout=subprocess.DEVNULL)
            path = (key.rstrip("/") + "/" + name).upper()
            was = shipped.get(path, BUILT_IN_DEFAULTS.get(path, "(not set)"))
            if path != "/LISTENPORT" and str(value) != was:
                changed.append((key.rstrip("/") + "/" + name, value, was))

        pport = free_port()
        setting("ListenPort", pport)
        logging = args.logging if args.logging is not None else shipped.get("/LOGGING")
        if args.logging is not None:
            setting("Logging", args.logging)
        if args.no_band_actions:
            # The filter judges every message with the shipped rules, but no
            # band changes, archives or reports one.
            for n in range(1, 6):
                for what in ("Subject", "Archive", "CollectionEmail"):
                    setting("%s%d" % (what, n), 0)
        if args.virus_engine is not None:
            setting("VirusEngine", args.virus_engine, "/antivirus")
        if args.no_scan:
            setting("Scan", 0, "/antivirus")

        def start_proxy():
            """A fresh hmpro for each first collection: libclamav remembers
            the contents it has found clean, so a process that has collected
            the mailbox before would scan little of it again; a user's new
            mail is new to it. Returns the process and its idle VmHWM, taken
            once the start-up work has ended (the virus engine is loaded on
            a thread of its own while the listener already answers)."""
            proc = subprocess.Popen([hmpro, "-headless"], env=env, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            procs.append(proc)
            if not wait_greeting(pport):
                sys.exit("hmpro did not start")
            time.sleep(1)
            return proc, vm_hwm_kb(proc.pid)

        def stop_proxy(proc):
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(15)
            except subprocess.TimeoutExpired:
                proc.kill()
            procs.remove(proc)

        print("mailbox: %d messages (%s)" % (len(texts), source))
        print("proxy: \"Logging\" %s%s, data root on %s" %
              (logging, " (shipped)" if args.logging is None else "", file_system(data_root)))
        print("virus scan: %s" % ("off" if args.no_scan else "engine mode %s" %
                                  (args.virus_engine if args.virus_engine is not None else
                                   "%s (shipped)" % shipped.get("/ANTIVIRUS/VIRUSENGINE", "0"))))
        print("band actions: %s" % ("off" if args.no_band_actions else "as shipped"))
        if changed:
            print("settings changed from the shipped ones: " +
                  ", ".join("%s %s (shipped %s)" % (name, value, was) for name, value, was in changed))
        else:
            print("settings: the shipped ones (but the listening port)")

        memory = {}  # the first run's proxy of each case: idle, after its first and its second collection

        def compare(label, server_port, runs):
            user = "alice@127.0.0.1:%d" % server_port
            direct, first, second = [], [], []
            expected = None
            extra = set()
            print("%s: load average %s before" % (label, load_average()), flush=True)
            for _ in range(runs):
                n, size, seconds = collect(server_port, "alice")
                direct.append(seconds)
                expected = (n, size)
                forget_collections(data_root, os.path.join(tmp, "spent"))
                proxy, idle_kb = start_proxy()
                pn, psize, seconds = collect(pport, user)
                first.append(seconds)
                after_first = vm_hwm_kb(proxy.pid)
                qn, qsize, seconds = collect(pport, user)
                second.append(seconds)
                memory.setdefault(label, (idle_kb, after_first, vm_hwm_kb(proxy.pid)))
                stop_proxy(proxy)
                # Without band actions the client gets the server's very
                # bytes; with them a subject may be marked and a first
                # collection may end with the collection report.
                same = (pn, psize) == expected and (qn, qsize) == expected
                if args.no_band_actions and not same or not (n <= pn <= n + 1 and n <= qn <= n + 1):
                    sys.exit("the proxy gave %d / %d messages, %d / %d bytes; the server %d messages, %d bytes" %
                             (pn, qn, psize, qsize, n, size))
                extra.add((pn - n, qn - n))
            n = expected[0]
            base = statistics.median(direct)
            print("%s: %d messages, %.1f MB" % (label, n, expected[1] / 1e6))
            print(median_line("  direct:", direct, n))
            print(median_line("  proxy, first collection:", first, n, base))
            print(median_line("  proxy, second collection:", second, n, base))
            if extra != {(0, 0)}:
                print("  (the proxy's collections also gave the collection report: %s)" %
                      ", ".join("%d / %d more" % e for e in sorted(extra)))
            print("  load average %s after" % load_average(), flush=True)

        runs = max(args.runs, 1)
        compare("loopback", dport, runs)
        if args.load > 0:
            with Load(args.load):
                compare("loopback, beside stress-ng --cpu %d" % args.load, dport, runs)
        if args.relay_ms > 0:
            count = max(1, min(args.relay_messages, len(texts)))
            rdport = start_dovecot(os.path.join(tmp, "dovecot-relay"), texts[:count], procs)
            relay, rport = start_delay_relay(rdport, args.relay_ms)
            procs.append(relay)
            if not wait_greeting(rport):
                sys.exit("the relay did not start")
            compare("relay, %d ms each way" % args.relay_ms, rport, runs)
        idle_kb, after_first, after_second = memory["loopback"]
        print("proxy peak memory (VmHWM, the first loopback run's process): idle %d kB; after its first collection "
              "%d kB (+%d kB); after its second collection %d kB (+%d kB)" %
              (idle_kb, after_first, after_first - idle_kb, after_second, after_second - idle_kb))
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
