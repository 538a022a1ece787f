#!/usr/bin/env python3
"""Peak and resident memory of whole loads, beside sacc: the process's own figures from /proc.

Serves generated replies on loopback (a server of its own that sends each file whole, so the
server costs nothing), runs the browser in an 80 x 24 pseudo-terminal and reads VmHWM and VmRSS
once the expected text is on the screen:

  text        a 60 MB text (91-byte lines): time to the first screen and peak memory;
  menu        a 1,000,000-item menu (61 MB): the same;
  findresize  the 60 MB text, then a find of a word on every line, then a resize to 120 columns;
  history     twenty 10 MB pages, then twenty small ones that push them out of the history:
              resident memory at start, with them, and after they left.

Usage: load_memory.py BINARY [CASE,...] [RUNS] [sacc]   (sacc: run sacc beside it)
Generated files go to /tmp/sk-load-memory; nothing is asserted.
"""
import os, pty, select, signal, socket, socketserver, sys, threading, time, struct, fcntl, termios, statistics

ROOT = "/tmp/sk-load-memory/root"
LINE = ("The quick brown fox jumps over the lazy dog. " * 2)[:90] + "\n"  # 91 bytes

def make_tree(port):
    os.makedirs(ROOT, exist_ok=True)
    p = os.path.join(ROOT, "big60.txt")
    if not os.path.exists(p):
        with open(p, "w") as f:
            f.write("SIXTY MEGABYTES BEGIN\n" + LINE * (60_000_000 // 91))
    p = os.path.join(ROOT, "menu1m")
    if not os.path.exists(p):
        with open(p, "w") as f:
            f.write("iMILLION ITEMS BEGIN\t\tnull.host\t1\r\n")
            for i in range(1_000_000):
                f.write(f"0Item number {i} title\t/files/{i}.txt\t127.0.0.1\t{port}\r\n")
            f.write(".\r\n")
    for k in range(20):
        p = os.path.join(ROOT, f"ten{k:02d}.txt")
        if not os.path.exists(p):
            with open(p, "w") as f:
                f.write(f"TEN MEGABYTES NUMBER {k:02d}\n" + LINE * (10_000_000 // 91))
    for k in range(20):
        p = os.path.join(ROOT, f"small{k:02d}.txt")
        with open(p, "w") as f:
            f.write(f"SMALL PAGE NUMBER {k:02d}\nhello\n")

class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        data = b""
        while not data.endswith(b"\n"):
            b = self.request.recv(4096)
            if not b: return
            data += b
        sel = data.strip().decode().lstrip("/")
        if sel.startswith("1/") or sel.startswith("0/"): sel = sel[2:]
        path = os.path.join(ROOT, sel)
        try:
            with open(path, "rb") as f:
                self.request.sendfile(f)
        except OSError:
            self.request.sendall(b"3not found\t\terror.host\t1\r\n")

class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True

def status(pid):
    out = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            k, _, v = line.partition(":")
            if k in ("VmHWM", "VmRSS"): out[k] = int(v.split()[0]) / 1024
    return out

class Term:
    def __init__(self, argv, env=None):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            e = dict(os.environ, TERM="xterm-256color", **(env or {}))
            os.execvpe(argv[0], argv, e)
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
        self.buf = b""
    def wait_for(self, text, deadline=60):
        end = time.monotonic() + deadline
        start = len(self.buf)
        while time.monotonic() < end:
            r, _, _ = select.select([self.fd], [], [], 0.05)
            if r:
                try: chunk = os.read(self.fd, 1 << 16)
                except OSError: break
                self.buf += chunk
                if text.encode() in self.buf[max(0, start - 64):]:
                    # settle: wait until quiet
                    while select.select([self.fd], [], [], 0.08)[0]:
                        self.buf += os.read(self.fd, 1 << 16)
                    return time.monotonic()
        raise TimeoutError(text)
    def send(self, s):
        os.write(self.fd, s.encode())
    def drain(self, t=0.1):
        while select.select([self.fd], [], [], t)[0]:
            try: self.buf += os.read(self.fd, 1 << 16)
            except OSError: return
    def kill(self):
        try: os.kill(self.pid, signal.SIGKILL)
        except ProcessLookupError: pass
        os.waitpid(self.pid, 0)

def run_load(argv_of, url, marker, env=None):
    t0 = time.monotonic()
    t = Term(argv_of(url), env)
    t1 = t.wait_for(marker)
    s = status(t.pid)
    t.kill()
    return t1 - t0, s

def run_history(binary, port, env=None):
    home = "/tmp/sk-load-memory/home"
    os.makedirs(home, exist_ok=True)
    t = Term([binary, f"gopher://127.0.0.1:{port}/0/small00.txt"], dict(env or {}, HOME=home, XDG_CONFIG_HOME=home))
    t.wait_for("SMALL PAGE NUMBER 00"); t.drain(0.5)
    fresh = status(t.pid)
    for k in range(20):
        t.send(":"); t.drain(0.1)
        t.send(f"gopher://127.0.0.1:{port}/0/ten{k:02d}.txt\r")
        t.wait_for(f"TEN MEGABYTES NUMBER {k:02d}")
    full = status(t.pid)
    for k in range(1, 21):
        t.send(":"); t.drain(0.1)
        t.send(f"gopher://127.0.0.1:{port}/0/small{k % 20:02d}.txt\r")
        t.wait_for(f"SMALL PAGE NUMBER {k % 20:02d}")
    t.drain(0.5)
    after = status(t.pid)
    t.kill()
    return fresh, full, after

def main():
    binary = sys.argv[1]
    cases = sys.argv[2].split(",") if len(sys.argv) > 2 else ["text", "menu", "history"]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    srv = Server(("127.0.0.1", 0), Handler)
    port = srv.server_address[1]
    make_tree(port)
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    home = "/tmp/sk-load-memory/home"; os.makedirs(home, exist_ok=True)
    env = dict(HOME=home, XDG_CONFIG_HOME=home)
    progs = {"sk": lambda u: [binary, u]}
    if "sacc" in sys.argv[4:]:
        progs["sacc"] = lambda u: ["sacc", u]
    def med(xs): return statistics.median(xs)
    loads = [("text", "text60", "0/big60.txt", "SIXTY MEGABYTES BEGIN"),
             ("menu", "menu1m", "1/menu1m", "MILLION ITEMS BEGIN")]
    for case, label, path, marker in loads:
        if case not in cases:
            continue
        for name, argv in progs.items():
            ts, hw = [], []
            for _ in range(runs):
                dt, s = run_load(argv, f"gopher://127.0.0.1:{port}/{path}", marker, env)
                ts.append(dt); hw.append(s["VmHWM"])
            print(f"{label} {name}: {med(ts)*1000:.0f} ms, peak {med(hw):.1f} MiB  (runs {[round(x*1000) for x in ts]}, {hw})")
    if "findresize" in cases:
        t = Term([binary, f"gopher://127.0.0.1:{port}/0/big60.txt"], env)
        t.wait_for("SIXTY MEGABYTES BEGIN")
        load = status(t.pid)
        t.send("/"); t.drain(0.2); t.send("lazy\r")
        t.wait_for("lazy"); t.drain(1.0)
        found = status(t.pid)
        fcntl.ioctl(t.fd, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 120, 0, 0))
        os.kill(t.pid, signal.SIGWINCH)
        t.drain(3.0)
        resized = status(t.pid)

        t.kill()
        print(f"text60 load {load}, after find {found}, after resize {resized}")
    if "history" in cases:
        fresh, full, after = run_history(binary, port, env)
        print(f"history: fresh {fresh}, with twenty 10 MB {full}, after they left {after}; over fresh {after['VmRSS']-fresh['VmRSS']:.1f} MiB")

main()
