"""A loopback gopher server for the end-to-end tests, driven by a handler of the test's own.

    import stub_server
    def handle(conn, selector): ...
    stub_server.serve(handle)

serve listens on 127.0.0.1 at a port the kernel picks, writes the port to the file named by the
first argument (whole, through a rename, so that a reader never sees half of it), and hands each
connection with its selector (the request line without its line end, as text) to handle on a
thread of its own. The connection is closed after handle returns; an OSError in handle (the
client went away) ends only that connection. Further arguments are the test's: sys.argv[2:].
"""
import os
import socket
import sys
import threading


def _selector(conn):
    request = b""
    while not request.endswith(b"\n"):
        chunk = conn.recv(4096)
        if not chunk:
            return None
        request += chunk
    return request.strip().decode("utf-8", "replace")


def serve(handle):
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(16)
    with open(sys.argv[1] + ".tmp", "w") as f:
        f.write(str(srv.getsockname()[1]))
    os.rename(sys.argv[1] + ".tmp", sys.argv[1])

    def one(conn):
        try:
            selector = _selector(conn)
            if selector is not None:
                handle(conn, selector)
        except OSError:
            pass
        finally:
            conn.close()

    while True:
        conn, _ = srv.accept()
        threading.Thread(target=one, args=(conn,), daemon=True).start()
