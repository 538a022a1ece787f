#!/usr/bin/env python3
"""Whole-process comparison of skerrivane with the programs a user would run instead.

Serves generated workloads from the servers of the end-to-end tests (gophernicus for gopher,
molly-brown for gemini, both on loopback only), runs skerrivane and its peers in an 80 x 24
pseudo-terminal, interleaved, several runs each, and prints medians and ratios:

  - first screen of a small page (gopher: sacc, lynx, curl; gemini: openssl s_client);
  - a 20,000-item menu and a 10 MB text shown to their end after the end-of-page key;
  - a 10 MB text/plain reply and a 5 MB gemtext with 20,000 links shown to the end (s_client);
  - a 4000 x 3000 JPEG and a 2000 x 2000 PNG drawn as braille (beside djpeg and pngtopnm, the
    decoders alone, reading the same file);
  - 200 single-line scrolls of the menu: latency per key (to the last byte of its answer), CPU per
    key, and idle CPU before them;
  - the peak memory (process tree) of each;
  - big pages from a server of this script's own (Loopback: the file as it is, through sendfile):
    menus of 1,000 to 1,000,000 items, texts of 1 to 60 MB, and from molly-brown a 10 MB text and
    a 60 MB gemtext. In one session each: the first screen (to the arrival of the last line that
    begins on it) and the end after the end-of-page key, a find of a rare word and of a word on
    every line, n, a resize from 80 to 120 columns with that find active, and `b` back to the page
    after leaving it and resizing back; the peak memory after load, find and resize. Beside sacc
    (less for texts) and lynx, and with --baseline beside another build of skerrivane;
  - a 60 MB text arriving from a paced server (PACED_BURST at once, then PACED_RATE): the first
    screen from the start, a scroll key's latency while it arrives against the same page idle,
    and Esc to the moment the server sees the connection closed; and the same text with all but
    its last megabyte sent at once and that trickling in: a resize from 80 to 40 columns;
  - twenty 10 MB pages visited through the history and pushed out of it, then the resident
    memory against a fresh start showing the same page.

A screen counts as drawn at the last byte written before the program falls quiet, once the text
expected on it has appeared; where a program may keep drawing while a page arrives (a first
screen, a key during a load) it counts at the arrival of that text. Nothing is asserted: the
budget lines say "met" or "NOT met".

Usage: compare.py BINARY [--runs N] [--idle SECONDS] [--only CASE,...] [--quick]
                  [--baseline OTHER_BINARY]
"""
import argparse
import fcntl
import math
import os
import pty
import queue
import select
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import zlib

ROWS, COLS = 24, 80
QUIET = 0.08       # a screen is done once nothing more arrives for this long
KEY_QUIET = 0.02   # the same for the answer to one key
DEADLINE = 30.0    # no single wait lasts longer
RESEND = 0.05      # the end-of-page key is pressed again when the end is not shown by then
SCROLLS = 200


# ---------------------------------------------------------------- workloads

LINE = "The quick brown fox jumps over the lazy dog. " * 2 + "\n"
LAST = "THE VERY LAST LINE"
# Programs that skip what the screen already shows may not write the whole last line again.
LAST_SEEN = "VERY LAST LINE"


def gopher_tree(root, port):
    os.makedirs(os.path.join(root, "big"))
    host = f"127.0.0.1\t{port}"
    with open(os.path.join(root, "gophermap"), "w") as f:
        for i in range(50):
            f.write(f"0Small item number {i}\t/small{i}.txt\t{host}\n")
    with open(os.path.join(root, "big", "gophermap"), "w") as f:
        for i in range(20000):
            f.write(f"1Item number {i} with a title\t/dir/{i}\t{host}\n")
    with open(os.path.join(root, "big.txt"), "w") as f:
        f.write(LINE * 110000 + LAST + "\n")


def gemini_tree(docs):
    os.makedirs(docs)
    with open(os.path.join(docs, "small.gmi"), "w") as f:
        f.write("# A small page\n" + "".join(f"=> /p{i}.gmi Page {i}\n" for i in range(20)))
    with open(os.path.join(docs, "big.txt"), "w") as f:
        f.write(LINE * 110000 + LAST + "\n")
    prose = "Prose of a rather ordinary capsule, long enough to wrap on a narrow terminal.\n" * 3
    with open(os.path.join(docs, "doc.gmi"), "w") as f:
        f.write("".join(f"=> /page/{i}.gmi Link number {i}\n{prose}" for i in range(20000)))
        f.write(LAST + "\n")


# Big pages: every line starts with a label of its own ("L0000042"), so that the bytes of a screen
# tell which lines it shows. The line at nine tenths holds RARE where the others hold COMMON.
FILLER = " the quick brown fox jumps over the lazy dog and keeps running far away into the hills"
RARE, COMMON = "zebra", "brown"
TINY = "A tiny page of a few words."


def label(prefix, i):
    return f"{prefix}{i:07d}"


def write_numbered(path, size, line_of):
    """line_of(0), line_of(1), ... up to about size bytes, then LAST; returns the index at nine
    tenths, which line_of was asked to mark with RARE."""
    count = size // len(line_of(0, False))
    rare = count * 9 // 10
    with open(path, "w") as f:
        for start in range(0, count, 10000):
            f.write("".join(line_of(i, i == rare) for i in range(start, min(start + 10000, count))))
        f.write(LAST + "\n")
    return rare


def numbered_text(path, size, prefix="L", width=91):
    """Lines of width bytes (line feed included), each starting with its label."""
    body = FILLER[:width - 9]
    rare_body = body.replace(COMMON, RARE)
    return write_numbered(path, size,
                          lambda i, r: f"{label(prefix, i)}{rare_body if r else body}\n")


def numbered_menu(path, items, port):
    """A menu of directories, "Item number N with a title" (about 61 bytes each)."""
    host = f"127.0.0.1\t{port}"
    line = "1Item number {} with a {}\t/dir/{}\t" + host + "\n"
    return write_numbered(path, items * len(line.format(0, "title", 0)),
                          lambda i, r: line.format(i, RARE if r else "title", i))


def numbered_gemtext(path, size):
    """Gemtext blocks of a link and a labelled line of prose."""
    body = FILLER[:82]
    rare_body = body.replace(COMMON, RARE)
    return write_numbered(path, size, lambda i, r: f"=> /page/{i}.gmi Link number {i}\n"
                          f"{label('P', i)}{rare_body if r else body}\n")


def picture_rows(width, height):
    """Colour ramps with fine noise in the low bits, rows shifted against each other: about as
    hard on the encoders and decoders as a photo, and cheap to make."""
    base = bytearray()
    for x in range(width * 2):
        base += bytes(((x * 7) & 255, (x * 3 + (x >> 4) * 40) & 255, (255 - x) & 255))
    base = bytes(base)
    n = width * 3
    noise = os.urandom(1 << 20).translate(bytes(i & 0x0F for i in range(256)))
    for y in range(height):
        s = ((y * 5) % width) * 3
        o = (y * 7919 * 3) % (len(noise) - n)
        row = int.from_bytes(base[s:s + n], "little") ^ int.from_bytes(noise[o:o + n], "little")
        yield row.to_bytes(n, "little")


def make_jpeg(path, width, height):
    ppm = path + ".ppm"
    with open(ppm, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height))
        for row in picture_rows(width, height):
            f.write(row)
    with open(path, "wb") as out:
        subprocess.run(["cjpeg", "-quality", "90", ppm], stdout=out, check=True)
    os.unlink(ppm)


def make_png(path, width, height):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    raw = b"".join(b"\0" + row for row in picture_rows(width, height))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 6)))
        f.write(chunk(b"IEND", b""))


# ---------------------------------------------------------------- servers

def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_port(port, proc, what):
    for _ in range(100):
        if proc.poll() is not None:
            break
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"{what} did not start on port {port}")


PACED_BURST = 8 * 1024    # a paced reply sends this much at once,
PACED_RATE = 100 * 1000   # then this many bytes a second
PACED_TICK = 0.01
TRICKLE_TAIL = 1000 * 1000  # a trickled reply paces only its last this many bytes


class Loopback:
    """A gopher server of this script's own, on 127.0.0.1: it sends the file named by the
    selector as it is (a fast server: the clients are measured, not the server), or, under
    /paced/, PACED_BURST bytes of it at once and then PACED_RATE bytes a second, or, under
    /trickle/, all but its last TRICKLE_TAIL bytes at once and then those at PACED_RATE. When a
    paced client closes its end (a read gives end of file or an error, or a send fails) the
    moment is put on closes."""

    def __init__(self, root):
        self.root = root
        self.closes = queue.Queue()
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(64)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()

    def serve(self, conn):
        with conn:
            request = b""
            while b"\n" not in request and len(request) < 4096:
                got = conn.recv(4096)
                if not got:
                    return
                request += got
            selector = request.split(b"\n")[0].split(b"\t")[0].strip().decode()
            mode = next((m for m in ("paced", "trickle") if selector.startswith(f"/{m}/")), None)
            name = selector[len(mode) + 2:] if mode else selector
            try:
                f = open(os.path.join(self.root, name.lstrip("/")), "rb")
            except OSError:
                return
            with f:
                try:
                    if mode == "paced":
                        conn.sendall(f.read(PACED_BURST))
                        self.pace(conn, f)
                    elif mode == "trickle":
                        ahead = max(os.fstat(f.fileno()).st_size - TRICKLE_TAIL, 0)
                        conn.sendfile(f, 0, ahead)
                        f.seek(ahead)
                        self.pace(conn, f)
                    else:
                        conn.sendfile(f)
                except OSError:
                    pass

    def pace(self, conn, f):
        start, ticks = time.perf_counter(), 0
        while True:
            ticks += 1
            wait = start + ticks * PACED_TICK - time.perf_counter()
            if select.select([conn], [], [], max(wait, 0))[0]:
                try:
                    got = conn.recv(4096)
                except OSError:
                    got = b""
                if not got:
                    self.closes.put(time.perf_counter())
                    return
            chunk = f.read(int(PACED_RATE * PACED_TICK))
            if not chunk:
                return
            try:
                conn.sendall(chunk)
            except OSError:
                self.closes.put(time.perf_counter())
                return

    def stop(self):
        self.sock.close()


class Servers:
    def __init__(self, tmp, want_gemini, want_big=False, quick=False):
        self.procs = []
        self.big = BigPages(tmp, quick) if want_big else None
        self.gopher_port = free_port()
        root = os.path.join(tmp, "gopher")
        gopher_tree(root, self.gopher_port)
        make_jpeg(os.path.join(root, "pic.jpg"), 4000, 3000)
        make_png(os.path.join(root, "pic.png"), 2000, 2000)
        self.pictures = {"jpg": os.path.join(root, "pic.jpg"), "png": os.path.join(root, "pic.png")}
        p = self.start(["socat",
                        f"TCP-LISTEN:{self.gopher_port},bind=127.0.0.1,reuseaddr,fork,backlog=64",
                        f"EXEC:/usr/sbin/gophernicus -h 127.0.0.1 -p {self.gopher_port} -r {root} "
                        "-nr -ns -nv -nf -nh -nl -nd -no -nm -nH,nofork"])
        wait_port(self.gopher_port, p, "gophernicus")
        self.gemini_port = None
        if want_gemini:
            self.start_gemini(tmp, quick)

    def start(self, argv):
        p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, start_new_session=True)
        self.procs.append(p)
        return p

    def start_gemini(self, tmp, quick):
        d = os.path.join(tmp, "gemini")
        os.makedirs(d)
        docs = os.path.join(d, "docs")
        gemini_tree(docs)
        port = free_port()
        if self.big:
            self.big.add_gemini(docs, port, quick)
        key, cert = os.path.join(d, "key.pem"), os.path.join(d, "cert.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:P-256", "-nodes", "-days", "2", "-subj", "/CN=localhost",
                        "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
                        "-keyout", key, "-out", cert], check=True, capture_output=True)
        conf = os.path.join(d, "molly.conf")
        with open(conf, "w") as f:
            f.write(f'Port = {port}\nHostname = "localhost"\nCertPath = "{cert}"\n'
                    f'KeyPath = "{key}"\nDocBase = "{docs}"\nAccessLog = "{d}/access.log"\n'
                    f'ErrorLog = "{d}/error.log"\n')
        sock = os.path.join(d, "gem.sock")
        # molly-brown listens on every interface, so it runs in a network namespace of its own,
        # reached through a UNIX socket bridged to loopback.
        self.start(["unshare", "--net", "sh", "-c",
                    'ip link set lo up; socat "UNIX-LISTEN:$1,fork,unlink-early,mode=600" '
                    '"TCP:127.0.0.1:$2" & exec molly-brown -c "$3"', "sh", sock, str(port), conf])
        p = self.start(["socat", f"TCP-LISTEN:{port},bind=127.0.0.1,reuseaddr,fork,backlog=64",
                        f"UNIX-CONNECT:{sock}"])
        wait_port(port, p, "socat for molly-brown")
        # The bridge answers before molly-brown does: wait for a real reply.
        for _ in range(100):
            if run_raw(*s_client(port, "/small.gmi"))[1] > 20:
                self.gemini_port = port
                return
            time.sleep(0.05)
        raise RuntimeError("molly-brown did not answer")

    def stop(self):
        if self.big:
            self.big.server.stop()
        for p in self.procs:
            try:
                os.killpg(p.pid, signal.SIGTERM)
            except OSError:
                pass
        for p in self.procs:
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()


# ---------------------------------------------------------------- measuring

def tree(pid):
    """pid and its descendants."""
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        try:
            for t in os.listdir(f"/proc/{p}/task"):
                with open(f"/proc/{p}/task/{t}/children") as f:
                    todo += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return out


def cpu_ns(pid):
    """CPU time used so far by the live threads of pid and its descendants."""
    total = 0
    for p in tree(pid):
        try:
            for t in os.listdir(f"/proc/{p}/task"):
                with open(f"/proc/{p}/task/{t}/schedstat") as f:
                    total += int(f.read().split()[0])
        except OSError:
            pass
    return total


def status_kib(pid, field):
    """A memory figure of /proc/PID/status summed over the process tree, in KiB."""
    total = 0
    for p in tree(pid):
        try:
            with open(f"/proc/{p}/status") as f:
                for line in f:
                    if line.startswith(field + ":"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def peak_kib(pid):
    return status_kib(pid, "VmHWM")


def resident_kib(pid):
    return status_kib(pid, "VmRSS")


class Session:
    """One program in a pseudo-terminal of ROWS x COLS."""

    def __init__(self, argv, env):
        self.start = time.perf_counter()
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))
                os.execvpe(argv[0], argv, env)
            finally:
                os._exit(127)
        self.seen = bytearray()
        self.last = self.start  # when the last byte arrived
        self.found_at = None    # when the marker of the last read_until arrived

    def read_until(self, marker, quiet, patience=DEADLINE):
        """Reads until marker has arrived and then nothing for quiet seconds. Returns the time
        of the last byte, or None when the marker did not come within patience seconds.
        With quiet 0 it returns as soon as the marker has arrived, for a program that may not
        fall quiet (one that keeps drawing while a page arrives). The marker's own arrival is
        kept in found_at."""
        deadline = time.perf_counter() + patience
        found = False
        self.found_at = None
        while True:
            if found and quiet <= 0:
                return self.found_at
            now = time.perf_counter()
            wait = min(quiet, deadline - now) if found else deadline - now
            if wait <= 0:
                return self.last if found else None
            r, _, _ = select.select([self.fd], [], [], max(wait, 0))
            if not r:
                if found:
                    return self.last
                continue
            try:
                chunk = os.read(self.fd, 1 << 16)
            except OSError:
                return self.last if found else None
            if not chunk:
                return self.last if found else None
            self.last = time.perf_counter()
            self.seen += chunk
            if not found and marker is not None:
                # The marker may straddle chunks; keep the search window small.
                found = marker in self.seen[-(len(chunk) + len(marker)):]
            elif marker is None:
                found = True
            if found and self.found_at is None:
                self.found_at = self.last
                # One that never falls quiet is given up on in the end.
                deadline = self.last + DEADLINE
            if len(self.seen) > 1 << 16:
                del self.seen[:-4096]

    def drain(self, quiet):
        """Reads whatever arrives until nothing has for quiet seconds."""
        self.read_until(None, quiet, quiet)

    def key(self, data, marker, quiet, patience=1.0):
        """Sends data; returns the seconds to the last byte of the answer (with quiet 0, to the
        marker), or None when nothing came within patience seconds."""
        self.seen.clear()
        sent = time.perf_counter()
        os.write(self.fd, data)
        end = self.read_until(marker, quiet, patience)
        return None if end is None else end - sent

    def resize(self, cols, marker, quiet, patience=1.0):
        """The terminal becomes cols wide (the kernel sends SIGWINCH to the program); seconds to
        the last byte of the redraw, as key."""
        self.seen.clear()
        sent = time.perf_counter()
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, cols, 0, 0))
        end = self.read_until(marker, quiet, patience)
        return None if end is None else end - sent

    def to_end(self, end_key, end):
        """Seconds from the first press of end_key to the last byte of the screen showing end.
        A program that shows a long page while it still loads takes the key to the end of what
        it has so far, so the key is pressed again until the real end is shown."""
        self.seen.clear()
        sent = time.perf_counter()
        t = None
        while t is None and time.perf_counter() < sent + DEADLINE:
            os.write(self.fd, end_key)
            t = self.read_until(end, QUIET, RESEND)
        return None if t is None else t - sent

    def close(self):
        # Everything worth knowing has been read: no need to wait for a polite exit.
        try:
            os.killpg(self.pid, signal.SIGKILL)
        except OSError:
            pass
        os.waitpid(self.pid, 0)
        os.close(self.fd)


def run_raw(argv, stdin=None):
    """Spawn to exit of a command whose output is counted, not kept: (seconds, bytes)."""
    start = time.perf_counter()
    p = subprocess.Popen(argv, stdin=subprocess.PIPE if stdin is not None else subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    if stdin is not None:
        p.stdin.write(stdin)
        p.stdin.close()
    n = 0
    while True:
        chunk = p.stdout.read(1 << 16)
        if not chunk:
            break
        n += len(chunk)
    p.wait()
    return time.perf_counter() - start, n


RAW_PEAKS = {}


def raw_peak(argv, stdin=None):
    """Peak memory of a command in KiB, once per command line. A child forked from this script
    inherits the script's size in its maximum resident set, so the command is run under
    /usr/bin/time, which is small, in a run of its own."""
    key = (tuple(argv), stdin)
    if key not in RAW_PEAKS:
        RAW_PEAKS[key] = 0
        if os.path.exists("/usr/bin/time"):
            with tempfile.NamedTemporaryFile("r") as out:
                subprocess.run(["/usr/bin/time", "-f", "%M", "-o", out.name] + argv, input=stdin,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                try:
                    RAW_PEAKS[key] = int(out.read().split()[-1])
                except (ValueError, IndexError):
                    pass
    return RAW_PEAKS[key]


def raw(argv, stdin=None, least=1):
    """(seconds, peak KiB) of a command that must write at least least bytes; (None, 0) if not."""
    t, n = run_raw(argv, stdin)
    return (t, raw_peak(argv, stdin)) if n >= least else (None, 0)


def s_client(port, path):
    return ["openssl", "s_client", "-quiet", "-connect", f"127.0.0.1:{port}", "-servername",
            "localhost"], f"gemini://localhost:{port}{path}\r\n".encode()


# ---------------------------------------------------------------- the programs

class Env:
    def __init__(self, tmp):
        self.tmp = tmp
        self.count = 0

    def fresh(self, **extra):
        """An environment with a home of its own, as on a first start."""
        self.count += 1
        home = os.path.join(self.tmp, f"home{self.count}")
        os.makedirs(home)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TERM": "xterm-256color",
               "LANG": "C.UTF-8", "HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config")}
        env.update(extra)
        return env


def interactive(argv, env, first, end_key=None, end=None):
    """Spawn to first screen, and with end_key the time to the end shown after it.
    Returns (seconds, peak KiB) or (None, 0)."""
    s = Session(argv, env)
    try:
        t = s.read_until(first, QUIET)
        if t is None:
            return None, 0
        if end_key is not None:
            to_end = s.to_end(end_key, end)
            if to_end is None:
                return None, 0
            # The wait for quiet after the first screen is not the program's time.
            return t - s.start + to_end, peak_kib(s.pid)
        return t - s.start, peak_kib(s.pid)
    finally:
        s.close()


def scrolls(argv, env, first, key, idle):
    """Idle CPU share before, then SCROLLS keys one after the other: median latency per key,
    CPU per key, peak KiB. Nones when the first screen never came."""
    s = Session(argv, env)
    try:
        if s.read_until(first, QUIET) is None:
            return None
        c0, t0 = cpu_ns(s.pid), time.perf_counter()
        time.sleep(idle)
        c1, t1 = cpu_ns(s.pid), time.perf_counter()
        s.drain(0.01)
        lat = []
        for _ in range(SCROLLS):
            k = s.key(key, None, KEY_QUIET)
            if k is not None:
                lat.append(k)
        c2 = cpu_ns(s.pid)
        if len(lat) < SCROLLS // 2:
            return None
        return {"idle": (c1 - c0) / 1e9 / (t1 - t0) * 100, "lat": statistics.median(lat),
                "cpu": (c2 - c1) / 1e9 / SCROLLS, "peak": peak_kib(s.pid)}
    finally:
        s.close()


# ---------------------------------------------------------------- big pages

GROWTH_PATIENCE = 10.0   # a peer may take long over a big page; none waits longer than this
PACED_PATIENCE = 2.0     # a paced page's first screen, and Esc's close, are not waited for longer

# How each program is driven: its keys, and the text each shows on its first screen of a big page
# (the label of its last line that begins there; programs differ in the rows they give the body).
PROGRAMS = {
    "skerrivane": {"end": b"G", "top": b"g", "find": b"/", "prompt": b"/", "next": b"n",
                   "env": {}, "first": {"text": 10, "menu": 20, "gemtext": 6}},
    "sacc": {"end": b"G", "top": b"g", "find": b"/", "prompt": {"text": b"/", "menu": b"Search"},
             "next": b"n", "env": {"PAGER": "less"}, "first": {"text": 9, "menu": 19}},
    # lynx takes a new size at its next key only, so its resize is not measured.
    "lynx": {"end": b"\x05", "top": b"\x01", "find": b"/", "prompt": b"whereis", "next": b"n",
             "env": {}, "first": {"text": 9, "menu": 17}, "resize": False},
}


def menu_sizes(quick):
    return (1000, 10000, 100000) + (() if quick else (1000000,))


def text_sizes(quick):
    return (1, 10) + (() if quick else (60,))


def menu_name(items):
    return f"gopher menu, {items:,} items"


def text_name(mb):
    return f"gopher text, {mb} MB"


GEMINI_TEXT = "gemini text, 10 MB"
GEMTEXT = "gemini gemtext, 60 MB"
ARRIVING = "60 MB text arriving from a paced server (8 KB at once, then 100 kB/s)"
HISTORY = "twenty 10 MB pages through the history, then twenty tiny ones"
FRESH = "fresh start, tiny page"
FRESH_GEMINI = "fresh start, tiny gemini page"


def big_names(quick):
    return ([menu_name(i) for i in menu_sizes(quick)] + [text_name(m) for m in text_sizes(quick)]
            + [GEMINI_TEXT] + ([] if quick else [GEMTEXT])
            + [ARRIVING, HISTORY, FRESH, FRESH_GEMINI])


class Doc:
    """One big page: where it is served, what marks its lines, which peers are run on it."""

    def __init__(self, name, url, path, kind, rare, end, peers):
        self.name, self.url, self.kind, self.peers = name, url, kind, peers
        self.size = os.path.getsize(path)
        self.rare, self.end = rare, end
        self.common = "number" if kind == "menu" else COMMON
        self.word = self.common.encode()  # on every screen of the page, never on the tiny one

    def first(self, prog):
        n = PROGRAMS[prog]["first"][self.kind]
        return (f"number {n} " if self.kind == "menu" else
                label("P" if self.kind == "gemtext" else "L", n)).encode()


class BigPages:
    """The big pages, written once and served by Loopback (and molly-brown for gemini)."""

    def __init__(self, tmp, quick):
        self.root = os.path.join(tmp, "big")
        os.makedirs(os.path.join(self.root, "hist"))
        self.server = Loopback(self.root)
        self.docs = []
        g = f"gopher://127.0.0.1:{self.server.port}"
        peers = [p for p in ("sacc", "lynx") if shutil.which(p)]
        for items in menu_sizes(quick):
            path = os.path.join(self.root, f"menu{items}")
            rare = numbered_menu(path, items, self.server.port)
            # lynx lays a menu out as a page of its own, which takes it minutes at a million.
            self.docs.append(Doc(menu_name(items), f"{g}/1/menu{items}", path,
                                 "menu", rare, f"number {items - 1} ".encode(),
                                 [p for p in peers if p != "lynx" or items <= 100000]))
        for mb in text_sizes(quick):
            path = os.path.join(self.root, f"text{mb}.txt")
            rare = numbered_text(path, mb * 1000000)
            self.docs.append(Doc(text_name(mb), f"{g}/0/text{mb}.txt", path, "text",
                                 rare, LAST_SEEN.encode(), peers))
        self.text10 = f"{g}/0/text10.txt"
        self.tiny_gemini = None
        if "text10.txt" not in os.listdir(self.root):
            numbered_text(os.path.join(self.root, "text10.txt"), 10000000)
        # The history's twenty big pages are one file under twenty names.
        for i in range(20):
            os.link(os.path.join(self.root, "text10.txt"), os.path.join(self.root, "hist", f"{i}"))
            with open(os.path.join(self.root, f"tiny{i}"), "w") as f:
                f.write(f"{TINY} {i}\n")
        self.hist = [f"{g}/0/hist/{i}" for i in range(20)]
        self.tiny = [f"{g}/0/tiny{i}" for i in range(20)]
        # A text of one-row lines for the paced server, and for the same page idle.
        numbered_text(os.path.join(self.root, "rows.txt"), 60000000, "R", 64)
        self.rows, self.paced = f"{g}/0/rows.txt", f"{g}/0/paced/rows.txt"
        self.trickle = f"{g}/0/trickle/rows.txt"

    def add_gemini(self, docs, port, quick):
        g = f"gemini://localhost:{port}"
        with open(os.path.join(docs, "tiny.gmi"), "w") as f:
            f.write(f"{TINY}\n")
        self.tiny_gemini = f"{g}/tiny.gmi"
        path = os.path.join(docs, "text10.txt")
        rare = numbered_text(path, 10000000)
        self.docs.append(Doc(GEMINI_TEXT, f"{g}/text10.txt", path, "text", rare,
                             LAST_SEEN.encode(), []))
        if not quick:
            path = os.path.join(docs, "doc60.gmi")
            rare = numbered_gemtext(path, 60000000)
            self.docs.append(Doc(GEMTEXT, f"{g}/doc60.gmi", path, "gemtext",
                                 rare, LAST_SEEN.encode(), []))


def typed(s, keys, text, marker, patience):
    """Opens a prompt with keys (waiting for marker), types text and waits for its echo; then
    Enter, and the seconds to the last byte of the answer holding marker (None when it never
    came)."""
    prompt, expect = keys
    if s.key(prompt, expect, KEY_QUIET) is None:
        return None
    os.write(s.fd, text.encode())
    s.read_until(text[-8:].encode(), KEY_QUIET, 1.0)
    return s.key(b"\r", marker, KEY_QUIET, patience)


def growth(argv, env, prog, doc, tiny, baseline=False):
    """A big page through everything a user does to it, in one session: its first screen, its
    end after the end-of-page key, the top again, a find of the rare word and of the word on every
    line, the next match, a resize to 120 columns with that find active and, for skerrivane,
    `b` back to the page after leaving it for a tiny page and resizing back to 80 columns; the
    seconds of each and the peak memory after load, find and resize. A figure is missing when
    its step never answered (and the steps after it are not run)."""
    keys = PROGRAMS[prog]
    prompt = keys["prompt"]
    if isinstance(prompt, dict):
        prompt = prompt[doc.kind]
    s = Session(argv + [doc.url], env)
    out = {}
    try:
        if s.read_until(doc.first(prog), QUIET, GROWTH_PATIENCE) is None:
            return out
        out["first screen"] = s.found_at - s.start
        shown = s.last
        to_end = s.to_end(keys["end"], doc.end)
        if to_end is None:
            return out
        # The wait for quiet after the first screen is not the program's time.
        out["end after G"] = shown - s.start + to_end
        out["peak, loaded"] = peak_kib(s.pid)
        if s.key(keys["top"], doc.first(prog), KEY_QUIET, GROWTH_PATIENCE) is None:
            return out
        find = (keys["find"], prompt)
        for name, term in (("find, rare word", RARE), ("find, word on every line", doc.common)):
            out[name] = typed(s, find, term, term.encode(), GROWTH_PATIENCE)
            if out[name] is None:
                return out
        out["n"] = s.key(keys["next"], None, KEY_QUIET, GROWTH_PATIENCE)
        out["peak, found"] = peak_kib(s.pid)
        if not keys.get("resize", True):
            return out
        out["resize 80 to 120"] = s.resize(120, doc.word, KEY_QUIET, GROWTH_PATIENCE)
        out["peak, resized"] = peak_kib(s.pid)
        if prog == "skerrivane" and out["resize 80 to 120"] is not None:
            if typed(s, (b":", b": "), tiny, TINY.encode(), GROWTH_PATIENCE) is None:
                return out
            if s.resize(COLS, TINY.encode(), KEY_QUIET, GROWTH_PATIENCE) is None:
                return out
            out["b, page left at 120"] = s.key(b"b", doc.word, KEY_QUIET, GROWTH_PATIENCE)
            out["peak, resized"] = peak_kib(s.pid)
        return out
    finally:
        s.close()


def row_scrolls(s, count, quiet):
    """count single-line scrolls from the top of the rows page: median seconds from the key to
    the row it brings in (with quiet 0, to that row's arrival, not to a fall of quiet: a page
    still arriving may be drawn all the time)."""
    lat = []
    for k in range(1, count + 1):
        t = s.key(b"j", label("R", ROWS - 4 + k).encode(), quiet)
        if t is not None:
            lat.append(t)
    return statistics.median(lat) if len(lat) > count // 2 else None


PACED_SCROLLS = 40
TRICKLE_WAIT = 1.5  # the part of a trickled page sent at once has come by then


def arriving(argv, env, big):
    """The rows page from the paced server: first screen from the start, scroll-key latency
    while it arrives, Esc to the server seeing the connection closed; then the same page idle
    from the fast server (loaded to its end, then back at the top) for the scroll figure to
    compare with."""
    out = {}
    bottom = label("R", ROWS - 4).encode()
    s = Session(argv + [big.paced], env)
    try:
        if s.read_until(bottom, 0, PACED_PATIENCE) is not None:
            out["first screen"] = s.found_at - s.start
            out["scroll key, arriving"] = row_scrolls(s, PACED_SCROLLS, 0)
        else:
            out["first screen"] = math.inf  # not within PACED_PATIENCE; nothing to scroll
        while not big.server.closes.empty():
            big.server.closes.get()
        sent = time.perf_counter()
        os.write(s.fd, b"\x1b")
        try:
            out["Esc to closed"] = big.server.closes.get(timeout=PACED_PATIENCE) - sent
        except queue.Empty:
            pass
        out["peak, arriving"] = peak_kib(s.pid)
    finally:
        s.close()
    s = Session(argv + [big.rows], env)
    try:
        if (s.read_until(bottom, QUIET) is not None and s.to_end(b"G", LAST_SEEN.encode())
                and s.key(b"g", bottom, KEY_QUIET) is not None):
            out["scroll key, idle"] = row_scrolls(s, PACED_SCROLLS, 0)
    finally:
        s.close()
    # All but the end of the page has come, and the rest still trickles in: a resize to 40
    # columns, to the redraw of the top row (the growing page's own frames leave it alone).
    s = Session(argv + [big.trickle], env)
    try:
        if s.read_until(bottom, 0, PACED_PATIENCE) is not None:
            time.sleep(TRICKLE_WAIT)
            out["resize, arriving"] = s.resize(40, label("R", 0).encode(), 0, PACED_PATIENCE)
    finally:
        s.close()
    return out


def history_memory(argv, env, big):
    """Twenty 10 MB pages visited one after the other (each to its end), then twenty tiny ones,
    which push the big ones out of the history: the resident memory then, and that of a fresh
    start showing the same tiny page."""
    out = {}
    s = Session(argv + [big.tiny[-1]], env)
    try:
        if s.read_until(TINY.encode(), QUIET) is None:
            return out
        for url in big.hist:
            if (typed(s, (b":", b": "), url, b"L0000000", GROWTH_PATIENCE) is None
                    or s.to_end(b"G", LAST_SEEN.encode()) is None):
                return out
        for url in big.tiny:
            if typed(s, (b":", b": "), url, TINY.encode(), GROWTH_PATIENCE) is None:
                return out
        out["peak, twenty pages"] = peak_kib(s.pid)
        out["resident after"] = resident_kib(s.pid)
    finally:
        s.close()
    return out


def fresh_start(argv, env, url):
    """A fresh start showing a tiny page: the one the history case ends on, or one over gemini,
    whose figure holds the TLS library as well."""
    s = Session(argv + [url], env)
    try:
        if s.read_until(TINY.encode(), QUIET) is None:
            return {}
        return {"peak, fresh": peak_kib(s.pid), "resident, fresh": resident_kib(s.pid)}
    finally:
        s.close()


def big_cases(binary, baseline, big, env):
    """(case name, {program: measure function}) for the big pages; each function returns a
    {figure: value} of seconds and KiB."""
    def growth_progs(doc):
        progs = {"skerrivane": lambda: growth([binary], env.fresh(), "skerrivane", doc,
                                               big.tiny[0])}
        if baseline:
            progs["baseline"] = lambda: growth([baseline], env.fresh(), "skerrivane", doc,
                                               big.tiny[0])
        for p in doc.peers:
            progs[p] = (lambda p=p: growth([p], env.fresh(**PROGRAMS[p]["env"]), p, doc,
                                           big.tiny[0]))
        return progs
    out = [(doc.name, growth_progs(doc)) for doc in big.docs]
    out.append((ARRIVING, {"skerrivane": lambda: arriving([binary], env.fresh(), big)}))
    out.append((HISTORY, {"skerrivane": lambda: history_memory([binary], env.fresh(), big)}))
    out.append((FRESH, {"skerrivane": lambda: fresh_start([binary], env.fresh(), big.tiny[-1])}))
    if big.tiny_gemini:
        out.append((FRESH_GEMINI, {"skerrivane": lambda: fresh_start([binary], env.fresh(),
                                                                     big.tiny_gemini)}))
    return out



def cases(binary, srv, env):
    """(case name, {program: measure function}) in the order printed. Each function returns
    (seconds, peak KiB), (None, 0) on failure."""
    g = f"127.0.0.1:{srv.gopher_port}"
    sk = [binary]
    out = []

    def gopher(path, first, end_key=None, end=None):
        url = f"gopher://{g}{path}"
        progs = {"skerrivane": lambda: interactive(sk + [url], env.fresh(), first.encode(),
                                                   end_key and b"G", end and end.encode())}
        if shutil.which("sacc"):
            progs["sacc"] = lambda: interactive(["sacc", url], env.fresh(PAGER="less"),
                                                first.encode(), end_key and b"G",
                                                end and end.encode())
        if shutil.which("lynx"):
            progs["lynx"] = lambda: interactive(["lynx", url], env.fresh(), first.encode(),
                                                end_key and b"\x05", end and end.encode())
        progs["curl"] = lambda: raw(["curl", "-s", url])
        return progs

    out.append(("gopher small menu, first screen", "first",
                gopher("/", "Small item number 0")))
    out.append(("gopher 20,000-item menu, end after G", "end",
                gopher("/1/big", "Item number 0 ", True, "Item number 19999 ")))
    out.append(("gopher 10 MB text, end after G", "end",
                gopher("/0/big.txt", "The quick brown", True, LAST_SEEN)))

    if srv.gemini_port:
        port = srv.gemini_port

        def gemini(path, first, end=None):
            url = f"gemini://localhost:{port}{path}"
            return {
                "skerrivane": lambda: interactive(sk + [url], env.fresh(), first.encode(),
                                                  end and b"G", end and end.encode()),
                "s_client": lambda: raw(*s_client(port, path), least=20),
            }
        out.append(("gemini small page, first screen", "first", gemini("/small.gmi", "Page 0")))
        out.append(("gemini 10 MB text, end after G", "end",
                    gemini("/big.txt", "The quick brown", LAST_SEEN)))
        out.append(("gemini 5 MB gemtext, 20,000 links, end after G", "end",
                    gemini("/doc.gmi", "Link number 0", LAST_SEEN)))

    # Pictures: the braille rows are drawn when the footer counts the page.
    for kind, decoder in (("jpg", ["djpeg"]), ("png", ["pngtopnm"])):
        url = f"gopher://{g}/I/pic.{kind}"
        name = {"jpg": "4000 x 3000 JPEG", "png": "2000 x 2000 PNG"}[kind]
        progs = {"skerrivane": (lambda url=url: interactive(sk + [url], env.fresh(),
                                                            b"HST: (01)"))}
        if shutil.which(decoder[0]):
            progs[decoder[0]] = (lambda d=decoder, k=kind: raw(d + [srv.pictures[k]]))
        out.append((f"{name} as braille", "picture", progs))
    return out


# ---------------------------------------------------------------- report

def ms(v):
    return "-" if v is None else f"{v * 1000:.1f} ms"


def mib(k):
    return "-" if not k else f"{k / 1024:.1f} MiB"


def ratio(a, b):
    return None if a is None or not b else a / b


def verdict(r, limit):
    if r is None:
        return f"(budget <= {limit}: not measured)"
    return f"(budget <= {limit}: {'met' if r <= limit else 'NOT met'})"


def med(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def big_medians(runs):
    """{figure: median} over runs of {figure: value}; peaks are the highest."""
    out = {}
    for fig in dict.fromkeys(f for r in runs for f in r):
        got = [r.get(fig) for r in runs]
        out[fig] = (max((g for g in got if g), default=None) if fig.startswith(("peak", "resid"))
                    else med(got))
    return out


def show(fig, v):
    if v is None:
        return "-"
    if v == math.inf:
        return "never"
    return mib(v) if fig.startswith(("peak", "resid")) else ms(v)


def big_report(big_table, big_results, big, line, budget):
    """Prints a table a big page (figures down, programs across, then skerrivane's ratio to each
    peer) and adds the budget lines of the big pages."""
    meds = {name: {p: big_medians(runs) for p, runs in progs.items()}
            for name, progs in big_results.items()}
    sizes = {d.name: d.size for d in big.docs}
    for name, progs in big_table:
        if name in (FRESH, FRESH_GEMINI):
            continue
        peers = [p for p in progs if p != "skerrivane"]
        size = f" ({sizes[name] / 1048576:.1f} MiB)" if name in sizes else ""
        print(f"\n{name}{size}")
        print(f"  {'':<28}" + "".join(f"{p:>13}" for p in progs) +
              "".join(f"{'/ ' + p:>12}" for p in peers))
        figs = list(dict.fromkeys(f for p in progs for f in meds[name][p]))
        for fig in figs:
            row = [meds[name][p].get(fig) for p in progs]
            ratios = [ratio(row[0], meds[name][p].get(fig)) for p in peers]
            print(f"  {fig:<28}" + "".join(f"{show(fig, v):>13}" for v in row) +
                  "".join(f"{'-' if r is None else f'{r:.2f}':>12}" for r in ratios))

    def sk(name, fig, prog="skerrivane"):
        return meds.get(name, {}).get(prog, {}).get(fig)

    def absolute(text, v, limit, unit=1000):
        budget.append(f"  {text:<54} {show('', v) if v in (None, math.inf) else f'{v * unit:.1f}':>6}"
                      f" {verdict(None if v is None else v * unit, limit)}")

    # A page that arrives is shown as it arrives: its first screen no later than lynx's.
    lynx10, lynx60 = sk(text_name(10), "first screen", "lynx"), sk(text_name(60), "first screen",
                                                                      "lynx")
    line("10 MB gopher text, first screen vs lynx", ratio(sk(text_name(10), "first screen"),
                                                          lynx10), 1.0)
    line("60 MB gopher text, first screen vs lynx", ratio(sk(text_name(60), "first screen"),
                                                          lynx60), 1.0)
    line("10 MB gemini text, first screen vs lynx's gopher one",
         ratio(sk(GEMINI_TEXT, "first screen"), lynx10), 1.0)
    if any("baseline" in progs for progs in meds.values()):
        for name in (text_name(10), text_name(60), GEMINI_TEXT):
            line(f"{name}, to its end vs the baseline",
                 ratio(sk(name, "end after G"), sk(name, "end after G", "baseline")), 1.1)
        # No higher than the baseline's, give or take the few pages two runs of one build differ.
        for name in meds:
            if "baseline" in meds[name]:
                line(f"{name}, peak memory vs the baseline",
                     ratio(sk(name, "peak, resized"), sk(name, "peak, resized", "baseline")), 1.02)
    absolute("paced server, first screen from the start (ms)", sk(ARRIVING, "first screen"), 100)
    line("60 MB text arriving: scroll key vs the same page idle",
         ratio(sk(ARRIVING, "scroll key, arriving"), sk(ARRIVING, "scroll key, idle")), 2.0)
    absolute("60 MB text arriving: Esc to the server seeing the close (ms)",
             sk(ARRIVING, "Esc to closed"), 50)
    absolute("60 MB text, its end still arriving: resize (ms)", sk(ARRIVING, "resize, arriving"),
             20)
    # A big page costs what the screen shows: the worst over every size.
    docs = [d for d in big.docs if d.name in meds]
    for fig, limit in (("find, rare word", 10), ("find, word on every line", 10), ("n", 10),
                       ("resize 80 to 120", 20), ("b, page left at 120", 20)):
        got = [(sk(d.name, fig), d.name) for d in docs]
        worst = max(got, key=lambda g: float("inf") if g[0] is None else g[0], default=None)
        if worst:
            absolute(f"{fig}, worst: {worst[1]} (ms)", worst[0], limit)
    # The program's own few MiB would swamp the figure of a small page; a gemini page's start
    # holds the TLS library as well.
    for d in (d for d in docs if d.size >= 5000000):
        fresh = sk(FRESH_GEMINI if d.url.startswith("gemini:") else FRESH, "peak, fresh")
        peak = sk(d.name, "peak, resized") or sk(d.name, "peak, found")
        line(f"{d.name}: peak over a fresh start vs the document",
             ratio(peak and fresh and peak - fresh, d.size / 1024), 1.5)
    million = menu_name(1000000)
    line("1,000,000-item menu to its end vs sacc",
         ratio(sk(million, "end after G"), sk(million, "end after G", "sacc")), 1.0)
    line("1,000,000-item menu, peak memory after load vs sacc",
         ratio(sk(million, "peak, loaded"), sk(million, "peak, loaded", "sacc")), 1.0)
    after, fresh_rss = sk(HISTORY, "resident after"), sk(FRESH, "resident, fresh")
    absolute("twenty 10 MB pages left: resident over a fresh start (MB)",
             after and fresh_rss and after - fresh_rss, 10, 1024 / 1e6)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("binary")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--idle", type=float, default=2.0, help="seconds of idle CPU measured")
    ap.add_argument("--verbose", action="store_true", help="each measurement on stderr")
    ap.add_argument("--only", default="", help="comma-separated words; cases whose name holds one")
    ap.add_argument("--quick", action="store_true",
                    help="big pages of the cheap sizes only (no 1,000,000-item menu, no 60 MB)")
    ap.add_argument("--baseline", help="another build of skerrivane, run beside it on the big "
                    "pages (the landed one, say) for the budgets that compare with it")
    args = ap.parse_args()
    binary = os.path.abspath(args.binary)
    baseline = args.baseline and os.path.abspath(args.baseline)
    for tool in ("socat", "curl", "cjpeg"):
        if not shutil.which(tool):
            print(f"compare: {tool} is not installed; skipping")
            return
    if not os.path.exists("/usr/sbin/gophernicus"):
        print("compare: gophernicus is not installed; skipping")
        return
    want_gemini = all(shutil.which(t) for t in ("molly-brown", "openssl", "unshare", "ip"))
    tmp = tempfile.mkdtemp(prefix="sk-compare.")
    srv = None
    try:
        only = [w for w in args.only.split(",") if w]

        def chosen(name):
            return not only or any(w in name for w in only)
        srv = Servers(tmp, want_gemini, any(chosen(n) for n in big_names(args.quick)),
                      args.quick)
        env = Env(tmp)
        table = [c for c in cases(binary, srv, env) if chosen(c[0])]
        big_table = [c for c in big_cases(binary, baseline, srv.big, env)
                     if chosen(c[0])] if srv.big else []
        big_results = {name: {p: [] for p in progs} for name, progs in big_table}
        results = {name: {p: ([], []) for p in progs} for name, _, progs in table}
        want_scroll = not only or any(w in "scroll" for w in only)
        scroll_progs = {"skerrivane": ([binary], b"j")}
        if shutil.which("sacc"):
            scroll_progs["sacc"] = (["sacc"], b"j")
        if shutil.which("lynx"):
            scroll_progs["lynx"] = (["lynx"], b"\x1b[B")  # next line: every menu line is a link
        scroll_runs = {p: [] for p in scroll_progs}
        menu = f"gopher://127.0.0.1:{srv.gopher_port}/1/big"
        # Interleaved: every program once per run, in turn, so drift hits them all alike; the
        # turn order rotates from run to run, so that going first or last favours none of them.
        def in_turn(items, run):
            items = list(items)
            k = run % len(items) if items else 0
            return items[k:] + items[:k]

        for run in range(args.runs):
            for name, _, progs in table:
                for prog, measure in in_turn(progs.items(), run):
                    began = time.perf_counter()
                    t, peak = measure()
                    if args.verbose:
                        print(f"compare: {name}, {prog}: {ms(t)} "
                              f"(took {time.perf_counter() - began:.1f} s)", file=sys.stderr)
                    results[name][prog][0].append(t)
                    results[name][prog][1].append(peak)
            for name, progs in big_table:
                for prog, measure in in_turn(progs.items(), run):
                    began = time.perf_counter()
                    big_results[name][prog].append(measure())
                    if args.verbose:
                        print(f"compare: {name}, {prog}: {big_results[name][prog][-1]} "
                              f"(took {time.perf_counter() - began:.1f} s)", file=sys.stderr)
            if want_scroll:
                for prog, (argv, key) in in_turn(scroll_progs.items(), run):
                    began = time.perf_counter()
                    scroll_runs[prog].append(scrolls(argv + [menu], env.fresh(PAGER="less"),
                                                     b"Item number 0 ", key, args.idle))
                    if args.verbose:
                        print(f"compare: scrolls, {prog}: {scroll_runs[prog][-1]} "
                              f"(took {time.perf_counter() - began:.1f} s)", file=sys.stderr)
        report(table, results, scroll_runs if want_scroll else None, args.runs, big_table,
               big_results, srv.big)
    finally:
        if srv:
            srv.stop()
        shutil.rmtree(tmp, ignore_errors=True)


def report(table, results, scroll_runs, runs, big_table, big_results, big):
    print(f"Whole-process comparison, {COLS} x {ROWS} pseudo-terminal, medians of {runs} run(s); "
          "peak memory is the process tree's")
    summary = {}
    for name, kind, progs in table:
        print(f"\n{name}")
        meds = {}
        for prog in progs:
            times, peaks = results[name][prog]
            meds[prog] = (med(times), max(peaks) if any(peaks) else 0)
            fails = sum(1 for t in times if t is None)
            note = f"  ({fails} failed)" if fails else ""
            print(f"  {prog:<12} {ms(meds[prog][0]):>11}   peak {mib(meds[prog][1]):>9}{note}")
        sk_t, sk_peak = meds["skerrivane"]
        for prog in progs:
            if prog != "skerrivane":
                r = ratio(sk_t, meds[prog][0])
                if r is not None:
                    print(f"  skerrivane / {prog}: {r:.2f}")
        summary[name] = meds
    budget = []

    def line(text, r, limit):
        budget.append(f"  {text:<54} {'-' if r is None else f'{r:.3f}':>6} "
                      f"{verdict(r, limit)}")

    def get(case, prog, field=0):
        return summary.get(case, {}).get(prog, (None, 0))[field]

    if scroll_runs is not None:
        print(f"\n{SCROLLS} single-line scrolls of the 20,000-item menu (after idle)")
        sm = {}
        for prog, got in scroll_runs.items():
            ok = [g for g in got if g]
            if not ok:
                print(f"  {prog:<12} never showed the menu")
                continue
            sm[prog] = {k: statistics.median(g[k] for g in ok) for k in ("idle", "lat", "cpu")}
            sm[prog]["peak"] = max(g["peak"] for g in ok)
            print(f"  {prog:<12} latency/key {sm[prog]['lat'] * 1000:7.3f} ms   "
                  f"CPU/key {sm[prog]['cpu'] * 1000:7.3f} ms   idle CPU {sm[prog]['idle']:5.2f} %"
                  f"   peak {mib(sm[prog]['peak'])}")
        s, p = sm.get("skerrivane"), sm.get("sacc")
        line("scroll-key latency vs sacc", ratio(s and s["lat"], p and p["lat"]), 1.0)
        line("CPU per scroll key vs sacc", ratio(s and s["cpu"], p and p["cpu"]), 1.0)
        if s:
            budget.append(f"  {'idle CPU, % of a core':<54} {s['idle']:6.2f} "
                          f"{verdict(s['idle'], 0.5)}")
        line("peak memory, scrolled 20,000-item menu vs sacc",
             ratio(s and s["peak"], p and p["peak"]), 1.5)

    small = "gopher small menu, first screen"
    line("small gopher page, first screen vs sacc",
         ratio(get(small, "skerrivane"), get(small, "sacc")), 1.0)
    menu = "gopher 20,000-item menu, end after G"
    line("peak memory, 20,000-item menu vs sacc",
         ratio(get(menu, "skerrivane", 1), get(menu, "sacc", 1)), 1.5)
    text = "gopher 10 MB text, end after G"
    line("10 MB gopher text to the end vs curl",
         ratio(get(text, "skerrivane"), get(text, "curl")), 1.5)
    for case in (text, "gemini 10 MB text, end after G"):
        if case in summary:
            peak = get(case, "skerrivane", 1)
            budget.append(f"  {'peak memory, ' + case.split(',')[0] + ' (MiB)':<54} "
                          f"{peak / 1024:6.1f} {verdict(peak / 1024 if peak else None, 30)}")
    gt = "gemini 10 MB text, end after G"
    line("gemini 10 MB text vs s_client", ratio(get(gt, "skerrivane"), get(gt, "s_client")), 1.5)
    gd = "gemini 5 MB gemtext, 20,000 links, end after G"
    line("gemini 5 MB gemtext vs s_client", ratio(get(gd, "skerrivane"), get(gd, "s_client")), 2.0)
    line("4000 x 3000 JPEG vs djpeg",
         ratio(get("4000 x 3000 JPEG as braille", "skerrivane"),
               get("4000 x 3000 JPEG as braille", "djpeg")), 1.2)
    line("2000 x 2000 PNG vs pngtopnm",
         ratio(get("2000 x 2000 PNG as braille", "skerrivane"),
               get("2000 x 2000 PNG as braille", "pngtopnm")), 1.2)
    if big_table:
        big_report(big_table, big_results, big, line, budget)
    print("\nBudget (from the figures above, on this machine; printed, not asserted)")
    print("\n".join(budget))
    sys.stdout.flush()


if __name__ == "__main__":
    main()
