#!/usr/bin/env python3
"""Fault trials: public corpus mail collected through "hmpro -headless" from
a private Dovecot while things go wrong, then every message accounted for.

    python3 tests/e2e/fault_trials.py --build build --trials 200 --messages 200

The proxy runs with rating bands that archive and delete on the server
(bands 2 to 5 by default). New mail arrives in the mailbox before each
trial; each trial is one collection by a poplib client (RETR and DELE of
every message, then QUIT) with one fault chosen at random:

  kill-hmpro      kill -9 of the proxy at a random moment (started again)
  kill-dovecot    kill -9 of every Dovecot process at a random moment
                  (Dovecot announces PIPELINING, so the proxy's analysis
                  has several requests in flight when it drops)
  client-drop     the client closes its connection in the middle of a RETR
  quit-swallowed  a relay between the proxy and Dovecot passes QUIT on, reads
                  the server's reply, and closes both sides without it
  disk-full       a small tmpfs over the proxy's archive folder or its whole
                  data root, filled up to a random margin (needs root; in CI
                  a mount that fails is an error)

A last collection without faults fetches what is left. Then each original
message must be somewhere whole: delivered to the client, still on the
server, or in an archive day file (JQyymmdd.txt; stored form undone). The
filter's own changes (Subject lines, the decision lines) are left out of the
comparison; the rest of the header and the body must match byte for byte.

Prints the seed (--seed repeats a run), the trials, the messages, and lost,
truncated and duplicated copies, also by fault kind (a message counts
against the trial in which it left the server). Exit status: 0 when nothing
was lost or truncated and no message is in the archive twice, 1 otherwise,
2 when the harness itself failed or hit --max-seconds, 77 when the corpus
is missing outside CI. (A message delivered twice does not fail the run: a
client that drops before QUIT gets it again.)
Losses that --known-loss names (by the fault kind of their trial) are
reported but do not fail the run.

Everything runs on 127.0.0.1 in a temporary folder that is removed at the
end, with every process and mount the harness made, whatever happens.
"""
import argparse
import collections
import errno
import glob
import os
import poplib
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FIXTURES = os.path.join(TOP, "tests", "fixtures")
sys.path.insert(0, FIXTURES)
from pop3peers import corpus_folder, free_port, wait_greeting  # noqa: E402
poplib._MAXLINE = 1 << 20

FAULTS = ("kill-hmpro", "kill-dovecot", "client-drop", "quit-swallowed", "disk-full")
PRODUCT_ROOT = ("Tarnwick Ltd", "Hollowmere Pro")
REPORT_SUBJECT = b"\r\nSubject: Hollowmere Pro Collection Report\r\n"
SKIP = 77


class TimeLimit(Exception):
    pass


class HarnessError(Exception):
    pass


def log(text):
    print(text, flush=True)


def in_ci():
    return bool(os.environ.get("CI"))


# ------------------------------------------------------------------ corpus

def to_mail_text(raw):
    """A corpus file as a POP3 server holds it (CR LF, no mbox "From " line,
    a line end at the end), or None for texts Dovecot would change or
    without a header end (as tests/support/corpus.h decides)."""
    if raw.startswith(b"From "):
        raw = raw.split(b"\n", 1)[1] if b"\n" in raw else b""
    if b"\0" in raw or b"\r" in raw:
        return None
    text = raw.replace(b"\n", b"\r\n")
    if not text.endswith(b"\r\n"):
        text += b"\r\n"
    return text if b"\r\n\r\n" in text else None


def split_header(text):
    at = text.find(b"\r\n\r\n")
    return (text, b"") if at < 0 else (text[:at + 2], text[at + 4:])


def normalised(text):
    """(header key, whole key): the message without what the filter may
    change, i.e. its Subject lines and the decision lines, each with its
    continuation lines."""
    header, body = split_header(text)
    kept, skipping = [], False
    for line in header.split(b"\r\n"):
        if line[:1] in (b" ", b"\t") and skipping:
            continue
        low = line.lower()
        skipping = low.startswith(b"subject:") or low.startswith(b"x-hollowmere-pro:")
        if not skipping:
            kept.append(line)
    head = b"\r\n".join(kept)
    return head, head + b"\r\n\r\n" + body


def pick_messages(folder, count, rng):
    """count corpus messages, about half spam, with distinct keys."""
    groups = {"spam": ("spam-1", "spam-2"), "ham": ("easy-ham-1", "hard-ham-1")}
    chosen, heads, wholes = [], set(), set()
    for kind, want in (("spam", count // 2), ("ham", count - count // 2)):
        files = sorted(f for g in groups[kind] for f in glob.glob(os.path.join(folder, g, "*.txt")))
        rng.shuffle(files)
        got = 0
        for path in files:
            if got == want:
                break
            with open(path, "rb") as f:
                raw = f.read()
            if len(raw) > 256 * 1024:
                continue
            text = to_mail_text(raw)
            if text is None:
                continue
            head, whole = normalised(text)
            if head in heads or whole in wholes:
                continue
            heads.add(head)
            wholes.add(whole)
            chosen.append(text)
            got += 1
    rng.shuffle(chosen)
    return chosen


def stored_messages(data):
    """(whole messages, trailing piece) of a day file in stored form: the
    texts between terminators, each line unstuffed. The trailing piece is
    what follows the last terminator (empty in a sound file)."""
    out, start = [], 0
    while start < len(data):
        if data.startswith(b".\r\n", start):  # a message with no text lines
            out.append(b"")
            start += 3
            continue
        at = data.find(b"\r\n.\r\n", start)
        if at < 0:
            break
        lines = data[start:at + 2].split(b"\r\n")
        out.append(b"\r\n".join(l[1:] if l.startswith(b"..") else l for l in lines))
        start = at + 5
    return out, data[start:]


def copy_into(src, dst):
    """Copies what folder src holds into folder dst."""
    for name in os.listdir(src):
        a, b = os.path.join(src, name), os.path.join(dst, name)
        if os.path.isdir(a) and not os.path.islink(a):
            shutil.copytree(a, b, symlinks=True)
        else:
            shutil.copy2(a, b)


# ------------------------------------------------------------------ relay

class Relay:
    """A TCP relay on loopback that the proxy takes for the server. With
    swallow_quit set, a QUIT from the proxy is passed on, the server's
    reply is read (so the server has committed its deletes) and both sides
    are closed without passing that reply back."""

    def __init__(self, upstream_port):
        self.upstream_port = upstream_port
        self.swallow_quit = False
        self.swallowed = 0
        self._lock = threading.Lock()
        self._conns = []
        self._listen = socket.socket()
        self._listen.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listen.bind(("127.0.0.1", 0))
        self._listen.listen(16)
        self.port = self._listen.getsockname()[1]
        self._closed = False
        threading.Thread(target=self._accept, daemon=True).start()

    def close(self):
        self._closed = True
        try:
            self._listen.close()
        except OSError:
            pass
        with self._lock:
            for pair in self._conns:
                for s in pair:
                    try:
                        s.close()
                    except OSError:
                        pass

    def _accept(self):
        while not self._closed:
            try:
                down, _ = self._listen.accept()
            except OSError:
                return
            try:
                up = socket.create_connection(("127.0.0.1", self.upstream_port), timeout=10)
                up.settimeout(None)
            except OSError:
                down.close()
                continue
            state = {"quit": False, "swallow": self.swallow_quit, "done": threading.Event()}
            with self._lock:
                self._conns.append((down, up))
            threading.Thread(target=self._from_proxy, args=(down, up, state), daemon=True).start()
            threading.Thread(target=self._from_server, args=(up, down, state), daemon=True).start()

    @staticmethod
    def _close_both(a, b):
        for s in (a, b):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            try:
                s.close()
            except OSError:
                pass

    def _from_proxy(self, down, up, state):
        line = b""
        try:
            while True:
                data = down.recv(65536)
                if not data:
                    break
                if state["swallow"]:
                    line += data
                    lines = line.split(b"\r\n")
                    line = lines[-1][-64:]
                    if any(l.strip().upper() == b"QUIT" for l in lines[:-1]):
                        state["quit"] = True
                up.sendall(data)
                if state["quit"]:
                    # The reply is read (and dropped) on the other side.
                    state["done"].wait(10)
                    self._close_both(down, up)
                    return
        except OSError:
            pass
        self._close_both(down, up)

    def _from_server(self, up, down, state):
        reply = b""
        try:
            while True:
                data = up.recv(65536)
                if not data:
                    break
                if state["quit"]:
                    reply += data
                    if b"\r\n" in reply:
                        break
                    continue
                down.sendall(data)
        except OSError:
            pass
        if state["quit"]:
            with self._lock:
                self.swallowed += 1
            state["done"].set()
        self._close_both(down, up)


# ------------------------------------------------------------------ harness

class Harness:
    def __init__(self, args, rng):
        self.args = args
        self.rng = rng
        self.bin = args.bin or os.path.join(args.build, "bin")
        self.hmpro_path = os.path.join(self.bin, "hmpro")
        self.twreg_path = os.path.join(self.bin, "twreg")
        self.tmp = tempfile.mkdtemp(prefix="hm-faults-")
        os.chmod(self.tmp, 0o755)  # Dovecot reads the maildir as an unprivileged user
        self.dove_dir = os.path.join(self.tmp, "dovecot")
        self.maildir = os.path.join(self.dove_dir, "mail", "alice")
        self.env = dict(os.environ)
        for name in ("data", "run", "common", "global"):
            os.makedirs(os.path.join(self.tmp, name))
        self.env.update(XDG_DATA_HOME=os.path.join(self.tmp, "data"), XDG_RUNTIME_DIR=os.path.join(self.tmp, "run"),
                        HOLLOWMERE_COMMON_ROOT=os.path.join(self.tmp, "common"),
                        HOLLOWMERE_GLOBAL_ROOT=os.path.join(self.tmp, "global"), HOME=self.tmp)
        self.root = os.path.join(self.tmp, "data", *PRODUCT_ROOT)
        self.hmpro = None
        self.hmpro_port = 0
        self.dovecot = None
        self.dovecot_port = free_port()
        self.relay = None
        self.mounts = []
        self.delivered = []      # (trial, text)
        self.durations = []      # (seconds, messages) of the collections that ended with QUIT
        self.trial = -1

    # -------------------------------------------------------------- processes

    def twreg(self, name, value):
        r = subprocess.run([self.twreg_path, "set", "user", "hmpro", "/", name, str(value)], env=self.env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        if r.returncode != 0:
            raise HarnessError("twreg set %s failed" % name)

    def configure(self, delete_bands):
        config = os.path.join(self.tmp, "data", "Tarnwick Ltd", "config")
        os.makedirs(config, exist_ok=True)
        shutil.copyfile(os.path.join(self.bin, "default.dat"), os.path.join(config, "hmpro_usr.dat"))
        for band in delete_bands:
            self.twreg("Archive%d" % band, 1)
            self.twreg("AllowThrough%d" % band, 0)

    def start_dovecot(self):
        """Starts Dovecot (in a process group of its own, so that a kill
        reaches every process of it) on its port, or on a new one when the
        old port is still held."""
        os.makedirs(os.path.join(self.maildir, "new"), exist_ok=True)
        for attempt in range(2):
            if attempt:
                self.kill_dovecot()
                self.dovecot_port = free_port()
            with open(os.path.join(self.tmp, "dovecot-start.txt"), "ab") as out:
                self.dovecot = subprocess.Popen(
                    ["/bin/sh", os.path.join(FIXTURES, "start-dovecot.sh"), self.dove_dir, str(self.dovecot_port)],
                    stdout=out, stderr=out, start_new_session=True)
            if wait_greeting(self.dovecot_port):
                if self.relay:
                    self.relay.upstream_port = self.dovecot_port
                return
        raise HarnessError("dovecot did not start (see %s/dovecot.log)" % self.dove_dir)

    def kill_dovecot(self):
        if self.dovecot is None:
            return
        try:
            os.killpg(self.dovecot.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass
        try:
            self.dovecot.wait(10)
        except subprocess.TimeoutExpired:
            pass
        self.dovecot = None
        # With every Dovecot process gone, its lock files are stale; left in
        # place, the next server waits minutes for them (and the proxy times
        # out meanwhile).
        for lock in glob.glob(os.path.join(self.maildir, "*.lock")):
            try:
                os.unlink(lock)
            except OSError:
                pass

    def dovecot_alive(self):
        return self.dovecot is not None and self.dovecot.poll() is None

    def proxy_log(self):
        out = []
        for path in sorted(glob.glob(os.path.join(self.root, "log", "*"))):
            try:
                with open(path, "rb") as f:
                    out.append(f.read())
            except OSError:
                pass
        return b"".join(out)

    def start_hmpro(self):
        self.hmpro_port = free_port()
        self.twreg("ListenPort", self.hmpro_port)
        ready = b"Accepting connections on port %d" % self.hmpro_port
        seen = self.proxy_log().count(ready)
        out = open(os.path.join(self.tmp, "hmpro-out.txt"), "ab")
        try:
            self.hmpro = subprocess.Popen([self.hmpro_path, "-headless"], env=self.env, stdout=out, stderr=out)
        finally:
            out.close()
        end = time.monotonic() + 30
        while time.monotonic() < end:
            if self.proxy_log().count(ready) > seen:
                return
            if self.hmpro.poll() is not None:
                break
            time.sleep(0.05)
        raise HarnessError("hmpro did not start (exit %s)" % self.hmpro.poll())

    def kill_hmpro(self):
        if self.hmpro is None:
            return
        if self.hmpro.poll() is None:
            self.hmpro.kill()
        try:
            self.hmpro.wait(10)
        except subprocess.TimeoutExpired:
            pass
        self.hmpro = None

    def stop_hmpro(self):
        if self.hmpro is None:
            return
        if self.hmpro.poll() is None:
            self.hmpro.send_signal(signal.SIGTERM)
            try:
                self.hmpro.wait(15)
            except subprocess.TimeoutExpired:
                log("  hmpro did not end on SIGTERM within 15 s; killed")
                self.hmpro.kill()
                self.hmpro.wait(10)
        self.hmpro = None

    def hmpro_alive(self):
        return self.hmpro is not None and self.hmpro.poll() is None

    # -------------------------------------------------------------- mailbox

    def add_mail(self, index, text):
        path = os.path.join(self.maildir, "new", "%d.M%dP1.trial" % (1000000000 + index, index))
        with open(path + ".part", "wb") as f:
            f.write(text)
        if os.geteuid() == 0:
            os.chown(path + ".part", 65534, 65534)
        os.rename(path + ".part", path)

    def on_server(self):
        out = []
        for sub in ("new", "cur"):
            for path in glob.glob(os.path.join(self.maildir, sub, "*")):
                try:
                    with open(path, "rb") as f:
                        out.append(f.read())
                except OSError:
                    pass
        return out

    def archive_files(self, suffix):
        return sorted(glob.glob(os.path.join(self.root, "archive", "rating*", "JQ*" + suffix)))

    # -------------------------------------------------------------- client

    def collect(self, deadline, drop=False):
        """One collection by a poplib client: RETR and DELE of every
        message, then QUIT. With drop, the connection is closed in the
        middle of one RETR. Gives a word on how it ended."""
        user = "alice@127.0.0.1:%d" % self.relay.port
        timeout = max(5.0, min(120.0, deadline - time.monotonic()))
        started = time.monotonic()
        p = None
        try:
            p = poplib.POP3("127.0.0.1", self.hmpro_port, timeout=timeout)
            p.user(user)
            p.pass_("secret1")
            count = p.stat()[0]
            drop_at = self.rng.randint(1, count) if drop and count else 0
            for i in range(1, count + 1):
                if i == drop_at:
                    p._putcmd("RETR %d" % i)
                    p._getresp()
                    for _ in range(self.rng.randint(0, 20)):
                        line, _ = p._getline()
                        if line == b".":
                            break
                    if self.rng.random() < 0.5:
                        # A reset rather than an orderly close.
                        p.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\1\0\0\0\0\0\0\0")
                    p.close()
                    p = None
                    return "dropped in RETR %d of %d" % (i, count)
                lines = p.retr(i)[1]
                self.delivered.append((self.trial, b"\r\n".join(lines) + b"\r\n"))
                p.dele(i)
            reply = p.quit()
            p = None
            self.durations.append((time.monotonic() - started, count))
            return "%d messages, QUIT %s" % (count, reply[:40].decode("latin-1"))
        except (OSError, poplib.error_proto, EOFError) as e:
            return "ended: %s" % (str(e)[:80] or type(e).__name__)
        finally:
            if p is not None:
                try:
                    p.close()
                except OSError:
                    pass

    def estimate(self, waiting):
        """Seconds a whole collection of `waiting` messages takes, from
        the recent ones that ended with QUIT (a kill lands anywhere in it,
        or shortly after)."""
        recent = self.durations[-8:]
        if not recent:
            return 1.0
        each = sum(d / (n + 1) for d, n in recent) / len(recent)
        return max(0.2, each * (waiting + 1))

    # -------------------------------------------------------------- full disk

    def mount_full(self, target, stage):
        """A tmpfs over target holding what target held, with room to
        spare; the caller fills it once the proxy runs."""
        shutil.copytree(target, stage, symlinks=True)
        used = 0
        for folder, _, files in os.walk(stage):
            for f in files:
                try:
                    used += os.lstat(os.path.join(folder, f)).st_size + 4096
                except OSError:
                    pass
        size_kb = max(4096, (used + (2 << 20)) // 1024)
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dk,mode=0755" % size_kb, "tmpfs", target],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30)
        if r.returncode != 0:
            shutil.rmtree(stage, ignore_errors=True)
            return r.stdout.decode(errors="replace").strip() or "mount failed"
        self.mounts.append(target)
        copy_into(stage, target)
        shutil.copystat(stage, target)
        shutil.rmtree(stage)
        return None

    def fill(self, target, margin):
        """Fills the tmpfs at target up to margin free bytes."""
        st = os.statvfs(target)
        want = st.f_bavail * st.f_frsize - margin
        block = b"\0" * (1 << 20)
        with open(os.path.join(target, ".fill"), "wb") as f:
            while want > 0:
                try:
                    f.write(block[:min(want, len(block))])
                    f.flush()
                except OSError as e:
                    if e.errno != errno.ENOSPC:
                        raise
                    break
                want -= len(block)
        st = os.statvfs(target)
        return st.f_bavail * st.f_frsize

    def unmount_full(self, target, stage):
        """Keeps what was written on the tmpfs (less the filler), takes the
        tmpfs away and puts it back on the disk below."""
        try:
            os.unlink(os.path.join(target, ".fill"))
        except OSError:
            pass
        shutil.copytree(target, stage, symlinks=True)
        self.umount(target)
        for name in os.listdir(target):
            path = os.path.join(target, name)
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.unlink(path)
        copy_into(stage, target)
        shutil.rmtree(stage)

    def umount(self, target):
        r = subprocess.run(["umount", target], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        if r.returncode != 0:
            subprocess.run(["umount", "-l", target], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=30)
        if target in self.mounts:
            self.mounts.remove(target)

    # -------------------------------------------------------------- clean-up

    def cleanup(self):
        for step in (self.kill_hmpro, self.kill_dovecot):
            try:
                step()
            except Exception as e:  # clean-up goes on whatever fails
                log("clean-up: %s" % e)
        if self.relay:
            self.relay.close()
        for target in list(reversed(self.mounts)):
            try:
                self.umount(target)
            except Exception as e:
                log("clean-up: umount %s: %s" % (target, e))
        if self.mounts:
            log("clean-up: still mounted: %s" % ", ".join(self.mounts))
        elif self.args.keep:
            log("kept: %s" % self.tmp)
        else:
            shutil.rmtree(self.tmp, ignore_errors=True)


# ------------------------------------------------------------------ trials

def run_trial(h, t, kind, deadline, stats):
    h.trial = t
    note = ""
    if kind in ("kill-hmpro", "kill-dovecot"):
        delay = h.rng.uniform(0, 1.2 * h.estimate(len(h.on_server())))
        victim = h.kill_hmpro if kind == "kill-hmpro" else h.kill_dovecot
        timer = threading.Timer(delay, victim)
        timer.start()
        result = h.collect(deadline)
        timer.join()
        note = "kill after %.2f s; " % delay
    elif kind == "client-drop":
        result = h.collect(deadline, drop=True)
    elif kind == "quit-swallowed":
        before = h.relay.swallowed
        h.relay.swallow_quit = True
        try:
            result = h.collect(deadline)
        finally:
            h.relay.swallow_quit = False
        note = "%d QUIT replies swallowed; " % (h.relay.swallowed - before)
    elif kind == "disk-full":
        scope = h.rng.choice(("archive", "root"))
        target = h.root if scope == "root" else os.path.join(h.root, "archive")
        os.makedirs(target, exist_ok=True)
        stage = os.path.join(h.tmp, "stage")
        h.stop_hmpro()
        failure = h.mount_full(target, stage)
        if failure:
            h.start_hmpro()
            if in_ci():
                raise HarnessError("disk-full: cannot mount a tmpfs in CI: %s" % failure)
            stats["disk-full skipped"] += 1
            return "mount failed (%s): no fault" % failure, h.collect(deadline)
        try:
            h.start_hmpro()
            size = sum(len(m) for m in h.on_server())
            # Mostly room for some copies but not for all of them twice (the
            # temporary copy and the day file), sometimes none at all.
            margin = 0 if h.rng.random() < 0.2 else h.rng.randint(0, max(1, 2 * size))
            free = h.fill(target, margin)
            note = "tmpfs over %s, %d bytes free; " % (scope, free)
            result = h.collect(deadline)
        finally:
            h.stop_hmpro()
            h.unmount_full(target, stage)
        h.start_hmpro()
    else:
        result = h.collect(deadline)
    return note, result


def account(h, originals, left_in, kinds, known_loss, killed_beside):
    heads = {}
    wholes = {}
    for i, text in enumerate(originals):
        head, whole = normalised(text)
        heads[head] = i
        wholes[whole] = i
    delivered = collections.Counter()
    archived = collections.Counter()
    truncated_copies = collections.Counter()
    truncated_where = collections.defaultdict(set)
    unknown = 0

    def place(text, counter, where):
        nonlocal unknown
        head, whole = normalised(text)
        if whole in wholes:
            counter[wholes[whole]] += 1
        elif head in heads:
            i = heads[head]
            truncated_copies[i] += 1
            truncated_where[i].add("%s %d of %d body bytes" % (where, len(split_header(text)[1]),
                                                               len(split_header(originals[i])[1])))
        else:
            unknown += 1

    for _, text in h.delivered:
        if REPORT_SUBJECT in b"\r\n" + text:
            continue
        place(text, delivered, "delivered")
    pieces = 0
    for path in h.archive_files(".txt"):
        with open(path, "rb") as f:
            messages, rest = stored_messages(f.read())
        for m in messages:
            place(m, archived, "archived")
        if rest:
            pieces += 1
            place(rest, collections.Counter(), "half-written in a day file")
    server = collections.Counter()
    for text in h.on_server():
        idx = wholes.get(normalised(text)[1])
        if idx is not None and originals[idx] == text:
            server[idx] += 1
        else:
            unknown += 1
    # Copies in archive .tmp files do not count: nothing reads them. A lost
    # message with a whole copy there is shown as such.
    in_tmp = collections.Counter()
    for path in h.archive_files(".tmp"):
        with open(path, "rb") as f:
            for m in stored_messages(f.read())[0]:
                idx = wholes.get(normalised(m)[1])
                if idx is not None:
                    in_tmp[idx] += 1

    lost, truncated, duplicated = [], [], []
    for i in range(len(originals)):
        whole = delivered[i] + archived[i] + server[i]
        if whole == 0:
            (truncated if truncated_copies[i] else lost).append(i)
        if delivered[i] > 1 or archived[i] > 1:
            duplicated.append(i)

    def kind_of(i):
        t = left_in.get(i)
        return "never left the server" if t is None else kinds[t]

    by_kind = collections.OrderedDict((k, collections.Counter()) for k in list(FAULTS) + ["final"])
    for t, k in enumerate(kinds):
        by_kind.setdefault(k, collections.Counter())["trials"] += 1
    for i, t in left_in.items():
        by_kind.setdefault(kinds[t], collections.Counter())["left server"] += 1
    for name, group in (("lost", lost), ("truncated", truncated), ("duplicated", duplicated)):
        for i in group:
            by_kind.setdefault(kind_of(i), collections.Counter())[name] += 1

    log("")
    log("messages %d: delivered %d, archived %d, on the server %d" %
        (len(originals), sum(1 for i in delivered if delivered[i]), sum(1 for i in archived if archived[i]),
         sum(1 for i in server if server[i])))
    log("lost %d, truncated %d, duplicated %d (delivered more than once %d, archived more than once %d)" %
        (len(lost), len(truncated), len(duplicated), sum(1 for i in delivered if delivered[i] > 1),
         sum(1 for i in archived if archived[i] > 1)))
    log("truncated copies %d, unmatched copies %d, half-written day-file ends %d, copies left in archive .tmp files %d"
        " (lost messages among them %d)" % (sum(truncated_copies.values()), unknown, pieces, sum(in_tmp.values()),
                                           sum(1 for i in lost if in_tmp[i])))
    log("by fault kind (a message counts against the trial in which it left the server):")
    log("  %-22s %7s %12s %6s %10s %11s" % ("kind", "trials", "left server", "lost", "truncated", "duplicated"))
    for k, c in by_kind.items():
        if not any(c.values()):
            continue
        log("  %-22s %7d %12d %6d %10d %11d" %
            (k, c["trials"], c["left server"], c["lost"], c["truncated"], c["duplicated"]))
    for i in lost + truncated:
        subject = b""
        for line in originals[i].split(b"\r\n"):
            if line.lower().startswith(b"subject:"):
                subject = line[:70]
                break
            if not line:
                break
        log("  %s #%d (%s, trial %s): %s" % ("lost" if i in lost else "truncated", i, kind_of(i),
                                             left_in.get(i, "-"), subject.decode("latin-1")))
        for where in sorted(truncated_where[i]):
            log("      copy %s" % where)
        if in_tmp[i]:
            log("      a whole copy in an archive .tmp file")
    failing = [i for i in lost + truncated if kind_of(i) not in known_loss]
    known = len(lost) + len(truncated) - len(failing)
    if known:
        log("known losses (--known-loss %s): %d, not failing the run" % (",".join(sorted(known_loss)), known))
    # A message archived twice: a collection archived it again after one
    # whose QUIT was not answered had archived it already. A proxy killed
    # between putting a collection's copies in their day files and naming
    # them in the mailbox's state may archive them again (never lose
    # them): a double of a message found archived and still on the server
    # right after a trial that killed the proxy is told, not failed.
    doubled = [i for i in range(len(originals)) if archived[i] > 1]
    for i in doubled:
        log("  archived %d times #%d (%s, trial %s)%s" %
            (archived[i], i, kind_of(i), left_in.get(i, "-"),
             "; archived by a collection whose proxy was killed" if i in killed_beside else ""))
    failing_doubles = [i for i in doubled if i not in killed_beside]
    return not failing and not failing_doubles, known


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.path.join(TOP, "build"), help="build folder (its bin/ holds hmpro)")
    ap.add_argument("--bin", help="the folder of hmpro, twreg and default.dat (default BUILD/bin)")
    ap.add_argument("--corpus-cache", help="where scripts/fetch-corpus.sh put the corpus "
                    "(default $HM_CORPUS_CACHE, else ~/.cache/hollowmere)")
    ap.add_argument("--trials", type=int, default=int(os.environ.get("HM_FAULT_TRIALS_COUNT", "20")),
                    help="collections with a fault (default $HM_FAULT_TRIALS_COUNT, else 20)")
    ap.add_argument("--messages", type=int, default=int(os.environ.get("HM_FAULT_TRIALS_MESSAGES", "48")),
                    help="corpus messages (default $HM_FAULT_TRIALS_MESSAGES, else 48)")
    ap.add_argument("--faults", default=",".join(FAULTS), help="fault kinds to choose from (default all)")
    ap.add_argument("--known-loss", default="", help="fault kinds whose losses are reported but do not fail")
    ap.add_argument("--delete-bands", default="2,3,4,5", help="bands that archive and delete on the server")
    seed_env = os.environ.get("HM_FAULT_TRIALS_SEED")
    ap.add_argument("--seed", type=int, default=int(seed_env) if seed_env else None,
                    help="repeats a run (default $HM_FAULT_TRIALS_SEED, else from the clock)")
    ap.add_argument("--max-seconds", type=int, default=600, help="hard time limit of the whole run")
    ap.add_argument("--keep", action="store_true", help="keep the scratch folder")
    args = ap.parse_args()

    if args.trials < 1 or args.messages < 1:
        ap.error("--trials and --messages must be at least 1")
    faults = [f for f in args.faults.split(",") if f]
    known_loss = set(f for f in args.known_loss.split(",") if f)
    for f in faults + list(known_loss):
        if f not in FAULTS:
            ap.error("unknown fault kind %s (kinds: %s)" % (f, ", ".join(FAULTS)))
    if "disk-full" in faults and os.geteuid() != 0:
        if in_ci():
            sys.exit("disk-full needs root to mount a tmpfs, and CI is set")
        log("disk-full skipped: not root")
        faults.remove("disk-full")
    if not faults:
        ap.error("no fault kind left")
    seed = args.seed if args.seed is not None else int(time.time() * 1000) % 1000000007
    rng = random.Random(seed)
    bin_dir = args.bin or os.path.join(args.build, "bin")
    for name in ("hmpro", "twreg", "default.dat"):
        if not os.path.exists(os.path.join(bin_dir, name)):
            sys.exit("no %s in %s: build first" % (name, bin_dir))
    if not os.path.exists("/usr/sbin/dovecot"):
        if in_ci():
            sys.exit("no /usr/sbin/dovecot")
        log("skipped: no /usr/sbin/dovecot")
        return SKIP
    folder = corpus_folder(args.corpus_cache)
    if not os.path.exists(os.path.join(folder, "file_list.json")):
        if in_ci():
            sys.exit("corpus not installed: scripts/fetch-corpus.sh")
        log("skipped: corpus not installed (scripts/fetch-corpus.sh)")
        return SKIP

    started = time.monotonic()
    hard_end = started + args.max_seconds

    def on_alarm(signum, frame):
        raise TimeLimit()

    def on_term(signum, frame):
        raise SystemExit(2)

    signal.signal(signal.SIGALRM, on_alarm)
    signal.signal(signal.SIGTERM, on_term)
    signal.signal(signal.SIGHUP, on_term)
    signal.alarm(args.max_seconds)

    log("seed %d; %d trials, %d messages; faults %s; bands %s archive and delete" %
        (seed, args.trials, args.messages, ",".join(faults), args.delete_bands))
    h = None
    try:
        originals = pick_messages(folder, args.messages, rng)
        h = Harness(args, rng)
        h.configure([int(b) for b in args.delete_bands.split(",") if b])
        h.start_dovecot()
        h.relay = Relay(h.dovecot_port)
        h.start_hmpro()
        stats = collections.Counter()
        kinds = []
        left_in = {}
        # Archived and still on the server after a collection whose proxy
        # was killed: its copy was made, but perhaps not yet named in the
        # mailbox's state.
        killed_beside = set()
        wholes = {normalised(text)[1]: i for i, text in enumerate(originals)}
        added = 0
        present = set()
        n = args.trials
        for t in range(n + 1):
            final = t == n
            if not final and time.monotonic() > started + 0.7 * args.max_seconds:
                log("time budget: stopping after %d of %d trials" % (t, n))
                final = True
            count = len(originals) if final else len(originals) * (t + 1) // n
            while added < count:
                h.add_mail(added, originals[added])
                present.add(added)
                added += 1
            trial_start = time.monotonic()
            kind = "final" if final else rng.choice(faults)
            kinds.append(kind)
            note, result = run_trial(h, t, kind if not final else "none", hard_end - 10, stats)
            if not h.hmpro_alive():
                h.kill_hmpro()
                h.start_hmpro()
            if not h.dovecot_alive():
                h.kill_dovecot()
                h.start_dovecot()
            now = set()
            keys = {text: i for i, text in enumerate(originals)}
            for text in h.on_server():
                if text in keys:
                    now.add(keys[text])
            for i in present - now:
                left_in[i] = t
            present = now
            if kind == "kill-hmpro":
                for path in h.archive_files(".txt"):
                    with open(path, "rb") as f:
                        for m in stored_messages(f.read())[0]:
                            i = wholes.get(normalised(m)[1])
                            if i in now:
                                killed_beside.add(i)
            log("trial %3d %-15s %s%s; on the server %d (%.1f s)" %
                (t, kind, note, result, len(present), time.monotonic() - trial_start))
            if final:
                break
        h.stop_hmpro()
        log("trials %d (seed %d), %.0f s" % (len(kinds) - 1, seed, time.monotonic() - started))
        if stats["disk-full skipped"]:
            log("disk-full trials without a mount: %d" % stats["disk-full skipped"])
        ok, known = account(h, originals, left_in, kinds, known_loss, killed_beside)
        log(("PASS (known losses only)" if known else "PASS") if ok else
            "FAIL: messages lost, truncated or archived more than once")
        return 0 if ok else 1
    except TimeLimit:
        log("FAIL: the run passed --max-seconds %d" % args.max_seconds)
        return 2
    except HarnessError as e:
        log("FAIL: harness: %s" % e)
        return 2
    finally:
        signal.alarm(0)
        if h is not None:
            h.cleanup()


if __name__ == "__main__":
    sys.exit(main())
