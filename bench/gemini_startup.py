#!/usr/bin/env python3
"""Whole-process time from start to the first drawn gemini page, beside `openssl s_client`
receiving the same bytes from the same loopback TLS server in the same run.

Serves a 10 MB text/plain reply, a 5 MB text/gemini document with 20,000 links and a small page.
For each, runs skerrivane on a pseudo-terminal until its footer shows the first page (the reply is
read whole before it is drawn, so that is the time to show it to its end), and s_client until it
exits. Prints the medians, their ratio, and skerrivane's peak memory.
Usage: gemini_startup.py BINARY [RUNS]
"""
import fcntl
import os
import pty
import select
import shutil
import socket
import ssl
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time


def make_bodies():
    text = ("The quick brown fox jumps over the lazy dog. " * 2 + "\n") * 110000
    prose = "Prose of a rather ordinary capsule, long enough to wrap on a narrow terminal.\n"
    doc = []
    for i in range(20000):
        doc.append(f"=> /page/{i}.gmi Link number {i}\n")
        doc.append(prose * 3)
    small = "# A small page\n" + "".join(f"=> /p{i}.gmi Page {i}\n" for i in range(20))
    return {
        "/text": b"20 text/plain\r\n" + text.encode(),
        "/doc": b"20 text/gemini\r\n" + "".join(doc).encode(),
        "/small": b"20 text/gemini\r\n" + small.encode(),
    }


def serve(listener, context, bodies):
    while True:
        try:
            raw, _ = listener.accept()
        except OSError:
            return
        try:
            with context.wrap_socket(raw, server_side=True) as conn:
                req = b""
                while not req.endswith(b"\r\n") and len(req) < 2048:
                    chunk = conn.recv(4096)
                    if not chunk:
                        break
                    req += chunk
                path = "/" + req.decode(errors="replace").strip().split("/", 3)[-1]
                conn.sendall(bodies.get(path, b"51 Not found\r\n"))
        except (OSError, ssl.SSLError):
            pass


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


def time_s_client(port, path, want):
    start = time.perf_counter()
    done = subprocess.run(
        ["openssl", "s_client", "-quiet", "-connect", f"127.0.0.1:{port}", "-servername", "localhost"],
        input=f"gemini://localhost:{port}{path}\r\n".encode(), capture_output=True, check=False)
    elapsed = time.perf_counter() - start
    return elapsed if len(done.stdout) == want else None


def main():
    binary = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    if not shutil.which("openssl"):
        print("openssl not found; skipping")
        return
    home = tempfile.mkdtemp()
    try:
        key, cert = os.path.join(home, "key.pem"), os.path.join(home, "cert.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                        "-nodes", "-days", "2", "-subj", "/CN=localhost",
                        "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
                        "-keyout", key, "-out", cert], check=True, capture_output=True)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        listener = socket.socket()
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", 0))
        listener.listen(64)
        port = listener.getsockname()[1]
        bodies = make_bodies()
        threading.Thread(target=serve, args=(listener, context, bodies), daemon=True).start()
        for name, path, budget in (("10 MB text/plain", "/text", 1.5),
                                   ("5 MB gemtext, 20,000 links", "/doc", 2.0),
                                   ("small page", "/small", 2.0)):
            url = f"gemini://localhost:{port}{path}"
            browser, raw, peaks = [], [], []
            for _ in range(runs):
                t, peak = time_browser(binary, url, home)
                if t is None:
                    print(f"{name}: the page was never drawn")
                    sys.exit(1)
                browser.append(t)
                peaks.append(peak)
                c = time_s_client(port, path, len(bodies[path]))
                if c is None:
                    print("s_client could not fetch the page; skipping the comparison")
                    return
                raw.append(c)
            b, c = statistics.median(browser), statistics.median(raw)
            size = len(bodies[path]) / (1 << 20)
            print(f"{name}: skerrivane {b * 1000:.1f} ms, openssl s_client {c * 1000:.1f} ms, "
                  f"ratio {b / c:.2f} (aim {budget}), peak memory {max(peaks) / 1024:.1f} MiB "
                  f"for {size:.1f} MiB")
        listener.close()
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
