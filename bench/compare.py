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
  - the peak memory (process tree) of each.

A screen counts as drawn at the last byte written before the program falls quiet, once the text
expected on it has appeared. Nothing is asserted: the budget lines say "met" or "NOT met".

Usage: compare.py BINARY [--runs N] [--idle SECONDS] [--only CASE,...]
"""
import argparse
import fcntl
import os
import pty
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


class Servers:
    def __init__(self, tmp, want_gemini):
        self.procs = []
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
            self.start_gemini(tmp)

    def start(self, argv):
        p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, start_new_session=True)
        self.procs.append(p)
        return p

    def start_gemini(self, tmp):
        d = os.path.join(tmp, "gemini")
        os.makedirs(d)
        docs = os.path.join(d, "docs")
        gemini_tree(docs)
        key, cert = os.path.join(d, "key.pem"), os.path.join(d, "cert.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:P-256", "-nodes", "-days", "2", "-subj", "/CN=localhost",
                        "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
                        "-keyout", key, "-out", cert], check=True, capture_output=True)
        port = free_port()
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


def peak_kib(pid):
    total = 0
    for p in tree(pid):
        try:
            with open(f"/proc/{p}/status") as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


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

    def read_until(self, marker, quiet, patience=DEADLINE):
        """Reads until marker has arrived and then nothing for quiet seconds. Returns the time
        of the last byte, or None when the marker did not come within patience seconds."""
        deadline = time.perf_counter() + patience
        found = False
        while True:
            now = time.perf_counter()
            wait = quiet if found else deadline - now
            if not found and wait <= 0:
                return None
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
            if len(self.seen) > 1 << 16:
                del self.seen[:-4096]

    def drain(self, quiet):
        """Reads whatever arrives until nothing has for quiet seconds."""
        self.read_until(None, quiet, quiet)

    def key(self, data, marker, quiet):
        """Sends data; returns the seconds to the last byte of the answer, or None when nothing
        came within a second."""
        self.seen.clear()
        sent = time.perf_counter()
        os.write(self.fd, data)
        end = self.read_until(marker, quiet, 1.0)
        return None if end is None else end - sent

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
            # A program that shows a long page while it still loads takes the key to the end of
            # what it has so far; the key is pressed again until the real end is shown.
            first = t - s.start
            s.seen.clear()
            sent = time.perf_counter()
            t = None
            while t is None and time.perf_counter() < sent + DEADLINE:
                os.write(s.fd, end_key)
                t = s.read_until(end, QUIET, RESEND)
            if t is None:
                return None, 0
            # The wait for quiet after the first screen is not the program's time.
            return first + (t - sent), peak_kib(s.pid)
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


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("binary")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--idle", type=float, default=2.0, help="seconds of idle CPU measured")
    ap.add_argument("--verbose", action="store_true", help="each measurement on stderr")
    ap.add_argument("--only", default="", help="comma-separated words; cases whose name holds one")
    args = ap.parse_args()
    binary = os.path.abspath(args.binary)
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
        srv = Servers(tmp, want_gemini)
        env = Env(tmp)
        only = [w for w in args.only.split(",") if w]
        table = [c for c in cases(binary, srv, env)
                 if not only or any(w in c[0] for w in only)]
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
            if want_scroll:
                for prog, (argv, key) in in_turn(scroll_progs.items(), run):
                    began = time.perf_counter()
                    scroll_runs[prog].append(scrolls(argv + [menu], env.fresh(PAGER="less"),
                                                     b"Item number 0 ", key, args.idle))
                    if args.verbose:
                        print(f"compare: scrolls, {prog}: {scroll_runs[prog][-1]} "
                              f"(took {time.perf_counter() - began:.1f} s)", file=sys.stderr)
        report(table, results, scroll_runs if want_scroll else None, args.runs)
    finally:
        if srv:
            srv.stop()
        shutil.rmtree(tmp, ignore_errors=True)


def report(table, results, scroll_runs, runs):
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
    print("\nBudget (from the figures above, on this machine; printed, not asserted)")
    print("\n".join(budget))
    sys.stdout.flush()


if __name__ == "__main__":
    main()
