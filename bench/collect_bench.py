#!/usr/bin/env python3
"""Collection benchmark: a mailbox in a private Dovecot, collected with
Python's poplib directly and through "hmpro -headless".

    python3 bench/collect_bench.py [--build build] [--messages 2000]
                                   [--virus-engine 0|1|2] [--no-scan]

Reports messages per second for both, their ratio, and the proxy's peak
memory (VmHWM of /proc/<pid>/status) before and after the collections.
Messages come from the public corpus (scripts/fetch-corpus.sh) when it is
installed, else they are generated. Everything runs on 127.0.0.1 in a
temporary folder; nothing of the user's own settings is touched.
"""
import argparse
import glob
import os
import poplib
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
poplib._MAXLINE = 1 << 20
sys.path.insert(0, os.path.join(TOP, "tests", "fixtures"))
from pop3peers import corpus_folder, free_port, wait_greeting  # noqa: E402


def messages(count):
    """count message texts with CR LF line ends."""
    data = corpus_folder()
    texts = []
    for path in sorted(glob.glob(os.path.join(data, "*", "*.txt"))):
        raw = open(path, "rb").read()
        if raw.startswith(b"From "):
            raw = raw.split(b"\n", 1)[1]
        if b"\0" in raw or b"\r" in raw or b"\n\n" not in raw:
            continue
        texts.append(raw.replace(b"\n", b"\r\n"))
        if len(texts) == count:
            return texts, "corpus"
    i = len(texts)
    while len(texts) < count:
        body = b"".join(b"line %d of message %d, some text to fill it\r\n" % (n, i) for n in range(60))
        texts.append(b"From: sender%d@example.test\r\nSubject: message %d\r\n\r\n" % (i, i) + body)
        i += 1
    return texts, "generated" if i == count else "corpus and generated"


def collect(port, user, password="secret1"):
    """Every message retrieved with poplib; (count, bytes, seconds)."""
    start = time.perf_counter()
    p = poplib.POP3("127.0.0.1", port, timeout=300)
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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(TOP, "build"))
    ap.add_argument("--messages", type=int, default=2000)
    ap.add_argument("--virus-engine", type=int, default=0,
                    help="the virus scanner's engine mode (0 in-process, as shipped; 2 read to the end)")
    ap.add_argument("--no-scan", action="store_true", help="virus scanning off (\"Scan\" false)")
    args = ap.parse_args()
    hmpro = os.path.join(args.build, "bin", "hmpro")
    twreg = os.path.join(args.build, "bin", "twreg")
    if not os.path.exists(hmpro):
        sys.exit("no %s: build first (cmake --build %s)" % (hmpro, args.build))

    tmp = tempfile.mkdtemp(prefix="hm-bench-")
    os.chmod(tmp, 0o755)  # Dovecot reads the maildir as an unprivileged user
    procs = []
    try:
        texts, source = messages(args.messages)
        dove = os.path.join(tmp, "dovecot")
        os.makedirs(os.path.join(dove, "mail/alice/new"))
        for i, text in enumerate(texts):
            open(os.path.join(dove, "mail/alice/new", "%d.M%dP1.bench" % (1000000000 + i, i)), "wb").write(text)
        dport = free_port()
        procs.append(subprocess.Popen(["/bin/sh", os.path.join(TOP, "tests/fixtures/start-dovecot.sh"), dove, str(dport)],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        if not wait_greeting(dport):
            sys.exit("dovecot did not start")

        env = dict(os.environ)
        for name in ("data", "run", "common", "global"):
            os.makedirs(os.path.join(tmp, name))
        env.update(XDG_DATA_HOME=os.path.join(tmp, "data"), XDG_RUNTIME_DIR=os.path.join(tmp, "run"),
                   HOLLOWMERE_COMMON_ROOT=os.path.join(tmp, "common"),
                   HOLLOWMERE_GLOBAL_ROOT=os.path.join(tmp, "global"), HOME=tmp)
        pport = free_port()
        subprocess.run([twreg, "set", "user", "hmpro", "/", "ListenPort", str(pport)], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        # The filter judges every message with the shipped rules, but no band
        # changes, archives or reports one, so both collections get the same
        # bytes.
        for n in range(1, 6):
            for what in ("Subject", "Archive", "CollectionEmail"):
                subprocess.run([twreg, "set", "user", "hmpro", "/", "%s%d" % (what, n), "0"], env=env, check=True,
                               stdout=subprocess.DEVNULL)
        subprocess.run([twreg, "set", "user", "hmpro", "/antivirus", "VirusEngine", str(args.virus_engine)], env=env,
                       check=True, stdout=subprocess.DEVNULL)
        if args.no_scan:
            subprocess.run([twreg, "set", "user", "hmpro", "/antivirus", "Scan", "0"], env=env, check=True,
                           stdout=subprocess.DEVNULL)
        proxy = subprocess.Popen([hmpro, "-headless"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(proxy)
        if not wait_greeting(pport):
            sys.exit("hmpro did not start")
        idle_kb = vm_hwm_kb(proxy.pid)

        # Dovecot builds its index on the first look; both runs find it made.
        collect(dport, "alice")
        n, size, direct = collect(dport, "alice")
        user = "alice@127.0.0.1:%d" % dport
        pn, psize, first = collect(pport, user)
        first_kb = vm_hwm_kb(proxy.pid)
        qn, qsize, second = collect(pport, user)
        second_kb = vm_hwm_kb(proxy.pid)
        if (pn, psize) != (n, size) or (qn, qsize) != (n, size):
            sys.exit("the proxy gave %d messages / %d bytes, the server %d / %d" % (pn, psize, n, size))

        print("mailbox: %d messages, %.1f MB (%s); virus scan %s" %
              (n, size / 1e6, source, "off" if args.no_scan else "engine mode %d" % args.virus_engine))
        print("direct:                      %8.1f messages/s  (%.2f s)" % (n / direct, direct))
        print("proxy, first collection:     %8.1f messages/s  (%.2f s)  ratio %.2fx" % (n / first, first, first / direct))
        print("proxy, second collection:    %8.1f messages/s  (%.2f s)  ratio %.2fx" % (n / second, second, second / direct))
        print("proxy peak memory (VmHWM):   idle %d kB, after first %d kB, after second %d kB" %
              (idle_kb, first_kb, second_kb))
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
