#!/usr/bin/env python3
"""Whole-process time from start to the first drawn page, beside curl fetching the same bytes.

Serves a 20,000-item gopher menu and a 10 MB text from a loopback server, then for each runs
skerrivane on a pseudo-terminal until its footer shows the first page, and curl until it exits.
Prints the medians, their ratio, and skerrivane's peak memory. Usage: startup.py BINARY [RUNS]
"""
import fcntl
import os
import pty
import select
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time


def make_bodies():
    menu = "".join(f"1Item number {i} with a title\t/dir/{i}\t127.0.0.1\t70\r\n" for i in range(20000))
    text = ("The quick brown fox jumps over the lazy dog. " * 2 + "\n") * 110000
    return {"/menu": (menu + ".\r\n").encode(), "/text": text.encode()}


def serve(listener, bodies):
    while True:
        try:
            conn, _ = listener.accept()
        except OSError:
            return
        with conn:
            req = b""
            while not req.endswith(b"\n"):
                chunk = conn.recv(4096)
                if not chunk:
                    break
                req += chunk
            conn.sendall(bodies.get(req.decode().strip(), b"3not found\r\n"))


def time_browser(binary, url, home):
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home, TERM="xterm-256color")
    start = time.perf_counter()
    pid, fd = pty.fork()
    if pid == 0:
        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
        os.execve(binary, [binary, url], env)
    seen = b""
    elapsed = None
    while elapsed is None:
        r, _, _ = select.select([fd], [], [], 20)
        if not r:
            break
        try:
            seen += os.read(fd, 1 << 16)
        except OSError:
            break
        if b"HST: (01)" in seen[-4096:]:
            elapsed = time.perf_counter() - start
    peak = 0
    with open(f"/proc/{pid}/status") as st:
        for line in st:
            if line.startswith("VmHWM:"):
                peak = int(line.split()[1])
    os.write(fd, b"q")
    os.waitpid(pid, 0)
    os.close(fd)
    return elapsed, peak


def time_curl(url):
    start = time.perf_counter()
    done = subprocess.run(["curl", "-s", "-o", "/dev/null", url], check=False)
    elapsed = time.perf_counter() - start
    return elapsed if done.returncode == 0 else None


def main():
    binary = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    if not shutil.which("curl"):
        print("curl not found; skipping")
        return
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    port = listener.getsockname()[1]
    threading.Thread(target=serve, args=(listener, make_bodies()), daemon=True).start()
    home = tempfile.mkdtemp()
    try:
        for name, path, budget in (("20,000-item menu", "/1/menu", 1.2), ("10 MB text", "/0/text", 1.5)):
            url = f"gopher://127.0.0.1:{port}{path}"
            browser, curl, peaks = [], [], []
            for _ in range(runs):
                t, peak = time_browser(binary, url, home)
                if t is None:
                    print(f"{name}: the page was never drawn")
                    sys.exit(1)
                browser.append(t)
                peaks.append(peak)
                c = time_curl(url)
                if c is None:
                    print("curl could not fetch the page; skipping the comparison")
                    return
                curl.append(c)
            b, c = statistics.median(browser), statistics.median(curl)
            print(f"{name}: skerrivane {b * 1000:.1f} ms, curl {c * 1000:.1f} ms, "
                  f"ratio {b / c:.2f} (aim {budget}), peak memory {max(peaks) / 1024:.1f} MiB")
    finally:
        listener.close()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
