#!/usr/bin/env bash
# Ctrl-C ends the program at once while a visit to a server that never answers holds up the
# keyboard (as visits from the main loop do), and leaves the terminal as it was found. Keys typed
# during the visit stay unread until it ends, so a "q" among them does not end it first.
# Usage: tests/e2e/slow_interrupt.sh path/to/skerrivane
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" "$@"

sk_require python3
# A gopher server on loopback: the selector "fast" gets a menu, anything else silence for ever
# (for as long as the script lives).
port_file=$SK_TMP/port
timeout "$SK_LIFETIME" python3 -c '
import socket, sys, threading
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 0))
s.listen(16)
open(sys.argv[1], "w").write(str(s.getsockname()[1]))
held = []
def serve(c):
    request = b""
    while not request.endswith(b"\n"):
        chunk = c.recv(4096)
        if not chunk:
            return
        request += chunk
    if request.strip() == b"fast":
        c.sendall(b"iA quick menu\tx\tx\t1\r\n0Slow\tslow\t127.0.0.1\t%d\r\n" % s.getsockname()[1])
        c.close()
    else:
        held.append(c)
while True:
    conn, _ = s.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
' "$port_file" </dev/null >/dev/null 2>&1 &
SK_PIDS+=($!)
for ((i = 0; i < 50; i++)); do [[ -s $port_file ]] && break; sleep 0.1; done
port=$(cat "$port_file")

sk_start "gopher://127.0.0.1:$port/1fast"
sk_wait "A quick menu"
sk_command 1
sk_wait "Loading..."
sk_type "jjq"
sleep 0.5
sk_keys C-c
sk_expect_status 130 2
sk_expect_eq "alternate screen after the end" "$(sk_alternate_on)" 0
sk_expect_eq "cursor after the end" "$(sk_cursor_flag)" 1
sk_log "passed"
